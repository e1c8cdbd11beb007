// The zip of every output of a run: stored (not deflated: that would take
// seconds for a large run), its entries noted as the scripts finish, and
// written only as the headers and records that go between the outputs'
// own pieces, so that the zip is never a second copy of them.
//
// Its entry names are the outputs' paths made safe for every extractor and
// every system: only the /-separated names of what was given (no empty or
// "." part, a ".." part as "‥"), in Unicode's composed form (bsdtar
// composes what it extracts); the characters Windows can't hold in a name
// as look-alikes it can ("?" as "？", "\" as "∖", a tab as "␉"), and
// those no one would see as they are as the views' escapes (a U+202E,
// which turns the rest of a name around, as "∖u202E"); no
// name of a device of Windows ("CON" as "_CON"), no folder's that ends in
// a dot or a space, none over 255 bytes; and no two names that a
// case-blind or normalising file system (Windows, macOS) would take for
// one, nor a file named as a folder: the later, or the file, gets a
// number, "case (2).bs". Each entry is marked as made on Unix, a plain
// file (rw-r--r--), so that Info-ZIP's unzip takes its name as the UTF-8
// its flag says, rather than as an MS-DOS code page.
//
// Past 4 GiB or 65,535 entries the zip has the ZIP64 fields and records:
// sizes and offsets of 8 bytes in an entry's extra field, and the ZIP64
// end of central directory record with its locator.
import {crc32} from "./crc.js";
import {visible} from "./text.js";
import {MiB, formatSize, joinBytes, nextTurn, plural} from "../util.js";

const MADE_BY = 3 << 8 | 45;        // on Unix, by a writer that knows ZIP64 (4.5)
const PLAIN_FILE = 0o100644 << 16;  // the Unix mode in the high half of the external attributes
const UTF8_NAME = 0x800;
// Where the 4-byte sizes and offsets and the 2-byte count of entries end,
// and ZIP64 begins. A test may lower them (limits of writeZip).
const LIMITS = {bytes: 0xFFFFFFFF, entries: 0xFFFF};
// The most a part holds when the browser won't make the whole zip at once
// (a private window keeps a download in memory and refuses past about a
// GB): half of what was refused, and no more than this.
const PART = 256 * MiB;
// The bytes counted for a CRC-32 between two looks at the clock.
const COUNTED_AT_ONCE = 4 * MiB;
// The pool has at most 4 workers (run/pool.js), one a core.
const SPARE_CORE = typeof navigator !== "undefined" && navigator.hardwareConcurrency > 4;
// The most bytes of a name a file system takes (ext4's 255; Windows takes
// 255 UTF-16 units, never fewer); a name cut to fit keeps room for a number.
const LONGEST_NAME = 255;
const CUT_NAME = 240;

// What Windows can't hold in a name, and what stands for it in the zip:
// its look-alike of full width, and for a control character its symbol
// (Info-ZIP's unzip drops a control character, and DEL, without a word).
// What a name can hold but no one would see as it is (a C1 control, a
// bidirectional control that turns the rest of the name around, an
// invisible character) stands as the views show it, \u202E, its "\" as
// the zip's: "\u2216u202E".
const STAND_INS = {"\\": "\u2216", "<": "\uFF1C", ">": "\uFF1E", ":": "\uFF1A", "\"": "\uFF02", "|": "\uFF5C",
                   "?": "\uFF1F", "*": "\uFF0A", "\x7f": "\u2421"};
