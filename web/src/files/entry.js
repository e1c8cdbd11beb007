// A file inside a zip, as the run and the workers take a File: its size,
// its name, and arrayBuffer(), which reads its bytes from the archive a
// slice at a time and inflates them (fflate) where they are deflated. Its
// bytes are checked as they come: never more than the archive lists, and
// at the end as many as it lists, with the CRC-32 it lists. A failure
// rejects with an Error whose `sentence` says it in plain words.
//
// Posted to a worker, an entry arrives as its fields alone (a message
// carries data, not methods); readableFile() makes it an entry again. Its
// archive is a File, which a message carries as it carries any other.
import {Inflate} from "fflate";
import {crc32} from "../output/crc.js";

const KIND = "zip entry";
// The bytes read from the archive at once, and the most given to the
// inflater at once: deflate makes at most about 1,032 bytes of one, so a
// piece of this size can't make much more than 64 MiB before its count is
// checked.
const READ_AT_ONCE = 1 << 20;
const INFLATED_AT_ONCE = 1 << 16;
const LOCAL_HEADER = 0x04034b50;

const ENTRY = {
  arrayBuffer: function () { return entryBytes(this).then(function (bytes) { return bytes.buffer; }); },
};

// fields: {archive (a File or Blob), archiveName (its path in the run),
// inside (the entry's name in the archive), name (its own name, as a File
// has it), offset (of its local header), packed, size, method (0 stored,
// 8 deflated), crc, lastModified}.
export function makeEntry(fields) {
  return Object.assign(Object.create(ENTRY), fields, {kind: KIND, type: ""});
}

// What a worker was given as a file: an entry's fields made an entry
// again; a File or Blob as it is.
export function readableFile(file) {
  if (file && file.kind === KIND && !ENTRY.isPrototypeOf(file)) return makeEntry(file);
  return file;
}

function trouble(entry, what) {
  var error = new Error(what);
  error.sentence = entry.inside + " in " + entry.archiveName + " can't be read: " + what + (what.endsWith("?") ? "" : ".");
  return error;
}

async function slice(entry, start, end) {
  try {
    return new Uint8Array(await entry.archive.slice(start, end).arrayBuffer());
  } catch (e) {
    throw trouble(entry, "the browser could not read the archive (has it changed since it was given?)");
  }
}

// The entry's bytes, checked: a Uint8Array of exactly entry.size bytes.
export async function entryBytes(entry) {
  var header = await slice(entry, entry.offset, entry.offset + 30);
  var view = new DataView(header.buffer);
  if (header.length < 30 || view.getUint32(0, true) !== LOCAL_HEADER) {
    throw trouble(entry, "its header is not where the archive's list says (a damaged archive?)");
  }
  var start = entry.offset + 30 + view.getUint16(26, true) + view.getUint16(28, true);
  if (start + entry.packed > entry.archive.size) throw trouble(entry, "the archive ends before its bytes do (is it cut short?)");
  var bytes;
  try {
    bytes = new Uint8Array(entry.size);
  } catch (e) {
    throw trouble(entry, "the browser has no memory for its " + entry.size.toLocaleString("en") + " bytes");
  }
  var filled = entry.method === 0 ? await stored(entry, start, bytes) : await inflated(entry, start, bytes);
  if (filled !== entry.size) {
    throw trouble(entry, "it holds " + filled.toLocaleString("en") + " bytes where the archive lists " +
                         entry.size.toLocaleString("en") + " (a damaged archive?)");
  }
  if (crc32(0, bytes) !== entry.crc) throw trouble(entry, "its bytes are not the ones the archive lists (their CRC-32 differs): a damaged archive?");
  return bytes;
}

async function stored(entry, start, bytes) {
  for (var at = 0; at < entry.size; at += READ_AT_ONCE) {
    bytes.set(await slice(entry, start + at, start + Math.min(entry.size, at + READ_AT_ONCE)), at);
  }
  return entry.size;
}

async function inflated(entry, start, bytes) {
  var filled = 0;
  var over = false;
  var ended = false;
  var inflater = new Inflate(function (chunk, final) {
    if (filled + chunk.length > bytes.length) over = true;
    else {
      bytes.set(chunk, filled);
      filled += chunk.length;
    }
    if (final) ended = true;
  });
  for (var at = 0; at < entry.packed || at === 0; at += READ_AT_ONCE) {
    var piece = await slice(entry, start + at, start + Math.min(entry.packed, at + READ_AT_ONCE));
    for (var given = 0; given < piece.length || given === 0; given += INFLATED_AT_ONCE) {
      var last = at + piece.length >= entry.packed && given + INFLATED_AT_ONCE >= piece.length;
      try {
        inflater.push(piece.subarray(given, given + INFLATED_AT_ONCE), last);
      } catch (e) {
        throw trouble(entry, "its compressed bytes are damaged (" + e.message + ")");
      }
      if (over) throw trouble(entry, "it holds more than the " + entry.size.toLocaleString("en") + " bytes the archive lists (a damaged archive, or a zip bomb?)");
    }
  }
  if (!ended) throw trouble(entry, "its compressed bytes end too soon (a damaged archive?)");
  return filled;
}
