// The zip of every output of a run: one zip, stored (not deflated: that
// would take seconds for a large run), built as the scripts finish.
//
// Its entry names are the outputs' paths made safe for every extractor:
// only the /-separated names of what was given (no empty or "." part, a
// ".." part as "‥"), a backslash in a name as "∖" (U+2216), as an
// extractor on Windows takes "\" for a folder's end; and no two names
// that a case-blind or normalising file system (Windows, macOS) would take
// for one: the later gets a number, "case (2).bs". Each entry is marked as
// made on Unix, a plain file (rw-r--r--), so that Info-ZIP's unzip takes
// its name as the UTF-8 its flag says, rather than as an MS-DOS code page.
import {Zip, ZipPassThrough} from "fflate";
import {MiB, formatSize, nextTurn, plural} from "../util.js";

const MADE_ON_UNIX = 3;
const PLAIN_FILE = 0o100644 << 16;  // the Unix mode in the high half of the external attributes
// The most a part holds when the browser won't make the whole zip at once
// (a private window keeps a download in memory and refuses past about a
// GB): half of what was refused, and no more than this.
const PART = 256 * MiB;

// The path as the name of a zip entry.
function entryName(path) {
  var parts = path.split("/").filter(function (part) { return part !== "" && part !== "."; });
  var name = parts.map(function (part) {
    return part === ".." ? "\u2025" : part.replace(/\\/g, "\u2216");
  }).join("/");
  return name || "unnamed";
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
// second of two that would clash gets a number. Sets item.zipNote where
// the zip names the outputs otherwise than the list does.
function planNames(items) {
  var bases = new Map();   // item path -> entry name of its outputs less their last letter
  var taken = new Set();
  var first = new Map();   // clash key -> the item that has it
  items.forEach(function (item) {
    if (item.path !== undefined) taken.add(clashKey(entryName(item.path)));
  });
  items.forEach(function (item) {
    if (item.path === undefined) return;
    var base = entryName(item.path);
    var why = base !== item.path ? mappingReasons(item.path) : [];
    var other = first.get(clashKey(base));
    if (other) {
      why.push(clashReason(base, bases.get(other.path), other.path));
      var renamed = base;
      for (var n = 2; taken.has(clashKey(renamed)); ++n) renamed = numbered(base, n);
      taken.add(clashKey(renamed));
      base = renamed;
    }
    first.set(clashKey(base), item);
    bases.set(item.path, base);
    if (base !== item.path) item.zipNote = "in the zip as " + base + "s, " + base + "t: " + why.join("; ");
  });
  return bases;
}

function mappingReasons(path) {
  var parts = path.split("/");
  var why = [];
  if (path.indexOf("\\") >= 0) why.push("a \\ in a name is \u2216 in the zip");
  if (parts.indexOf("..") >= 0) why.push("a .. folder is \u2025 in the zip");
  if (parts.some(function (part) { return part === "" || part === "."; })) why.push("the zip holds no empty or . folder");
  return why;
}

function clashReason(name, otherName, otherPath) {
  var how = name === otherName ? "is the same in the zip as " :
            name.normalize("NFC") === otherName.normalize("NFC") ? "differs only by Unicode normalisation from " :
            name.toLowerCase() === otherName.toLowerCase() ? "differs only by case from " :
            "differs only by case and normalisation from ";
  return "its name " + how + otherPath;
}

// fflate hands each file's pieces back as they are, so the zip's parts are
// the very pieces the page keeps, not a second copy. In a run of many
// scripts the workers have counted each file's CRC-32 already; for a single
// script the page counts it here, a few MiB at a time, after the views are
// on screen. when: the entries' time; changed(zip): called when the zip is
// ready or has failed; items: the run's, whose entry names are chosen now.
// Returns {add(file), end(), parts, size, files, ready, readyAt, error,
// smaller(name, refused)}: smaller gives the zip in parts (partsOf).
export function makeZip(when, changed, items) {
  var zip = {parts: [], size: 0, queue: [], busy: false, ended: false, ready: false, error: null, files: 0,
             entries: [], when: when};
  var bases = planNames(items || []);
  var used = new Set();
  var writer = new Zip(function (error, data, final) {
    if (error) {
      zip.error = error;
      changed(zip);
      return;
    }
    zip.parts.push(data);
    zip.size += data.length;
    if (final) {
      zip.ready = true;
      zip.readyAt = performance.now();
      changed(zip);
    }
  });
  // An output of an item goes by the name chosen for it; any other (a
  // command line of the test seam's) by its own, numbered on a clash.
  function nameOf(path) {
    var base = bases.get(path.slice(0, -1));
    var chosen = base !== undefined ? base + path.slice(-1) : entryName(path);
    var name = chosen;
    for (var n = 2; used.has(clashKey(name)); ++n) name = numbered(chosen, n);
    used.add(clashKey(name));
    return name;
  }
  zip.add = function (file) {
    zip.queue.push(file);
    zip.files++;
    if (!zip.busy) next();
  };
  zip.end = function () {
    zip.ended = true;
    if (!zip.busy) finish();
  };
  zip.smaller = function (name, refused) { return partsOf(zip, name, Math.min(PART, Math.floor(refused / 2))); };
  function finish() {
    if (zip.closed) return;
    zip.closed = true;
    writer.end();
  }
  function next() {
    var file = zip.queue.shift();
    if (!file) {
      zip.busy = false;
      if (zip.ended) finish();
      return;
    }
    zip.busy = true;
    var record = {name: nameOf(file.path), file: file, crc: file.crc};
    zip.entries.push(record);
    var entry = entryOf(record.name, when);
    writer.add(entry);
    if (file.crc !== undefined) {
      passThrough(entry, file, record.crc);
      nextTurn(next);
      return;
    }
    var chunk = 0, offset = 0;
    var STEP = 4 * MiB;
    (function feed() {
      var until = performance.now() + 12;
      while (performance.now() < until) {
        if (chunk >= file.chunks.length) {
          entry.push(new Uint8Array(0), true);
          record.crc = entry.crc;
          nextTurn(next);
          return;
        }
        var piece = file.chunks[chunk];
        var end = Math.min(piece.length, offset + STEP);
        entry.push(piece.subarray(offset, end), false);
        offset = end;
        if (offset >= piece.length) { ++chunk; offset = 0; }
      }
      nextTurn(feed);
    })();
  }
  return zip;
}

function entryOf(name, when) {
  var entry = new ZipPassThrough(name);
  entry.mtime = when;
  entry.os = MADE_ON_UNIX;
  entry.attrs = PLAIN_FILE;
  return entry;
}

// A file whose CRC-32 is known, passed through without counting again:
// process() is the step after the count.
function passThrough(entry, file, crc) {
  entry.size = file.size;
  entry.crc = crc;
  file.chunks.forEach(function (piece, index) {
    entry.process(piece, index === file.chunks.length - 1);
  });
  if (file.chunks.length === 0) entry.process(new Uint8Array(0), true);
}

// The ready zip's entries as zips of no more than `most` bytes of files
// each (a larger file in a zip of its own), by name: [{name, label, make()}],
// make() a promise of the part's pieces. Made only when asked for: each
// passes the outputs' own pieces through again, with headers of its own.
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
      make: function () { return zipOf(group.records, zip.when); },
    };
  });
}

function zipOf(records, when) {
  return new Promise(function (resolve, reject) {
    var parts = [];
    var writer = new Zip(function (error, data, final) {
      if (error) {
        reject(error);
        return;
      }
      parts.push(data);
      if (final) resolve(parts);
    });
    records.forEach(function (record) {
      var entry = entryOf(record.name, when);
      writer.add(entry);
      passThrough(entry, record.file, record.crc);
    });
    writer.end();
  });
}
