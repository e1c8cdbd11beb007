// The tool's standard output as a console shows it, the console panel of
// the item on screen, and the tool's error lines with a plain sentence
// beside each kind.
import {$} from "../util.js";
import {decodeText, latin1} from "../output/text.js";

const BANNER_LINES = 14;

// Standard output as a console shows it: a backspace moves back one
// column, what follows overwrites, a tab moves to the next multiple of 8.
// A piece repeated many times shows as it does after its second copy.
// pieces: [[bytes, repeats]]; returns {lines, bell}.
function consoleLines(pieces) {
  var lines = [""];
  var column = 0;
  var bell = false;
  function put(text) {
    var line = lines[lines.length - 1];
    if (line.length < column) line += " ".repeat(column - line.length);
    lines[lines.length - 1] = line.slice(0, column) + text + line.slice(column + text.length);
    column += text.length;
  }
  var text = latin1.decode(joinedPieces(pieces));
  for (var i = 0; i < text.length; ++i) {
    var c = text[i];
    if (c === "\n") { lines.push(""); column = 0; }
    else if (c === "\r") column = 0;
    else if (c === "\b") column = Math.max(0, column - 1);
    else if (c === "\t") column = (Math.floor(column / 8) + 1) * 8;
    else if (c === "\x07") bell = true;
    else put(c);
  }
  return {lines: lines, bell: bell};
}

// The "-> ERROR:" lines of every command line of an item as the tool
// wrote them, from "-> ERROR:" to the end of the line: its tab stays a
// tab, a path in it reads as UTF-8 where it is that. What the page shows
// and copies is what a log of the tool's output would hold.
export function errorLinesOf(item) {
  var lines = [];
  item.consoles.forEach(function (run) {
    var bytes = joinedPieces(run.pieces);
    var text = latin1.decode(bytes);  // one character for each byte
    var at = 0;
    while ((at = text.indexOf("-> ERROR:", at)) >= 0) {
      var end = text.indexOf("\n", at);
      if (end < 0) end = text.length;
      lines.push(decodeText(bytes.subarray(at, text[end - 1] === "\r" ? end - 1 : end)));
      at = end;
    }
  });
  return lines;
}

// Standard output's bytes, a repeated piece twice at most (as a console
// shows it: the repeats are percentages, each over the one before).
function joinedPieces(pieces) {
  var parts = [];
  pieces.forEach(function (piece) {
    for (var copy = 0; copy < Math.min(piece[1], 2); ++copy) parts.push(piece[0]);
  });
  var bytes = new Uint8Array(parts.reduce(function (sum, part) { return sum + part.length; }, 0));
  var offset = 0;
  parts.forEach(function (part) {
    bytes.set(part, offset);
    offset += part.length;
  });
  return bytes;
}

// A plain sentence beside the tool's own message.
const NOT_KEPT = "The page could not keep the file the tool wrote.";
const NOT_READ = "The browser could not read this file whole, or had no memory left for its names (has it changed, or is it 4 GiB or more?).";
const EXPLAINED = [
  [/Bad key offset!/, "No value table where a compiled script keeps one: this is probably not a compiled Vorn script."],
  [/Can't open file/, "The page could not open this file."],
  [/Can't read file/, NOT_READ],
  [/Can't (decompile|extract table) to/, NOT_KEPT],
];

export function explain(lines) {
  var said = [];
  EXPLAINED.forEach(function (row) {
    if (lines.some(function (line) { return row[0].test(line); })) said.push(row[1]);
  });
  return said;
}

// The plain sentences for an item's error lines; an output the worker
// refused or lost for want of memory is said with its size, in place of
// the sentence for an output not kept; an input the worker could say why
// it could not read (a file in a zip: item.unread), with that, in place of
// the sentence for an input not read.
export function sentencesOf(item) {
  var said = explain(item.errorLines || []);
  if (item.unread) said = said.filter(function (line) { return line !== NOT_READ; }).concat([item.unread]);
  var refused = item.refused || [];
  if (refused.length === 0) return said;
  return said.filter(function (line) { return line !== NOT_KEPT; }).concat(refused.map(memorySentence));
}

// refused: {path, least, room} when the tool's least size for the output
// passed the worker's room, {path, written} when memory ran out as it was
// written.
function memorySentence(refused) {
  if (refused.written !== undefined) {
    return "The page ran out of memory for " + refused.path + " after " + bytesText(refused.written) +
           " of it: it is too large for this page.";
  }
  return refused.path + " would take at least " + bytesText(refused.least) + ", more than the " +
         bytesText(refused.room) + " a worker of this page can still hold: the page did not write it.";
}

function bytesText(bytes) {
  var GiB = 1073741824;
  var MiB = 1048576;
  return bytes.toLocaleString("en") + " bytes (" +
         (bytes >= GiB ? (bytes / GiB).toFixed(1) + " GiB" : (bytes / MiB).toFixed(1) + " MiB") + ")";
}

// The console's two texts scroll when a line is long or the window
// narrow; then each is a named region in the Tab order, so that the keys
// scroll it too. Checked when its text changes and when its size does.
const SCROLLING_NAMES = {"console-text": "Console output", "banner-text": "The tool's banner"};
let watched = null;

function watchScrolling() {
  if (watched) return;
  watched = new ResizeObserver(function (entries) {
    entries.forEach(function (entry) { markScrolling(entry.target); });
  });
  Object.keys(SCROLLING_NAMES).forEach(function (id) { watched.observe($(id)); });
  $("banner").addEventListener("toggle", function () { markScrolling($("banner-text")); });
}

function markScrolling(element) {
  var scrolls = element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight;
  if (scrolls === (element.getAttribute("tabindex") === "0")) return;
  if (scrolls) {
    element.setAttribute("tabindex", "0");
    element.setAttribute("role", "region");
    element.setAttribute("aria-label", SCROLLING_NAMES[element.id]);
  } else {
    ["tabindex", "role", "aria-label"].forEach(function (name) { element.removeAttribute(name); });
  }
}

export function clearConsole() {
  $("console-text").textContent = "";
  $("banner-text").textContent = "";
  $("console-panel").hidden = true;
}

export function showConsole(item) {
  var out = $("console-text");
  out.textContent = "";
  $("banner-text").textContent = "";
  $("console-panel").hidden = item.consoles.length === 0 && !item.errorLines;
  item.consoles.forEach(function (entry, index) {
    var shown = consoleLines(entry.pieces);
    if (index === 0) $("banner-text").textContent = shown.lines.slice(0, BANNER_LINES).join("\n");
    var command = document.createElement("div");
    command.className = "command";
    command.textContent = "> rivoreriruru " + entry.args.join(" ");
    out.append(command);
    shown.lines.slice(BANNER_LINES).forEach(function (line, at, all) {
      if (line === "" && at === all.length - 1) return;
      var row = document.createElement("div");
      if (line.indexOf("-> ERROR:") >= 0) row.className = "error";
      row.textContent = line;
      out.append(row);
    });
    if (shown.bell) {
      var done = document.createElement("div");
      done.className = "done";
      done.textContent = "done";
      out.append(done);
    }
  });
  if (item.state === "failed") {
    var row = document.createElement("div");
    row.className = "error";
    row.textContent = item.errorLines[0];
    out.append(row);
  }
  watchScrolling();
  markScrolling(out);
  markScrolling($("banner-text"));
}