const UNHELD = /[\x00-\x1f\x7f-\x9f\xad\\<>:"|?*\u061c\u200b\u200e\u200f\u2028-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;
const DEVICE = /^(CON|PRN|AUX|NUL|COM[0-9\u00b9\u00b2\u00b3]|LPT[0-9\u00b9\u00b2\u00b3]|CONIN\$|CONOUT\$)$/i;
const END_STAND_INS = {".": "\u2024", " ": "\u2420"};

function hex4(code) {
  return code.toString(16).toUpperCase().padStart(4, "0");
}

function standIn(character) {
  var code = character.charCodeAt(0);
  return STAND_INS[character] || (code < 0x20 ? String.fromCharCode(0x2400 + code) : "\u2216u" + hex4(code));
}

function spoken(character) {
  if (character === "\t") return "tab";
  var code = character.charCodeAt(0);
  if (code < 0x20 || code >= 0x7f) return "U+" + hex4(code);
  return character;
}

// "a, b and c"
function listed(words) {
  return words.length < 2 ? words.join("") : words.slice(0, -1).join(", ") + " and " + words[words.length - 1];
}

const encoder = new TextEncoder();

// The bytes of text in UTF-8, counted without encoding where it is short
// enough that it can't pass limit.
function utf8Longer(text, limit) {
  return text.length * 3 > limit && encoder.encode(text).length > limit;
}

// A name cut to CUT_NAME bytes at a character's end, its extension kept,
// "…" where it was cut.
function cutName(part) {
  var dot = part.lastIndexOf(".");
  var tail = dot > 0 && part.length - dot <= 16 ? part.slice(dot) : "";
  var head = Array.from(part.slice(0, part.length - tail.length));
  while (head.length && utf8Longer(head.join("") + "\u2026" + tail, CUT_NAME)) head.pop();
  return head.join("") + "\u2026" + tail;
}

// One name of a path as a zip entry's; what was changed is noted in seen
// ({characters: [], reasons: []}, each once). last: the name of the file,
// whose outputs add a letter to it.
function safePart(part, last, seen) {
  function say(reason) {
    if (seen.reasons.indexOf(reason) < 0) seen.reasons.push(reason);
  }
  if (part === "..") {
    say("a .. folder is \u2025 in the zip");
    return "\u2025";
  }
  var name = part.replace(UNHELD, function (character) {
    if (seen.characters.indexOf(character) < 0) seen.characters.push(character);
    return standIn(character);
  });
  var end = name.slice(-1);
  if (!last && END_STAND_INS[end]) {
    say("a folder's name can't end in a " + (end === "." ? "dot" : "space") + " on Windows: " + END_STAND_INS[end] +
        " in the zip");
    name = name.slice(0, -1) + END_STAND_INS[end];
  }
  var stem = (last ? name + "s" : name).split(".")[0].replace(/ +$/, "");
  if (DEVICE.test(stem)) {
    say(stem + " is a device on Windows: _" + stem + " in the zip");
    name = "_" + name;
  }
  if (utf8Longer(last ? name + "s" : name, LONGEST_NAME)) {
    say("a name of over " + LONGEST_NAME + " bytes is cut in the zip");
    name = cutName(name);
  }
  return name;
}

// The path as the name of a zip entry: {name, why}, why the reasons it
// differs.
function entryName(path) {
  var seen = {characters: [], reasons: []};
  var composed = path.normalize("NFC");
  var parts = composed.split("/");
  var dropped = parts.some(function (part) { return part === "" || part === "."; });
  parts = parts.filter(function (part) { return part !== "" && part !== "."; });
  var name = parts.map(function (part, index) { return safePart(part, index === parts.length - 1, seen); }).join("/");
  var why = dropped ? ["the zip holds no empty or . folder"] : [];
  if (composed !== path) why.push("a name is in Unicode's composed form (NFC) in the zip");
  if (seen.characters.length) {
    var one = seen.characters.length === 1;
    why.push("a " + listed(seen.characters.map(spoken)) + " in a name " + (one ? "is " : "are ") +
             listed(seen.characters.map(standIn)) + " in the zip");
  }
  return {name: name || "unnamed", why: why.concat(seen.reasons)};
}

// Two names a file system may take for one: the same but for case or
// Unicode normalisation (é as one character or as e and an accent).
function clashKey(name) {
  return name.normalize("NFC").toLowerCase();
}

// The name with " (n)" before its last extension: "a/level.b", 2 ->
// "a/level (2).b".
export function numbered(path, n) {
  var slash = path.lastIndexOf("/");
  var dot = path.lastIndexOf(".");
  if (dot <= slash + 1) dot = path.length;
  return path.slice(0, dot) + " (" + n + ")" + path.slice(dot);
}

// The entry names of the items' outputs, chosen before any is written
// (an item's outputs are its path and one letter more), in list order: the
// second of two that would clash gets a number, and so does an item whose
// output would have a folder's name. Sets item.zipNote where the zip names
// the outputs otherwise than the list does.
function planNames(items) {
  var bases = new Map();    // item path -> entry name of its outputs less their last letter
  var taken = new Set();
  var folders = new Map();  // clash key of a folder -> the path of an item in it
  var first = new Map();    // clash key -> the item that has it
  var safeNames = new Map();  // item path -> entryName(path)
  items.forEach(function (item) {
    if (item.path === undefined) return;
    var safe = entryName(item.path);
    safeNames.set(item.path, safe);
    var base = safe.name;
    taken.add(clashKey(base));
    for (var slash = base.indexOf("/"); slash >= 0; slash = base.indexOf("/", slash + 1)) {
      var key = clashKey(base.slice(0, slash));
      if (!folders.has(key)) folders.set(key, item.path);
    }
  });
  function folderOf(base) {
    return folders.get(clashKey(base + "s")) || folders.get(clashKey(base + "t"));
  }
  items.forEach(function (item) {
    if (item.path === undefined) return;
    var safe = safeNames.get(item.path);
    var base = safe.name;
    var why = safe.why.slice();
    var other = first.get(clashKey(base));
    var folder = folderOf(base);
    if (other) why.push(clashReason(item.path, other.path));
    else if (folder) {
      why.push(base + (folders.has(clashKey(base + "s")) ? "s" : "t") + " is also a folder, for " + folder);
    }
    if (other || folder) {
      var renamed = base;
      for (var n = 2; taken.has(clashKey(renamed)) || folderOf(renamed); ++n) renamed = numbered(base, n);
      taken.add(clashKey(renamed));
      base = renamed;
    }
    first.set(clashKey(base), item);
    bases.set(item.path, base);
    if (base !== item.path) item.zipNote = "in the zip as " + base + "s, " + base + "t: " + why.join("; ");
  });
  return bases;
}

function clashReason(path, otherPath) {
  var composed = path.normalize("NFC") === otherPath.normalize("NFC");
  var cased = path.toLowerCase() === otherPath.toLowerCase();
  var how = composed ? "differs only by Unicode normalisation from " :
            cased ? "differs only by case from " :
            clashKey(path) === clashKey(otherPath) ? "differs only by case and normalisation from " :
            "is the same in the zip as ";
  return "its name " + how + visible(otherPath);
}

// The zip of a run, noted as its scripts finish. Each file's CRC-32 is
// counted here, a few MiB at a time: as the files come where the machine
// has a core to spare beside the pool's workers, else once the run has
// ended, so that the run is not slowed for it. A file keeps its count
// (file.crc), for a zip made again. when: the entries' time;
// changed(zip): called when the run has ended and the zip is not ready
// yet, and when it is; items: the run's, whose entry names are chosen now.
// Returns {add(file), end(), parts, size, files, ready, readyAt, error,
// smaller(name, refused)}: parts, once ready, are the zip's pieces in
// order (mostly the outputs' own); smaller gives the zip in parts
// (partsOf).
export function makeZip(when, changed, items) {
  var zip = {parts: [], size: 0, queue: [], ended: false, ready: false, error: null, files: 0, entries: [],
             when: when};
  var bases = planNames(items || []);
  var used = new Set();
  var writer = zipWriter(when);
  var counting = null;  // {record, chunk, offset}: the file being counted
  var busy = false;     // work() goes on, turn after turn
  // An output of an item goes by the name chosen for it; any other (a
  // command line of the test seam's) by its own, numbered on a clash.
  function nameOf(path) {
    var base = bases.get(path.slice(0, -1));
    var chosen = base !== undefined ? base + path.slice(-1) : entryName(path).name;
    var name = chosen;
    for (var n = 2; used.has(clashKey(name)); ++n) name = numbered(chosen, n);
    used.add(clashKey(name));
    return name;
  }
  zip.add = function (file) {
    zip.queue.push(file);
    zip.files++;
    if (SPARE_CORE) start();
  };
  zip.end = function () {
    if (zip.ended) return;
    zip.ended = true;
    start();
    if (!zip.ready) changed(zip);
  };
  zip.smaller = function (name, refused) { return partsOf(zip, name, Math.min(PART, Math.floor(refused / 2))); };
  function start() {
    if (busy) return;
    busy = true;
    work();
  }
  // Files written in the order they were added, 12 ms of counting a turn.
  function work() {
    var until = performance.now() + 12;
    while (performance.now() < until) {
      if (!counting) {
        var file = zip.queue.shift();
        if (!file) {
          busy = false;
          if (zip.ended) finish();
          return;
        }
        counting = {record: {name: nameOf(file.path), file: file, crc: file.crc || 0}, chunk: 0, offset: 0};
        if (file.crc !== undefined) counting.chunk = file.chunks.length;
      }
      var record = counting.record;
      var chunks = record.file.chunks;
      if (counting.chunk >= chunks.length) {
        record.file.crc = record.crc;
        zip.entries.push(record);
        writer.add(record);
        counting = null;
        continue;
      }
      var piece = chunks[counting.chunk];
      var end = Math.min(piece.length, counting.offset + COUNTED_AT_ONCE);
      record.crc = crc32(record.crc, piece.subarray(counting.offset, end));
      counting.offset = end;
      if (end >= piece.length) {
        counting.chunk++;
        counting.offset = 0;
      }
    }
    nextTurn(work);
  }
  function finish() {
    if (zip.ready) return;
    var made = writer.end();
    zip.parts = made.pieces;
    zip.size = made.size;
    zip.ready = true;
    zip.readyAt = performance.now();
    changed(zip);
  }
  return zip;
}

// A zip of entries [{name, file: {chunks, size}, crc}], stored, in that
// order: {pieces, size}, the pieces the file's own chunks between headers
// and records of this zip's. when: the entries' time; limits: where ZIP64
// begins (LIMITS; a test lowers them to reach it with a small zip).
export function writeZip(entries, when, limits) {
  var writer = zipWriter(when, limits);
  entries.forEach(writer.add);
  return writer.end();
}

// A zip written an entry at a time, as writeZip's: add(entry), each
// entry's header and record made as it comes; end() gives {pieces, size}.
function zipWriter(when, limits) {
  limits = limits || LIMITS;
  var time = dosTime(when);
  var pieces = [];
  var records = [];
  var offset = 0;
  return {
    add: function (entry) {
      var name = encoder.encode(entry.name);
      var size = entry.file.size;
      var header = localHeader(name, size, entry.crc, time, limits);
      pieces.push(header);
      entry.file.chunks.forEach(function (chunk) { if (chunk.length) pieces.push(chunk); });
      records.push(centralRecord(name, size, entry.crc, offset, time, limits));
      offset += header.length + size;
    },
    end: function () {
      var directory = joinBytes(records);
      var end = endRecords(records.length, directory.length, offset, limits);
      return {pieces: pieces.concat([directory, end]), size: offset + directory.length + end.length};
    },
  };
}


// MS-DOS's date and time of the entries, local time, to the even second.
function dosTime(when) {
  var date = new Date(when);
  if (date.getFullYear() < 1980) date = new Date(1980, 0, 1);
  return {time: date.getHours() << 11 | date.getMinutes() << 5 | date.getSeconds() >> 1,
          date: Math.min(127, date.getFullYear() - 1980) << 9 | (date.getMonth() + 1) << 5 | date.getDate()};
}

function put64(view, at, value) {
  view.setUint32(at, value % 4294967296, true);
  view.setUint32(at + 4, Math.floor(value / 4294967296), true);
}

// The fields an entry's local header and its central record share, from
// the version needed on: version, flags, method (stored), time, date, CRC,
// both sizes, the name's length and the extra field's.
function commonFields(view, at, name, size, crc, time, zip64, extra) {
  var big = size >= zip64;
  view.setUint16(at, extra ? 45 : 20, true);
  view.setUint16(at + 2, name.some(function (byte) { return byte >= 0x80; }) ? UTF8_NAME : 0, true);
  view.setUint16(at + 4, 0, true);
  view.setUint16(at + 6, time.time, true);
  view.setUint16(at + 8, time.date, true);
  view.setUint32(at + 10, crc, true);
  view.setUint32(at + 14, big ? 0xFFFFFFFF : size, true);
  view.setUint32(at + 18, big ? 0xFFFFFFFF : size, true);
  view.setUint16(at + 22, name.length, true);
  view.setUint16(at + 24, extra, true);
}

function localHeader(name, size, crc, time, limits) {
  var extra = size >= limits.bytes ? 20 : 0;
  var header = new Uint8Array(30 + name.length + extra);
  var view = new DataView(header.buffer);
  view.setUint32(0, 0x04034b50, true);
  commonFields(view, 4, name, size, crc, time, limits.bytes, extra);
  header.set(name, 30);
  if (extra) {
    var at = 30 + name.length;
    view.setUint16(at, 1, true);  // the ZIP64 field: both sizes
    view.setUint16(at + 2, 16, true);
    put64(view, at + 4, size);
    put64(view, at + 12, size);
  }
  return header;
}

function centralRecord(name, size, crc, offset, time, limits) {
  var bigSize = size >= limits.bytes;
  var bigOffset = offset >= limits.bytes;
  var wide = (bigSize ? 16 : 0) + (bigOffset ? 8 : 0);
  var extra = wide ? 4 + wide : 0;
  var record = new Uint8Array(46 + name.length + extra);
  var view = new DataView(record.buffer);
  view.setUint32(0, 0x02014b50, true);
  view.setUint16(4, MADE_BY, true);
  commonFields(view, 6, name, size, crc, time, limits.bytes, extra);
  view.setUint32(38, PLAIN_FILE, true);
  view.setUint32(42, bigOffset ? 0xFFFFFFFF : offset, true);
  record.set(name, 46);
  if (extra) {
    // The ZIP64 field holds the values its record could not, in this order.
    var at = 46 + name.length;
    view.setUint16(at, 1, true);
    view.setUint16(at + 2, wide, true);
    at += 4;
    if (bigSize) {
      put64(view, at, size);
      put64(view, at + 8, size);
      at += 16;
    }
    if (bigOffset) put64(view, at, offset);
  }
  return record;
}

// The end of central directory record, after the ZIP64 one and its
// locator where a count, size or offset needs them.
function endRecords(count, directorySize, directoryOffset, limits) {
  var manyEntries = count >= limits.entries;
  var bigSize = directorySize >= limits.bytes;
  var bigOffset = directoryOffset >= limits.bytes;
  var zip64 = manyEntries || bigSize || bigOffset;
  var end = new Uint8Array((zip64 ? 56 + 20 : 0) + 22);
  var view = new DataView(end.buffer);
  var at = 0;
  if (zip64) {
    view.setUint32(0, 0x06064b50, true);
    put64(view, 4, 44);  // the record's size after this field
    view.setUint16(12, MADE_BY, true);
    view.setUint16(14, 45, true);
    put64(view, 24, count);  // on this disk (the one disk, 0)
    put64(view, 32, count);
    put64(view, 40, directorySize);
    put64(view, 48, directoryOffset);
    view.setUint32(56, 0x07064b50, true);
    put64(view, 64, directoryOffset + directorySize);
    view.setUint32(72, 1, true);  // disks in all
    at = 76;
  }
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, manyEntries ? 0xFFFF : count, true);
  view.setUint16(at + 10, manyEntries ? 0xFFFF : count, true);
  view.setUint32(at + 12, bigSize ? 0xFFFFFFFF : directorySize, true);
  view.setUint32(at + 16, bigOffset ? 0xFFFFFFFF : directoryOffset, true);
  return end;
}

// The ready zip's entries as zips of no more than `most` bytes of files
// each (a larger file in a zip of its own), by name: [{name, label, make()}],
// make() a promise of the part's pieces. Made only when asked for: each
// passes the outputs' own pieces, with headers of its own.
function partsOf(zip, name, most) {
  if (!zip.ready || zip.entries.length < 2) return [];
  var sorted = zip.entries.slice().sort(function (a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; });
  var groups = [];
  var group = null;
  sorted.forEach(function (record) {
    if (!group || (group.size + record.file.size > most && group.records.length)) {
      group = {records: [], size: 0};
      groups.push(group);
    }
    group.records.push(record);
    group.size += record.file.size;
  });
  if (groups.length < 2) return [];
  var stem = name.replace(/\.zip$/, "");
  return groups.map(function (group, index) {
    var partName = stem + "-" + (index + 1) + "-of-" + groups.length + ".zip";
    return {
      name: partName,
      label: partName + " (" + plural(group.records.length, "file") + ", " + formatSize(group.size) + ")",
      make: function () { return Promise.resolve(writeZip(group.records, zip.when).pieces); },
    };
  });
}
