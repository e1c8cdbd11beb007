// Zips for the tests of zips given to the page: made by the tools people
// make them with (Info-ZIP's zip, Python's zipfile stored and deflated,
// 7z, bsdtar), and crafted byte by byte where a test needs a field set
// as no tool sets it (a damaged archive, a name's encoding, a bomb).
const {execFileSync} = require("child_process");
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");

const ENV = {...process.env, LC_ALL: "C.UTF-8"};

// Python's zipfile over a folder: each file by its path from it, stored
// or deflated.
const ZIPFILE = `
import os, sys, zipfile
src, out, method = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED if method == "deflated" else zipfile.ZIP_STORED) as z:
    for folder, dirs, files in sorted(os.walk(src)):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            z.write(full, os.path.relpath(full, src))
`;

// The ways a folder is made a zip: {name: (src, out) => ...}, each run in
// a UTF-8 locale.
const MAKERS = {
  "zip": (src, out) => execFileSync("zip", ["-qr", out, "."], {cwd: src, env: ENV}),
  "zipfile-stored": (src, out) => execFileSync("python3", ["-c", ZIPFILE, src, out, "stored"], {env: ENV}),
  "zipfile-deflated": (src, out) => execFileSync("python3", ["-c", ZIPFILE, src, out, "deflated"], {env: ENV}),
  "7z": (src, out) => execFileSync("7z", ["a", "-tzip", "-bd", out, "."], {cwd: src, env: ENV, stdio: "ignore"}),
  "bsdtar": (src, out) => execFileSync("bsdtar", ["--format", "zip", "-cf", out, "."], {cwd: src, env: ENV}),
};

function missing() {
  return ["zip", "python3", "7z", "bsdtar"].filter((tool) => {
    try {
      execFileSync("sh", ["-c", "command -v " + tool], {stdio: "ignore"});
      return false;
    } catch (e) {
      return true;
    }
  });
}

// The folder src made a zip at out by the maker named; gives out.
function makeZip(maker, src, out) {
  fs.mkdirSync(path.dirname(out), {recursive: true});
  fs.rmSync(out, {force: true});
  MAKERS[maker](path.resolve(src), path.resolve(out));
  return out;
}

const crcTable = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(bytes) {
  let c = ~0;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
  return ~c >>> 0;
}

function u16(value) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(value);
  return b;
}

function u32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(value >>> 0);
  return b;
}

// Info-ZIP's Unicode path field: the UTF-8 name, for the name whose bytes
// have the CRC-32 given.
function unicodePathField(utf8Name, nameBytes) {
  const data = Buffer.concat([Buffer.from([1]), u32(crc32(nameBytes)), Buffer.from(utf8Name, "utf8")]);
  return Buffer.concat([u16(0x7075), u16(data.length), data]);
}

// A zip of the entries given, written field by field. Each entry:
// {name (a string, as UTF-8, or a Buffer), data (Buffer), method (0 or 8),
// flags, madeOn (3, Unix), mode (0o100644), extra (Buffer, in both
// headers), central: fields of its central record written otherwise
// ({crc, size, packed, offset, method, flags, signature}), sameDataAs: the
// index of an entry whose local header its central record points to}.
// options: {count: the end record's count, directorySize}.
function craftZip(entries, options = {}) {
  const parts = [];
  const records = [];
  const offsets = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.isBuffer(entry.name) ? entry.name : Buffer.from(entry.name, "utf8");
    const data = entry.data || Buffer.alloc(0);
    const method = entry.method || 0;
    const packedData = method === 8 ? zlib.deflateRawSync(data) : data;
    const extra = entry.extra || Buffer.alloc(0);
    const flags = entry.flags || 0;
    const crc = crc32(data);
    const fields = (f) => Buffer.concat([u16(20), u16(f.flags), u16(f.method), u16(0), u16(0x21), u32(f.crc),
                                         u32(f.packed), u32(f.size), u16(name.length), u16(extra.length)]);
    const local = {flags, method, crc, packed: packedData.length, size: data.length};
    const central = {...local, offset, signature: 0x02014b50, ...(entry.central || {})};
    offsets.push(offset);
    if (entry.sameDataAs !== undefined) central.offset = offsets[entry.sameDataAs];
    else {
      const header = Buffer.concat([u32(0x04034b50), fields(local), name, extra]);
      parts.push(header, packedData);
      offset += header.length + packedData.length;
    }
    records.push(Buffer.concat([u32(central.signature), u16((entry.madeOn === undefined ? 3 : entry.madeOn) << 8 | 20),
                                fields(central), u16(0), u16(0), u16(0),
                                u32((entry.mode === undefined ? 0o100644 : entry.mode) * 65536), u32(central.offset),
                                name, extra]));
  }
  const directory = Buffer.concat(records);
  const end = Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(options.count ?? records.length),
                             u16(options.count ?? records.length), u32(options.directorySize ?? directory.length),
                             u32(offset), u16(0)]);
  return Buffer.concat([...parts, directory, end]);
}

module.exports = {MAKERS, missing, makeZip, craftZip, unicodePathField, crc32};
