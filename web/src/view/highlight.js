// The source's colours: each word the tool wrote is a keyword, a name of
// the script's table, or a keyword glued to a name; values and unknown keys
// have colours of their own. A line becomes HTML with the search match
// marked across its coloured parts.
import KEYWORD_LIST from "build:keywords";
import {byteLength, escapeHtml, visible, visibleHtml} from "../output/text.js";

// The words the decompiler writes for opcodes (printed from the tool's token
// table and put in by the build): [word, glued], glued where no space follows
// the word.
const KEYWORDS = new Set(KEYWORD_LIST.map(function (row) { return row[0]; }));
const GLUED = KEYWORD_LIST.filter(function (row) { return row[1]; }).map(function (row) { return row[0]; })
  .sort(function (a, b) { return b.length - a.length; });
const ALL = [...KEYWORDS].sort(function (a, b) { return b.length - a.length; });

// A name may hold letters of any script, combining marks, and whatever the
// table held that the tool never writes around a name: controls (but the
// tab and the line's CR and LF), invisible and bidirectional characters,
// bytes that are not UTF-8 (U+DC80 to U+DCFF in the text model).
const IN_NAMES = "_\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f\\x7f-\\x9f\\xad\\u061c\\u200b-\\u200f\\u2028-\\u202e\\u2060-\\u2064\\u2066-\\u2069\\ufeff\\u{dc80}-\\u{dcff}";
// The values the tool writes, each in one exact form: a key it has no name
// for, #id(KEY)#; #int(v,HEX)# ; #float(x)# ; #xy(x, y)# ; and a text,
// #text(count,"bytes")# , whose bytes may hold anything but a NUL. Every
// form but the text's bytes has a bounded length, so trying one costs a
// bounded number of steps; a text ends at the first ")# after its head.
const DECIMAL = "-?[0-9]{1,10}";
const KEY = "[0-9A-F]{8}";
const FLOAT = "-?(?:inf|nan|[0-9]{1,39}\\.[0-9]{8})";
const HASH_FORMS = new RegExp("#(?:(id\\(" + KEY + "\\)#)|((?:int\\(" + DECIMAL + "," + KEY + "|float\\(" + FLOAT +
                              "|xy\\(" + FLOAT + ", " + FLOAT + ")\\)#)|(text\\(" + DECIMAL + ",\")|" +
                              "(include|begin|end|GLOBAL#))", "y");
const LONGEST_FORM = 110;  // characters: #xy( with two of the longest floats
const TEXT_END = "\")#";
const WORD_START = "[\\p{L}" + IN_NAMES + "]";
const NEXT_TOKEN = new RegExp("#|" + WORD_START, "gu");
const WORD = new RegExp(WORD_START + "[\\p{L}\\p{M}\\p{N}" + IN_NAMES + "]*", "uy");

// What colouring has examined, in characters, since the count was last
// set to 0: each is looked at a bounded number of times, so a row costs
// work in proportion to its length.
export const colouring = {examined: 0};

// Where the keywords glued to the start of a word can end: each glued
// keyword is followed by the next with no space ("endifreturnx").
export function gluedPrefixEnds(word) {
  var ends = [0];
  for (var i = 0; i < ends.length && ends.length < 16; ++i) {
    GLUED.forEach(function (keyword) {
      var end = ends[i] + keyword.length;
      if (word.startsWith(keyword, ends[i]) && ends.indexOf(end) < 0) ends.push(end);
    });
  }
  return ends;
}

// Where the keywords that end a word can start: the tool writes a keyword
// right after a name ("xAND ", "xwhile"), and after a glued keyword the
// next. The word's length itself: none.
export function keywordSuffixStarts(word) {
  var starts = [word.length];
  for (var i = 0; i < starts.length && starts.length < 16; ++i) {
    var end = starts[i];
    (end === word.length ? ALL : GLUED).forEach(function (keyword) {
      var start = end - keyword.length;
      if (start >= 0 && word.startsWith(keyword, start) && starts.indexOf(start) < 0) starts.push(start);
    });
  }
  return starts;
}

