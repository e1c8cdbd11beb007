// Zips given to the page: each one's list of entries (its central
// directory) read a slice at a time, and each file in it made an entry
// (entry.js) that the run takes as it takes a File, under the archive's
// path and its path inside: pack.zip holding ai/a.b gives pack.zip/ai/a.b.
//
// Read from the end: the end of central directory record (and the ZIP64
// one where sizes, offsets or the count need it), then the directory
// itself, at most BYTES_PER_SLICE bytes read and ENTRIES_PER_SLICE entries
// looked at in a turn, so that an archive of any size leaves the page
// free between slices. Names: UTF-8 where the entry's flag says so or
// Info-ZIP's Unicode path field gives it; otherwise IBM's code page 437,
// as the format has it, but for a name made on Unix that reads as UTF-8
// (Info-ZIP's zip writes the bytes of a UTF-8 system's names without the
// flag). A name that leads out of the archive (a ".." part, a "/" first)
// is kept inside it, and said; what can't or mustn't be run (an entry of
// 4 GiB or more, one that would inflate to over MOST_RATIO times its
// size, an encrypted one, one whose method the page can't inflate, one
// whose bytes lie past the archive's end or inside another's) is said
// with its name and size, and the rest is run. An archive that can't be
// read as a zip is said in plain words; the rest of the run goes on.
import {announce, formatSize, nextTurn, plural} from "../util.js";
import {crc32} from "../output/crc.js";
import {numbered} from "../output/zip.js";
import {makeEntry} from "./entry.js";

export const BYTES_PER_SLICE = 256 * 1024;
export const ENTRIES_PER_SLICE = 500;
// An entry the browser could never hold for the tool: a worker's memory
// ends at 4 GiB (-sMAXIMUM_MEMORY).
export const LARGEST_ENTRY = 4 * 1024 * 1024 * 1024;
export const MOST_RATIO = 1000;
// The names a sentence gives of one kind of trouble in one archive.
const NAMED_AT_MOST = 10;

const END = 0x06054b50;
const END64 = 0x06064b50;
const LOCATOR64 = 0x07064b50;
const CENTRAL = 0x02014b50;
const UNICODE_PATH = 0x7075;
const ZIP64_FIELD = 0x0001;
const UTF8_FLAG = 0x800;
const UNIX = 3;
const MAC_OS = 19;

// What the code page has for bytes 0x80 to 0xFF; below them, ASCII.
const CP437 = "\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5" +
  "\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192" +
  "\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb" +
  "\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510" +
  "\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567" +
  "\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580" +
  "\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229" +
  "\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0";

const strictUtf8 = new TextDecoder("utf-8", {fatal: true});
const utf8 = new TextDecoder("utf-8");

// Whether a path is one the page opens as an archive: by its name.
export function isArchive(path) {
  return /\.zip$/i.test(path);
}

// found: [{path, file, inFolder, root}] as files.js has them; each archive
// among them is read and stands in for its entries that keep(path) wants.
// Gives a promise of {found, leftOut, notes}: leftOut counts the entries
// keep() left out, notes say what the archives held that is not run, or
// that they can't be read. wanted(): false once the reading is no longer
// wanted (a newer pick), which stops it.
export async function openArchives(found, keep, wanted) {
  var result = {found: [], leftOut: 0, notes: []};
  for (var i = 0; i < found.length; ++i) {
    var given = found[i];
    if (!isArchive(given.path)) {
      result.found.push(given);
      continue;
    }
    announce("Reading " + given.path + "\u2026");
    var read = await readArchive(given.file, given.path, keep, wanted);
    if (!wanted()) return result;
    read.entries.forEach(function (entry) {
      result.found.push({path: entry.path, file: entry.file, inFolder: true, root: given.root});
    });
    result.leftOut += read.leftOut;
    result.notes = result.notes.concat(read.notes);
  }
  return result;
}

function damaged(what) {
  var error = new Error(what);
  error.damaged = true;
  return error;
}

async function bytesAt(file, start, end) {
  try {
    return new Uint8Array(await file.slice(start, end).arrayBuffer());
  } catch (e) {
    throw damaged("the browser could not read it (has it changed since it was given?)");
  }
}

