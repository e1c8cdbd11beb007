// An item: one file given to a run, and what the tool made of it. This
// module owns it: the item is made here, each try of the tool on it (an
// attempt) begins and ends here, and its state, outputs, console and error
// lines change only here. Its states are one table, and what is said about
// it (the word for its state, its error lines as the tool wrote them and
// their plain sentences) is said here. The parts that show items (the
// list, the views, the search, a name's count) follow them: they are told
// of each change (follow), and read the item through these functions. It
// imports nothing that shows an item, so that following an item goes down
// only.
import {joinBytes} from "../util.js";
import {decodeText, latin1} from "../output/text.js";
import {makeText} from "../output/output.js";

// The states, one row each: the word the list and the progress bar show
// (a function of the item where it changes), whether the file failed (an
// error to retry and report), its rank in the list's order by state (what
// went wrong first, then what is still to come, then what is done), the
// class its option and the progress bar are drawn with, and whether the
// tool is still to give its result (the run waits for it; Cancel ends it).
export const STATES = {
  waiting:   {word: "waiting", failed: false, rank: 5, class: "waiting", underway: true},
  running:   {word: function (item) { return item.percent + "%"; }, failed: false, rank: 4, class: "running",
              underway: true},
  done:      {word: "done", failed: false, rank: 6, class: "done", underway: false},
  nothing:   {word: "no file written", failed: false, rank: 2, class: "nothing", underway: false},
  error:     {word: "error", failed: true, rank: 1, class: "error", underway: false},
  failed:    {word: "stopped short", failed: true, rank: 0, class: "failed", underway: false},
  cancelled: {word: "cancelled", failed: false, rank: 3, class: "cancelled", underway: false},
};

// Who follows items: fn(item, change), change one of
// "attempt": a new attempt began: its outputs, console and error lines are
//            gone, its state is waiting;
// "state":   its state or its percentage changed;
// "ended":   its attempt ended: its state, outputs and error lines are the
//            tool's result (or the one restored).
const followers = [];

export function follow(fn) {
  followers.push(fn);
}

function tell(item, change) {
  followers.forEach(function (fn) { fn(item, change); });
}

// An item of a run. entry: {path, file, handle, size}: the path as the
// tool is to be given it, the file's bytes (a File, a snapshot where the
// browser gives no more), a handle to read it again with (the File System
// Access API, where the browser gives one), its size when known;
// commands: the command lines to run on it.
export function makeItem(index, entry, commands) {
  var item = {index: index, path: entry.path, size: entry.size, commands: commands,
              inputs: entry.file ? [{path: entry.path, file: entry.file}] : [], handle: entry.handle || null,
              attempt: 0};
  beginAttempt(item);
  return item;
}

// A new attempt: what one try of the tool gives, its state, outputs,
// console and error lines, begun anew. item.attempt numbers it, so that
// what comes of an older attempt is heard no more.
export function beginAttempt(item) {
  item.attempt++;
  Object.assign(item, {state: "waiting", percent: 0, consoles: [], outputs: [], texts: {}, errorLines: null,
                       failure: null, refused: [], unread: null, definitions: null, timings: null});
  tell(item, "attempt");
}

// The item's input, given anew (read again through its handle, or picked
// again): the next attempt reads this one.
export function giveInput(item, file) {
  item.inputs = [{path: item.path, file: file}];
  item.size = file.size;
}

export function setState(item, state) {
  item.state = state;
  tell(item, "state");
}

export function startRunning(item) {
  item.percent = 0;
  item.started = performance.now();
  setState(item, "running");
}

export function setPercent(item, percent) {
  item.percent = percent;
  tell(item, "state");
}

// The result of one command line (the index-th of the item's): standard
// output, the files written, the outputs refused for want of memory.
export function takeResult(item, index, message) {
  item.consoles[index] = {args: message.args, pieces: message.console};
  if (index === 0) item.timings = message.timings;
  message.files.forEach(function (file) {
    item.outputs.push(file);
    item.texts[file.path] = makeText(file);
  });
  item.refused = item.refused.concat(message.refused || []);
  if (message.unread) item.unread = message.unread;
}

// The tool stopped short (the first reason is kept).
export function noteFailure(item, reason) {
  item.failure = item.failure || reason;
}

// The attempt's end: its state from what the tool gave.
export function endAttempt(item) {
  if (item.failure) {
    item.state = "failed";
    item.errorLines = ["The tool stopped short in the page: " + item.failure];
  } else {
    item.consoles = item.consoles.filter(Boolean);
    item.errorLines = errorLinesOf(item);
    item.state = item.errorLines.length ? "error" : item.outputs.length ? "done" : "nothing";
  }
  tell(item, "ended");
}

// An attempt ended before a reload, as it was kept (a record of
// keep/store.js's): its state, console, error lines and outputs.
export function restoreAttempt(item, record, files) {
  item.consoles = record.consoles;
  item.refused = record.refused || [];
  item.unread = record.unread || null;
  item.failure = record.failure || null;
  item.errorLines = record.errorLines;
  files.forEach(function (file) {
    item.outputs.push(file);
    item.texts[file.path] = makeText(file);
  });
  item.state = record.state;
  tell(item, "ended");
}

// The item's waiting or running attempt ended by Cancel.
export function cancelItem(item) {
  if (isUnderway(item)) setState(item, "cancelled");
}

// What is said of an item's state, and what follows from it.
export function stateText(item) {
  var row = STATES[item.state];
  if (!row) return item.state;
  return typeof row.word === "function" ? row.word(item) : row.word;
}

export function isFailed(item) {
  return !!STATES[item.state] && STATES[item.state].failed;
}

export function isUnderway(item) {
  return !!STATES[item.state] && STATES[item.state].underway;
}

export function stateRank(item) {
  return STATES[item.state] ? STATES[item.state].rank : 0;
}

export function stateClass(item) {
  return STATES[item.state] ? STATES[item.state].class : item.state;
}

// The item's source and table files (makeText), each null when missing.
export function itemFiles(item) {
  var texts = {source: null, table: null};
  if (item.path === undefined) return texts;
  texts.source = item.texts[item.path + "s"] || null;
  texts.table = item.texts[item.path + "t"] || null;
  return texts;
}

// The item's input size, read once: for a picked file each read is a call
// to the browser that waits for its answer, so sizes are read as they are
// needed, never for a whole folder in one go.
export function inputSize(item) {
  if (item.size === undefined) item.size = item.inputs.length ? item.inputs[0].file.size : 0;
  return item.size;
}

// Standard output's bytes, a repeated piece twice at most (as a console
// shows it: the repeats are percentages, each over the one before).
// pieces: [[bytes, repeats]].
export function consoleBytes(pieces) {
  var parts = [];
  pieces.forEach(function (piece) {
    for (var copy = 0; copy < Math.min(piece[1], 2); ++copy) parts.push(piece[0]);
  });
  return joinBytes(parts);
}

// The "-> ERROR:" lines of every command line of an item as the tool
// wrote them, from "-> ERROR:" to the end of the line: its tab stays a
// tab, a path in it reads as UTF-8 where it is that. What the page shows
// and copies is what a log of the tool's output would hold.
export function errorLinesOf(item) {
  var lines = [];
  item.consoles.forEach(function (run) {
    var bytes = consoleBytes(run.pieces);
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