// A run of letters the tool wrote: a keyword, a name, or a name with
// keywords glued before it ("returnx") or after it ("xAND", as the tool
// writes "AND " with no space before it). names: the names of the
// script's table, or null. [[kind, text]...]
export function splitWord(word, names) {
  if (KEYWORDS.has(word) || (names && names.has(word))) return [[KEYWORDS.has(word) ? "keyword" : "name", word]];
  var suffixes = keywordSuffixStarts(word);
  if (suffixes.indexOf(0) >= 0) return [["keyword", word]];  // "endifreturn"
  if (!names) return [["name", word]];
  // The longest name of the table that the keywords leave.
  var best = null;
  var prefixes = gluedPrefixEnds(word);
  prefixes.forEach(function (from) {
    suffixes.forEach(function (to) {
      if (to > from && (!best || to - from > best[1] - best[0]) && names.has(word.slice(from, to))) best = [from, to];
    });
  });
  if (best) {
    // A run of keywords has one colour: it stays one part.
    var parts = [["name", word.slice(best[0], best[1])]];
    if (best[0] > 0) parts.unshift(["keyword", word.slice(0, best[0])]);
    if (best[1] < word.length) parts.push(["keyword", word.slice(best[1])]);
    return parts;
  }
  // A word the tool wrote is a keyword or a table name: one that is
  // neither begins with a keyword glued to a name, the longest that fits
  // (the first end found, as GLUED goes longest first).
  var glued = prefixes[1];
  if (glued !== undefined && glued < word.length) return [["keyword", word.slice(0, glued)], ["name", word.slice(glued)]];
  return [["name", word]];
}

// A byte of a word as the tool writes it: an ASCII letter or digit, "_",
// a control but the tab, CR and LF, or any byte of 0x80 and above (a
// letter of another script, or a byte that is not UTF-8).
export function isWordByte(byte) {
  return (byte >= 48 && byte <= 57) || (byte >= 65 && byte <= 90) || (byte >= 97 && byte <= 122) ||
         byte === 95 || byte >= 127 || (byte < 32 && byte !== 9 && byte !== 10 && byte !== 13);
}

// The whole word of the file around the bytes [start, end) of a line
// ([lineStart, lineEnd), or the part of it to look in): where a window of
// a long line cuts a name, the name is still picked whole. Read a piece at
// a time.
export function wordAround(output, start, end, lineStart, lineEnd) {
  const PIECE = 65536;
  while (start > lineStart) {
    var before = output.bytes(Math.max(lineStart, start - PIECE), start);
    var i = before.length;
    while (i > 0 && isWordByte(before[i - 1])) --i;
    start -= before.length - i;
    if (i > 0) break;
  }
  while (end < lineEnd) {
    var after = output.bytes(end, Math.min(lineEnd, end + PIECE));
    var j = 0;
    while (j < after.length && isWordByte(after[j])) ++j;
    end += j;
    if (j < after.length) break;
  }
  return [start, end];
}

// The coloured parts of a source line: [start, end, kind, name].
export function sourceSegments(text, line, names) {
  if (line === 0) return [];  // #include <NAME.bt>
  var segments = [];
  var textEnd = 0;  // the first ")# at or after where it was last sought; -1: none further on
  NEXT_TOKEN.lastIndex = 0;
  for (var from = 0, match; (match = NEXT_TOKEN.exec(text)); from = NEXT_TOKEN.lastIndex) {
    var at = match.index;
    colouring.examined += at - from + 1;
    if (match[0] !== "#") {
      WORD.lastIndex = at;
      var word = WORD.exec(text)[0];
      colouring.examined += word.length;
      splitWord(word, names).forEach(function (part) {
        segments.push([at, at + part[1].length, part[0], part[1]]);
        at += part[1].length;
      });
      NEXT_TOKEN.lastIndex = at;
      continue;
    }
    HASH_FORMS.lastIndex = at;
    var form = HASH_FORMS.exec(text);
    colouring.examined += Math.min(LONGEST_FORM, text.length - at);
    var end = form ? HASH_FORMS.lastIndex : -1;
    if (form && form[3]) {
      if (textEnd >= 0 && textEnd < end) {
        var found = text.indexOf(TEXT_END, end);
        colouring.examined += (found < 0 ? text.length : found + TEXT_END.length) - end;
        textEnd = found;
      }
      end = textEnd < 0 ? -1 : textEnd + TEXT_END.length;
    }
    if (end < 0) continue;  // a "#" of no form: the search goes on after it
    segments.push([at, end, form[1] ? "unknown" : form[4] ? "keyword" : "value"]);
    NEXT_TOKEN.lastIndex = end;
  }
  return segments;
}

