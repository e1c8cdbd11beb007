// A regular expression sought in outputs, by a worker of its own.
//
// A pattern can backtrack for longer than any slice (`(a|a)+b` on a line
// of forty a's takes hours), and nothing stops a regular expression once
// it runs. So it runs in a worker: the page's share of each window is a
// copy of at most a window of bytes, sent off, and the matches taken back;
// a pattern that never ends holds the worker, not the page, and the next
// query ends that worker. The pattern is matched against each line's
// decoded text (a line longer than a window, in pieces of a window).
import {codePointAt, utf8Length} from "../output/text.js";

// Where the worker's pattern may not touch a letter, digit, mark or `_`:
// the same characters as a plain search's whole word.
const NOT_WORD_BEFORE = "(?<![\\p{L}\\p{N}\\p{M}\\p{Pc}])";
const NOT_WORD_AFTER = "(?![\\p{L}\\p{N}\\p{M}\\p{Pc}])";

// {source, flags} of the pattern to seek, or {error} when the query is no
// regular expression: the reason, as a sentence's end.
export function checkPattern(query, fold, word) {
  var flags = "gu" + (fold ? "i" : "");
  try {
    new RegExp(query, flags);
  } catch (error) {
    return {error: String(error.message).replace(/^Invalid regular expression: \/.*\/[a-z]*: /s, "")};
  }
  return {source: word ? NOT_WORD_BEFORE + "(?:" + query + ")" + NOT_WORD_AFTER : query, flags: flags};
}

let workerUrl = null;

// The worker's script: these functions as the page has them (each uses
// nothing but its parameters, globals and the others), then a call.
function workerScript() {
  var parts = [codePointAt, utf8Length, decodeLoosely, matchLine, matchesInLines, regexWorker];
  return parts.map(String).join("\n") + "\n" + regexWorker.name + "();\n";
}

// The engine a search gives windows to: find(text, start, end, done)
// calls done(pairs) later with [start, end, ...] of each match in the
// window's bytes (offsets in the text), or done(null, reason, at) when the
// worker failed (at: the start of the line the browser gave up on, where it
// did). stop() ends the worker and what waits for it.
export function regexEngine(source, flags, step) {
  var worker = null;
  var waiting = new Map();
  var nextId = 1;
  function failAll(reason) {
    var callbacks = Array.from(waiting.values());
    stop();
    callbacks.forEach(function (entry) { entry.done(null, reason); });
  }
  function stop() {
    if (worker) worker.terminate();
    worker = null;
    waiting.clear();
  }
  function find(text, start, end, done) {
    if (!worker) {
      workerUrl = workerUrl || URL.createObjectURL(new Blob([workerScript()], {type: "text/javascript"}));
      worker = new Worker(workerUrl);
      worker.onmessage = function (event) {
        var entry = waiting.get(event.data.id);
        if (!entry) return;
        waiting.delete(event.data.id);
        if (event.data.error) {
          // A browser may end a match that runs too long (Firefox after
          // about 5 s, "too much recursion"); V8 never does.
          entry.done(null, "the browser gave up on the regular expression (" + event.data.error + ")",
                     entry.start + event.data.at);
          failAll(event.data.error);
          return;
        }
        var found = event.data.found;
        var pairs = new Array(found.length);
        for (var i = 0; i < found.length; ++i) pairs[i] = entry.start + found[i];
        entry.done(pairs);
      };
      worker.onerror = function (event) {
        event.preventDefault();
        failAll(event.message || "the search's worker stopped");
      };
    }
    // A copy: the text's own pieces stay where they are.
    var bytes = text.bytes(start, end).slice();
    var id = nextId++;
    waiting.set(id, {start: start, done: done});
    worker.postMessage({id: id, source: source, flags: flags, bytes: bytes}, [bytes.buffer]);
  }
  return {async: true, step: step, find: find, stop: stop};
}

// What follows runs in the worker.

function regexWorker() {
  var strict = new TextDecoder("utf-8", {fatal: true, ignoreBOM: true});
  var pattern = null;
  var key = "";
  self.onmessage = function (event) {
    var message = event.data;
    var place = {line: 0};
    try {
      if (key !== message.flags + "/" + message.source) {
        pattern = new RegExp(message.source, message.flags);
        key = message.flags + "/" + message.source;
      }
      var found = Int32Array.from(matchesInLines(pattern, message.bytes, strict, place));
      self.postMessage({id: message.id, found: found}, [found.buffer]);
    } catch (error) {
      self.postMessage({id: message.id, error: String((error && error.message) || error), at: place.line});
    }
  };
}

// [start, end, ...] of each match in each line of bytes, as byte offsets.
// A line ends at LF, and a CR just before its LF is no part of it. The
// window is decoded at once where it is UTF-8 throughout, else line by
// line, a byte that is no UTF-8 as U+FFFD. place.line: the start of the
// line being matched.
function matchesInLines(pattern, bytes, strict, place) {
  var found = [];
  var whole = null;
  try {
    whole = strict.decode(bytes);
  } catch (error) {
    whole = null;
  }
  var start = 0;
  var textStart = 0;
  while (start < bytes.length) {
    var lineFeed = bytes.indexOf(10, start);
    var end = lineFeed < 0 ? bytes.length : lineFeed;
    if (lineFeed >= 0 && end > start && bytes[end - 1] === 13) --end;
    var line;
    if (whole !== null) {
      var textFeed = whole.indexOf("\n", textStart);
      var textEnd = textFeed < 0 ? whole.length : textFeed;
      if (textFeed >= 0 && textEnd > textStart && whole.charCodeAt(textEnd - 1) === 13) --textEnd;
      line = whole.slice(textStart, textEnd);
      textStart = textFeed < 0 ? whole.length : textFeed + 1;
    } else {
      try {
        line = strict.decode(bytes.subarray(start, end));
      } catch (error) {
        line = decodeLoosely(bytes, start, end);
      }
    }
    place.line = start;
    matchLine(pattern, line, bytes, start, found);
    start = lineFeed < 0 ? bytes.length : lineFeed + 1;
  }
  return found;
}

function decodeLoosely(bytes, start, end) {
  var points = [];
  var text = "";
  for (var i = start; i < end;) {
    var point = codePointAt(bytes, i, end);
    points.push(point < 0 ? 0xFFFD : point);
    i += point < 0 ? 1 : utf8Length(point);
    if (points.length === 4096) {
      text += String.fromCodePoint.apply(null, points);
      points = [];
    }
  }
  return text + String.fromCodePoint.apply(null, points);
}

// The pattern's matches in one line, found as byte offsets by walking the
// line's bytes as far as each match, a code point at a time. A match of
// nothing marks nothing, and is passed over.
function matchLine(pattern, line, bytes, lineStart, found) {
  pattern.lastIndex = 0;
  var unit = 0;
  var at = lineStart;
  function walkTo(target) {
    while (unit < target) {
      var point = codePointAt(bytes, at, bytes.length);
      at += point < 0 ? 1 : utf8Length(point);
      unit += point > 0xFFFF ? 2 : 1;
    }
  }
  var match;
  while ((match = pattern.exec(line)) !== null) {
    if (match[0].length === 0) {
      pattern.lastIndex = match.index + (line.codePointAt(match.index) > 0xFFFF ? 2 : 1);
      if (pattern.lastIndex > line.length) break;
      continue;
    }
    walkTo(match.index);
    var start = at;
    walkTo(match.index + match[0].length);
    found.push(start, at);
  }
}
