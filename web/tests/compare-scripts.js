// Scripts for the comparison's tests: one script of make_script's
// structured layout and versions of it, made from its bytes, and their
// outputs as the page holds them.
//
// make_script writes the same code for the same seed whatever the size, a
// longer script going on where a shorter one stops, after a function: so
// the code length of a shorter one is a place where a function ends in the
// longer one (its last line break, then endfunction; the next one starts
// with a line break, function, or #GLOBAL#, and a name). Cut there, a
// script's code is pieces that can be dropped, repeated or moved, and it
// stays well formed.
const fs = require("fs");
const path = require("path");
const h = require("./helpers");

const NAME = 0x16;

// Where the code section ends: at the 0x01 before the first 0x2B after a
// 0x01 (the table's marker), as the tool finds it.
function codeEnd(bytes) {
  return bytes.indexOf(Buffer.from([0x01, 0x2B])) + 1;
}

// A script of `mib` MiB and the places where functions end in its code,
// found from shorter scripts of the same seed at each of `cuts` (MiB).
function scriptWithCuts(dir, mib, entries, seed, cuts) {
  const file = h.makeScript(path.join(dir, "whole.b"), mib, entries, seed, "structured");
  const bytes = fs.readFileSync(file);
  const places = cuts.map((size) => {
    const shorter = fs.readFileSync(h.makeScript(path.join(dir, "cut.b"), size, entries, seed, "structured"));
    return codeEnd(shorter) - 1;
  });
  fs.rmSync(path.join(dir, "cut.b"));
  fs.rmSync(file);
  const end = codeEnd(bytes) - 1;
  return {bytes, places: [...new Set(places)].filter((place) => place < end).sort((x, y) => x - y), end};
}

// The table's entries: [{at, key, name}], at the offset of each 0x2B.
function tableEntries(bytes) {
  const entries = [];
  for (let at = codeEnd(bytes); at < bytes.length && bytes[at] === 0x2B;) {
    const nul = bytes.indexOf(0, at + 5);
    entries.push({at, key: bytes.subarray(at + 1, at + 5), name: bytes.subarray(at + 5, nul)});
    at = nul + 1;
  }
  return entries;
}

// A version of the script: its code cut at the places into pieces (piece 0
// before the first place), put together in the order given (a piece may be
// left out or come twice); names given new bytes by the index of their
// entry; the function after each place in `renamed` given the key of
// another entry (one token changed); entries left out by their index;
// entries added at the table's end.
function version(script, {order, names = {}, renamedFunctions = [], droppedEntries = [], addedEntries = []}) {
  const bounds = [0, ...script.places, script.end];
  const pieces = bounds.slice(0, -1).map((start, i) => Buffer.from(script.bytes.subarray(start, bounds[i + 1])));
  const entries = tableEntries(script.bytes);
  for (const place of renamedFunctions) {
    const piece = pieces[script.places.indexOf(place) + 1];
    if (piece[2] !== NAME) throw new Error("no function's name after the place " + place);
    const other = entries[(entries.findIndex((entry) => entry.key.equals(piece.subarray(3, 7))) + 1) % entries.length];
    other.key.copy(piece, 3);
  }
  const code = (order || pieces.map((_, i) => i)).map((i) => pieces[i]);
  const table = [Buffer.from([0x01])];
  entries.forEach((entry, i) => {
    if (droppedEntries.includes(i)) return;
    table.push(Buffer.from([0x2B]), entry.key, names[i] === undefined ? entry.name : Buffer.from(names[i]), Buffer.from([0]));
  });
  for (const [key, name] of addedEntries) table.push(Buffer.from([0x2B]), Buffer.from(key), Buffer.from(name), Buffer.from([0]));
  return Buffer.concat([...code, ...table, script.bytes.subarray(script.bytes.length - countPadding(script.bytes))]);
}

// make_script ends a script with bytes after its last entry (none, or a
// few): kept as they are.
function countPadding(bytes) {
  const entries = tableEntries(bytes);
  const last = entries[entries.length - 1];
  return bytes.length - (bytes.indexOf(0, last.at + 5) + 1);
}

// An output's bytes as a worker hands it over (output.js's makeText), in
// pieces of `piece` bytes, so that lines and characters fall across them.
function textOf(makeText, bytes, piece = 1 << 20) {
  const chunks = [];
  for (let i = 0; i < bytes.length; i += piece) chunks.push(new Uint8Array(bytes.buffer, bytes.byteOffset + i, Math.min(piece, bytes.length - i)));
  const lineStarts = [0];
  let at = bytes.indexOf(10);
  while (at >= 0) {
    lineStarts.push(at + 1);
    at = bytes.indexOf(10, at + 1);
  }
  return makeText({path: "t", chunks, size: bytes.length, lineStarts});
}

// The Linux build's outputs of a script written as dir/rel: {source, table}.
function outputsOf(dir, rel, bytes) {
  h.writeFile(dir, rel, bytes);
  const out = h.linuxOutputs(dir, rel);
  return {source: out[rel + "s"], table: out[rel + "t"]};
}

module.exports = {scriptWithCuts, tableEntries, version, textOf, outputsOf};