function turn() {
  return new Promise(function (resolve) { nextTurn(resolve); });
}

// A number of 8 bytes, exact up to 2^53 (far past any file).
function get64(view, at) {
  var high = view.getUint32(at + 4, true);
  if (high >= 0x200000) throw damaged("a size or an offset in it is past any file's");
  return high * 4294967296 + view.getUint32(at, true);
}

// The archive's file and its path in the run; gives a promise of
// {entries: [{path, file}], leftOut, notes}.
export async function readArchive(file, path, keep, wanted) {
  var read = {path: path, entries: [], leftOut: 0, notes: [], refused: [], movedIn: [], twice: [], links: 0, files: 0};
  try {
    var end = await readEnd(file);
    await readDirectory(file, end, read, keep, wanted || function () { return true; });
  } catch (e) {
    // Whatever stopped the reading is said: the run goes on without it.
    var what = e.damaged ? e.message : "the page met an error in it (" + e.message + ")";
    read.notes.push(path + " can't be read as a zip: " + what + "." +
                    (read.entries.length ? " The " + plural(read.entries.length, "file") + " before that are run." : ""));
  }
  read.notes = sayWhatWasNotRun(read).concat(read.notes);
  return read;
}

// The end of central directory record, found from the file's end (a
// comment of up to 65,535 bytes may follow it), and the ZIP64 record where
// it is: {count, size, offset, shift}: the directory's entries, bytes and
// offset, and shift, what comes before the archive proper (a program that
// unpacks it, say), added to each offset.
async function readEnd(file) {
  if (file.size === 0) throw damaged("it is empty");
  var tailStart = Math.max(0, file.size - (22 + 65535 + 20));
  var tail = await bytesAt(file, tailStart, file.size);
  var view = new DataView(tail.buffer);
  var at = -1;
  for (var i = tail.length - 22; i >= 0 && at < 0; --i) {
    if (view.getUint32(i, true) === END && i + 22 + view.getUint16(i + 20, true) <= tail.length) at = i;
  }
  if (at < 0) throw damaged("the list of what it holds, at a zip's end, is not there (is it cut short, or no zip?)");
  var record = {count: view.getUint16(at + 10, true), size: view.getUint32(at + 12, true),
                offset: view.getUint32(at + 16, true), directoryEnd: tailStart + at};
  var locator = at - 20;
  if (locator >= 0 && view.getUint32(locator, true) === LOCATOR64) {
    // Where the locator says, or (after other bytes, which its offset
    // does not count) right before the locator.
    var place = get64(view, locator + 8);
    var zip64 = await bytesAt(file, place, place + 56);
    if (!isEnd64(zip64) && tailStart + locator >= 56) {
      place = tailStart + locator - 56;
      zip64 = await bytesAt(file, place, place + 56);
    }
    if (!isEnd64(zip64)) throw damaged("its ZIP64 end record is not where its locator says");
    var zipView = new DataView(zip64.buffer);
    record = {count: get64(zipView, 32), size: get64(zipView, 40), offset: get64(zipView, 48), directoryEnd: place};
  }
  record.shift = record.directoryEnd - record.size - record.offset;
  if (record.shift < 0) throw damaged("its list of entries would begin before the file does (is it cut short?)");
  return record;
}

function isEnd64(bytes) {
  return bytes.length === 56 && new DataView(bytes.buffer).getUint32(0, true) === END64;
}

