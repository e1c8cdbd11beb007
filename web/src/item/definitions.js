// The table's #define lines by the name they define, read from its bytes
// once per table, the first time they are needed, a slice at a time: a
// table of millions of lines takes many slices, and the page answers
// between them.
import {decodeText} from "../output/text.js";
import {nextTurn} from "../util.js";

const DEFINE = new TextEncoder().encode("#define\t");
// What one slice reads at most: lines, and bytes of them (a name may be
// long).
export const LINES_PER_SLICE = 20000;
export const BYTES_PER_SLICE = 2 * 1048576;

// The definitions when the item's table is read whole already, else null.
// table: the item's table file (makeText).
export function knownDefinitions(item, table) {
  var reading = item.definitions;
  return reading && reading.table === table && reading.done ? reading.names : null;
}

// done(definitions): name -> the table's line numbers that define it,
// once the table is read (at once when it was read before, or when it is
// read in one slice). A reading of another table of the item (an attempt
// before) is dropped.
export function withDefinitions(item, table, done) {
  var reading = item.definitions;
  if (!reading || reading.table !== table) {
    reading = item.definitions = {table: table, names: new Map(), line: 0, done: false, waiting: [done]};
    readSlice(item, reading);
    return;
  }
  if (reading.done) done(reading.names);
  else reading.waiting.push(done);
}

function readSlice(item, reading) {
  if (item.definitions !== reading) return;
  var table = reading.table;
  var end = Math.min(table.count, reading.line + LINES_PER_SLICE);
  for (var bytesRead = 0; reading.line < end && bytesRead < BYTES_PER_SLICE; ++reading.line) {
    var range = table.lineRange(reading.line);
    bytesRead += range[1] - range[0];
    noteLine(reading.names, table.bytes(range[0], range[1]), reading.line);
  }
  if (reading.line < table.count) {
    nextTurn(function () { readSlice(item, reading); });
    return;
  }
  reading.done = true;
  reading.waiting.splice(0).forEach(function (done) { done(reading.names); });
}

// A "#define<TAB>key<TAB>name" line: the name, from the tab after the key
// to the line's end.
function noteLine(names, bytes, line) {
  var j = 0;
  while (j < DEFINE.length && bytes[j] === DEFINE[j]) ++j;
  if (j < DEFINE.length) return;
  var tab = bytes.indexOf(9, DEFINE.length);
  if (tab < 0) return;
  var defined = decodeText(bytes.subarray(tab + 1));
  var lines = names.get(defined);
  if (lines) lines.push(line);
  else names.set(defined, [line]);
}