const SEGMENT_TAGS = {
  unknown: '<span class="tok-unknown" title="no name for this key in the value table">',
  value: '<span class="tok-value">',
  keyword: '<span class="tok-keyword">',
};

// The line as HTML: its coloured parts, with the search's open match
// (<mark class="current">) and its other matches (marks.others: ranges in
// order, apart, each a <mark>) marked and the selection drawn across them
// (each a range of indexes of the text, or null), the caret (an index, or
// -1), and the characters a row can't show made visible; selected: where
// the name picked with the keys starts (its byte offset in the file), or -1. where: {start, cutBefore,
// cutAfter} of the line's window (lineWindow), for each name's place in the
// file: data-at and data-end, its bytes; data-cut, a name that the window
// cuts.
export function renderSegments(text, segments, marks, selected, where) {
  var cuts = new Set([0, text.length]);
  segments.forEach(function (segment) { cuts.add(segment[0]); cuts.add(segment[1]); });
  var others = marks.others || [];
  [marks.match, marks.selection].concat(others).forEach(function (range) {
    if (range) { cuts.add(Math.min(range[0], text.length)); cuts.add(Math.min(range[1], text.length)); }
  });
  if (marks.caret >= 0) cuts.add(Math.min(marks.caret, text.length));
  var other = 0;
  var points = [...cuts].sort(function (a, b) { return a - b; });
  var out = "";
  var segmentIndex = 0;
  var open = null;
  var at = where.start;  // the byte offset of points[i]
  for (var i = 0; i + 1 < points.length; ++i) {
    var from = points[i], to = points[i + 1];
    while (segmentIndex < segments.length && segments[segmentIndex][1] <= from) ++segmentIndex;
    var segment = segments[segmentIndex] && segments[segmentIndex][0] <= from ? segments[segmentIndex] : null;
    var piece = visibleHtml(text.slice(from, to));
    while (other < others.length && others[other][1] <= from) ++other;
    if (within(marks.match, from, to)) piece = '<mark class="current">' + piece + "</mark>";
    else if (other < others.length && others[other][0] <= from) piece = "<mark>" + piece + "</mark>";
    if (within(marks.selection, from, to)) piece = '<span class="sel">' + piece + "</span>";
    if (segment !== open) {
      if (open) out += "</span>";
      open = segment;
      if (segment && segment[2] === "name") {
        var cut = (where.cutBefore && segment[0] === 0) || (where.cutAfter && segment[1] === text.length);
        out += '<span class="tok-name' + (at === selected ? " selected" : "") + '" data-name="' +
               escapeHtml(visible(segment[3])) + '" data-at="' + at + '" data-end="' +
               (at + byteLength(text.slice(from, segment[1]))) + '"' + (cut ? " data-cut" : "") + ">";
      } else if (segment) {
        out += SEGMENT_TAGS[segment[2]];
      }
    }
    if (marks.caret === from) out += CARET;
    out += piece;
    at += byteLength(text.slice(from, to));
  }
  if (open) out += "</span>";
  if (marks.caret >= 0 && marks.caret === text.length) out += CARET;
  return out;
}

// The caret: no character of its own, so the row's text stays the line's.
const CARET = '<span class="caret"></span>';

function within(range, from, to) {
  return range && from >= range[0] && to <= range[1] && range[1] > range[0];
}
