// What became of each script between two runs ("before" and "after"),
// path by path: added, removed, changed (its source, its table, or both)
// or the same; how many of each; and, for a table, the names added,
// removed and renamed, key by key. The outputs' bytes are compared a slice
// at a time (job.js); the rest are pure functions of what was found.
import {makeJob} from "./job.js";

export const STATES = ["added", "removed", "changed", "same"];

// The paths of both runs paired, in the order of their paths: {path,
// before, after}, the index of the path in each list, or -1 where a run
// lacks it. A path may be in a list once.
export function pairPaths(before, after) {
  var index = new Map();
  var pairs = [];
  before.forEach(function (path, i) {
    index.set(path, pairs.length);
    pairs.push({path: path, before: i, after: -1});
  });
  after.forEach(function (path, j) {
    if (index.has(path)) pairs[index.get(path)].after = j;
    else pairs.push({path: path, before: -1, after: j});
  });
  return pairs.sort(function (x, y) { return x.path < y.path ? -1 : x.path > y.path ? 1 : 0; });
}

// A path's state from its pair and whether its source and its table are
// the same bytes in both runs: {path, state, source, table}, source and
// table true where that output changed.
export function stateOf(pair, sameSource, sameTable) {
  var found = {path: pair.path, state: "same", source: false, table: false};
  if (pair.before < 0) found.state = "added";
  else if (pair.after < 0) found.state = "removed";
  else if (!sameSource || !sameTable) {
    found.state = "changed";
    found.source = !sameSource;
    found.table = !sameTable;
  }
  return found;
}

// How many paths are in each state, and in all.
export function countStates(states) {
  var counts = {added: 0, removed: 0, changed: 0, same: 0, all: states.length};
  states.forEach(function (found) { counts[found.state]++; });
  return counts;
}

// The job of comparing two runs: before and after are lists of {path,
// source, table}, each output a text of output.js or null (a script that
// failed has none: a null is the same as a null only). Its result is the
// list of states (stateOf) in the order of the paths.
export function startStates(before, after) {
  return makeJob(function* (job) {
    var pairs = pairPaths(before.map(pathOf), after.map(pathOf));
    var states = [];
    for (var p = 0; p < pairs.length; ++p) {
      var pair = pairs[p];
      var sameSource = true, sameTable = true;
      if (pair.before >= 0 && pair.after >= 0) {
        var x = before[pair.before], y = after[pair.after];
        sameSource = yield* sameBytes(job, x.source, y.source);
        sameTable = yield* sameBytes(job, x.table, y.table);
      }
      states.push(stateOf(pair, sameSource, sameTable));
      if (++job.work >= job.until) yield;
    }
    return states;
  });
}

function pathOf(entry) { return entry.path; }

const PIECE = 65536;

// Whether two texts (or nulls) hold the same bytes.
export function* sameBytes(job, a, b) {
  if (a === null || b === null) return a === b;
  if (a.size !== b.size) return false;
  for (var at = 0; at < a.size; at += PIECE) {
    var end = Math.min(a.size, at + PIECE);
    var x = a.bytes(at, end), y = b.bytes(at, end);
    for (var i = 0; i < x.length; ++i) if (x[i] !== y[i]) return false;
    job.work += x.length;
    if (job.work >= job.until) yield;
  }
  return true;
}

// The job of comparing two tables (texts of `-e` outputs, or null) by key.
// A #define line is `#define`, a tab, the key, a tab and the name; a key
// stands for the name of its first line, as the tool looks a key up (the
// earliest wins). The result: {added, removed, renamed}, each a list in
// the order of the table it comes from: {key, name, line} for a key only
// the after (added) or the before (removed) table has; {key, before,
// after, beforeLine, afterLine} for a key named otherwise. Names are
// their bytes; keys are as the lines write them; lines count from 0.
export function startTableChanges(before, after) {
  return makeJob(function* (job) {
    var old = yield* definitions(job, before);
    var now = yield* definitions(job, after);
    var changes = {added: [], removed: [], renamed: []};
    old.forEach(function (was, key) {
      var is = now.get(key);
      if (!is) changes.removed.push({key: key, name: was.name, line: was.line});
      else if (!sameName(was.name, is.name)) {
        changes.renamed.push({key: key, before: was.name, after: is.name, beforeLine: was.line, afterLine: is.line});
      }
    });
    now.forEach(function (is, key) {
      if (!old.has(key)) changes.added.push({key: key, name: is.name, line: is.line});
    });
    job.work += old.size + now.size;
    return changes;
  });
}

function sameName(a, b) {
  if (a.length !== b.length) return false;
  for (var i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

const MOST_KEY = 16;  // bytes of a key: the tool writes 8 hexadecimal digits
const DEFINE = [0x23, 0x64, 0x65, 0x66, 0x69, 0x6E, 0x65, 0x09];  // "#define\t"

// A table's #define lines by key, in the order of the table: key ->
// {name, line}, the first line of each key.
function* definitions(job, table) {
  var found = new Map();
  if (table === null) return found;
  for (var line = 0; line < table.count; ++line) {
    var range = table.lineRange(line);
    var bytes = table.bytes(range[0], range[1]);
    job.work += 16 + bytes.length;
    var tab = bytes.indexOf(0x09, DEFINE.length);
    if (tab >= 0 && tab - DEFINE.length <= MOST_KEY && DEFINE.every(function (byte, i) { return bytes[i] === byte; })) {
      var key = String.fromCharCode.apply(null, bytes.subarray(DEFINE.length, tab));
      if (!found.has(key)) found.set(key, {name: bytes.slice(tab + 1), line: line});
    }
    if (job.work >= job.until) yield;
  }
  return found;
}