// The directory, a slice at a time: each entry looked at and, where it is
// a file to run, made one.
async function readDirectory(file, end, read, keep, wanted) {
  var start = end.offset + end.shift;
  var stop = start + end.size;
  var chunk = new Uint8Array(0);
  var chunkStart = start;
  var view = new DataView(chunk.buffer);
  var pos = start;
  var index = 0;
  var inTurn = 0;
  var last = null;  // the entry before, for overlaps
  var seen = new Set();
  // Makes sure the bytes [pos, pos + count) are in the chunk, reading on.
  async function need(count) {
    if (pos + count <= chunkStart + chunk.length) return;
    if (pos + count > stop) throw damaged("its list of entries ends inside entry " + (index + 1).toLocaleString("en"));
    var kept = chunk.subarray(pos - chunkStart);
    var more = await bytesAt(file, chunkStart + chunk.length, Math.min(stop, chunkStart + chunk.length + BYTES_PER_SLICE));
    if (more.length === 0) throw damaged("the file ends inside its list of entries (is it cut short?)");
    chunk = new Uint8Array(kept.length + more.length);
    chunk.set(kept);
    chunk.set(more, kept.length);
    chunkStart = pos;
    view = new DataView(chunk.buffer);
    inTurn = 0;
    return need(count);
  }
  while (pos < stop) {
    if (inTurn >= ENTRIES_PER_SLICE) {
      await turn();
      inTurn = 0;
    }
    if (!wanted()) return;
    await need(46);
    var p = pos - chunkStart;
    if (view.getUint32(p, true) !== CENTRAL) throw damaged("entry " + (index + 1).toLocaleString("en") + " of its list is damaged");
    var lengths = 46 + view.getUint16(p + 28, true) + view.getUint16(p + 30, true) + view.getUint16(p + 32, true);
    await need(lengths);
    p = pos - chunkStart;
    var entry = centralEntry(chunk, view, p, end.shift);
    pos += lengths;
    ++index;
    ++inTurn;
    var overlaps = last && entry.offset >= last.offset && entry.offset < last.offset + 30 + last.packed ? last : null;
    last = entry;
    take(file, entry, overlaps, read, keep, seen);
  }
  if (index % 65536 !== end.count % 65536) {
    throw damaged("its list holds " + plural(index, "entry", "entries") + " where its end says " + end.count.toLocaleString("en"));
  }
  if (read.files === 0) read.notes.push(read.path + " holds no file.");
}

// One record of the directory at p: what the page needs of it.
function centralEntry(chunk, view, p, shift) {
  var entry = {madeOn: view.getUint8(p + 5), flags: view.getUint16(p + 8, true), method: view.getUint16(p + 10, true),
               crc: view.getUint32(p + 16, true), packed: view.getUint32(p + 20, true), size: view.getUint32(p + 24, true),
               mode: view.getUint32(p + 38, true) >>> 16, offset: view.getUint32(p + 42, true)};
  var nameLength = view.getUint16(p + 28, true);
  var nameBytes = chunk.subarray(p + 46, p + 46 + nameLength);
  var extraEnd = p + 46 + nameLength + view.getUint16(p + 30, true);
  var unicodeName = null;
  for (var at = p + 46 + nameLength; at + 4 <= extraEnd;) {
    var id = view.getUint16(at, true);
    var length = view.getUint16(at + 2, true);
    var data = at + 4;
    if (data + length > extraEnd) break;
    if (id === ZIP64_FIELD) {
      // Only the values whose field holds all ones are here, in this order.
      var next = data;
      ["size", "packed", "offset"].forEach(function (field) {
        if (entry[field] !== 0xFFFFFFFF || next + 8 > data + length) return;
        entry[field] = get64(view, next);
        next += 8;
      });
    } else if (id === UNICODE_PATH && length > 5 && view.getUint8(data) === 1 &&
               view.getUint32(data + 1, true) === crc32(0, nameBytes)) {
      unicodeName = chunk.subarray(data + 5, data + length);
    }
    at = data + length;
  }
  entry.offset += shift;
  entry.name = nameOf(nameBytes, unicodeName, entry);
  return entry;
}

function nameOf(bytes, unicodeName, entry) {
  if (unicodeName) return utf8.decode(unicodeName);
  if (entry.flags & UTF8_FLAG) return utf8.decode(bytes);
  if (entry.madeOn === UNIX || entry.madeOn === MAC_OS) {
    try {
      return strictUtf8.decode(bytes);
    } catch (e) {
      // Not UTF-8: the code page, as for any other system.
    }
  }
  if (bytes.every(function (byte) { return byte < 0x80; })) return utf8.decode(bytes);
  return String.fromCharCode.apply(null, bytes).replace(/[\x80-\xff]/g, function (c) {
    return CP437[c.charCodeAt(0) - 0x80];
  });
}

// The entry's path inside the archive, kept inside it: "" and "." parts
// dropped, and ".." parts, as an extractor drops them. {path, left}: left
// when the name led out.
function insidePath(name) {
  var parts = name.split("/");
  var left = name.startsWith("/") || parts.indexOf("..") >= 0;
  return {path: parts.filter(function (part) { return part !== "" && part !== "." && part !== ".."; }).join("/"),
          left: left};
}

// An entry of the directory: skipped (a folder, a link), left out by the
// filter, refused, or made an entry of the run.
function take(file, entry, overlaps, read, keep, seen) {
  if (entry.name.endsWith("/")) return;
  var unixMode = entry.madeOn === UNIX ? entry.mode & 0o170000 : 0;
  if (unixMode === 0o040000) return;
  var inside = insidePath(entry.name);
  if (inside.path === "") return;
  read.files++;
  if (unixMode === 0o120000) {
    read.links++;
    return;
  }
  var path = read.path + "/" + inside.path;
  if (!keep(path)) {
    read.leftOut++;
    return;
  }
  var why = refusal(file, entry, overlaps);
  if (why) {
    read.refused.push(path + " (" + why + ")");
    return;
  }
  if (seen.has(path)) {
    var again = path;
    for (var n = 2; seen.has(again); ++n) again = numbered(path, n);
    read.twice.push(entry.name + " as " + again);
    path = again;
  }
  seen.add(path);
  if (inside.left) read.movedIn.push(entry.name + " as " + path);
  read.entries.push({path: path, file: makeEntry({
    archive: file, archiveName: read.path, inside: entry.name, name: inside.path.slice(inside.path.lastIndexOf("/") + 1),
    offset: entry.offset, packed: entry.packed, size: entry.size, method: entry.method, crc: entry.crc,
    lastModified: file.lastModified,
  })});
}

function sizeText(bytes) {
  var GiB = 1073741824;
  var short = bytes >= GiB ? (bytes / GiB).toFixed(1) + " GiB" : formatSize(bytes);
  return bytes.toLocaleString("en") + " bytes" + (bytes >= 1024 ? " (" + short + ")" : "");
}

// Why an entry is not run, or null.
function refusal(file, entry, overlaps) {
  if (entry.flags & 1) return "it is encrypted";
  if (entry.method !== 0 && entry.method !== 8) {
    return "it is compressed by method " + entry.method + ", which the page can't undo (it inflates deflated and stored entries)";
  }
  if (entry.size >= LARGEST_ENTRY) {
    return "it would take " + sizeText(entry.size) + ", more than this page can hold";
  }
  if (entry.size > MOST_RATIO * entry.packed && entry.method === 8) {
    return "it would take " + sizeText(entry.size) + " from " + sizeText(entry.packed) + " in the archive, over " +
           MOST_RATIO.toLocaleString("en") + " times as many: a zip bomb?";
  }
  if (entry.method === 0 && entry.packed !== entry.size) return "its two sizes differ, as a stored entry's can't: a damaged archive?";
  if (entry.offset + 30 + entry.packed > file.size) return "its bytes would lie past the archive's end: is it cut short?";
  if (overlaps) return "its bytes lie inside those of " + overlaps.name + ": a damaged archive, or a zip bomb?";
  return null;
}

// The sentences for what an archive held that is not run as it was named.
function sayWhatWasNotRun(read) {
  var said = [];
  function named(list) {
    var shown = list.slice(0, NAMED_AT_MOST).join("; ");
    return list.length > NAMED_AT_MOST ? shown + "; and " + (list.length - NAMED_AT_MOST).toLocaleString("en") + " more" : shown;
  }
  if (read.refused.length) said.push("Not run from " + read.path + ": " + named(read.refused) + ".");
  if (read.movedIn.length) said.push("Names in " + read.path + " with .. or a / first are kept inside it: " + named(read.movedIn) + ".");
  if (read.twice.length) said.push("Names that " + read.path + " holds twice are numbered: " + named(read.twice) + ".");
  if (read.links) said.push(read.path + " holds " + plural(read.links, "link") + ", which the page does not run.");
  return said;
}
