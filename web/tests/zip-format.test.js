// The page's zip (output/zip.js) in node: the names it gives the outputs
// and why, and the zip past the limits of a plain one: ZIP64 sizes,
// offsets and count. Each zip is read by unzip, Python's zipfile, bsdtar
// and 7z. A zip of more than 65,535 entries and one of more than 4 GiB are
// made for real (the latter only where the disk has room).
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");
const h = require("./helpers");
const x = require("./extractors");

const {makeZip, writeZip} = h.pageModule("output/zip.js");
const {crc32} = h.pageModule("output/crc.js");

test.skip(x.missing().length > 0, "missing: " + x.missing().join(", "));

// An entry of the given pieces, its CRC-32 counted.
function entry(name, chunks) {
  const crc = chunks.reduce((sum, chunk) => crc32(sum, chunk), 0);
  return {name: name, crc: crc, file: {chunks: chunks, size: chunks.reduce((sum, chunk) => sum + chunk.length, 0)}};
}

function writePieces(file, pieces) {
  const fd = fs.openSync(file, "w");
  try {
    for (const piece of pieces) {
      for (let at = 0; at < piece.length;) at += fs.writeSync(fd, piece, at, piece.length - at);
    }
  } finally {
    fs.closeSync(fd);
  }
}

// What the zip's end says: the ZIP64 record's count and the plain one's.
function endOf(bytes) {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const locator = end - 20;
  const zip64 = locator >= 0 && bytes.readUInt32LE(locator) === 0x07064b50;
  return {count: bytes.readUInt16LE(end + 10), directoryOffset: bytes.readUInt32LE(end + 16), zip64: zip64,
          count64: zip64 ? Number(bytes.readBigUInt64LE(Number(bytes.readBigUInt64LE(locator + 8)) + 32)) : null};
}

const bytesOf = (text) => new TextEncoder().encode(text);

test("the CRC-32: the known value, and the same for any alignment, length and cut into pieces", () => {
  expect(crc32(0, bytesOf("123456789"))).toBe(0xCBF43926);
  const reference = (bytes) => {
    let c = ~0;
    for (const byte of bytes) {
      c ^= byte;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    }
    return ~c >>> 0;
  };
  const buffer = new Uint8Array(64).map((_, i) => (i * 151 + 7) & 255);
  for (let start = 0; start < 8; ++start) {
    for (let length = 0; start + length <= buffer.length; ++length) {
      const bytes = buffer.subarray(start, start + length);
      const cut = length >> 1;
      expect(crc32(0, bytes), start + "+" + length).toBe(reference(bytes));
      expect(crc32(crc32(0, bytes.subarray(0, cut)), bytes.subarray(cut)), start + "+" + length + " cut").toBe(reference(bytes));
    }
  }
});

// Paths given, in list order, with the name their outputs have in the zip
// (less the last letter) and the list's note, where they differ.
const NAMING = [
  ["d/tab\there.b", "d/tab\u2409here.b", "a tab in a name is \u2409 in the zip"],
  ["d/what?.b", "d/what\uff1f.b", "a ? in a name is \uff1f in the zip"],
  ["d/what\uff1f.b", "d/what\uff1f (2).b", "its name is the same in the zip as d/what?.b"],
  ["d/say \"hi\" <a*b> | c:d.b", "d/say \uff02hi\uff02 \uff1ca\uff0ab\uff1e \uff5c c\uff1ad.b",
   "a \", <, *, >, | and : in a name are \uff02, \uff1c, \uff0a, \uff1e, \uff5c and \uff1a in the zip"],
  ["d/ctl\x01\x1f del\x7f\u0085.b", "d/ctl\u2401\u241f del\u2421\u2216u0085.b",
   "a U+0001, U+001F, U+007F and U+0085 in a name are \u2401, \u241f, \u2421 and \u2216u0085 in the zip"],
  ["d/e\u202Eb\u200B\u2066.b", "d/e\u2216u202Eb\u2216u200B\u2216u2066.b",
   "a U+202E, U+200B and U+2066 in a name are \u2216u202E, \u2216u200B and \u2216u2066 in the zip"],
  ["d/CON.b", "d/_CON.b", "CON is a device on Windows: _CON in the zip"],
  ["d/aux/com1.tar.b", "d/_aux/_com1.tar.b", "aux is a device on Windows: _aux in the zip; com1 is a device on Windows: _com1 in the zip"],
  ["d/LPT9 .b", "d/_LPT9 .b", "LPT9 is a device on Windows: _LPT9 in the zip"],
  ["d/nul"],
  ["d/console.b"],
  ["d/dots../x.b", "d/dots.\u2024/x.b", "a folder's name can't end in a dot on Windows: \u2024 in the zip"],
  ["d/space /x.b", "d/space\u2420/x.b", "a folder's name can't end in a space on Windows: \u2420 in the zip"],
  ["d/ends in a dot."],
  ["d/" + "\u00e9".repeat(127) + ".b", "d/" + "\u00e9".repeat(117) + "\u2026.b", "a name of over 255 bytes is cut in the zip"],
  ["d/" + "x".repeat(252) + ".b"],
  ["d/a.b", "d/a (2).b", "d/a.bs is also a folder, for d/a.bs/c.b"],
  ["d/a.bs/c.b"],
  ["d/B.b", "d/B (2).b", "d/B.bt is also a folder, for d/b.bt/c.b"],
  ["d/b.bt/c.b"],
  ["d/..\\x.b", "d/..\u2216x.b", "a \\ in a name is \u2216 in the zip"],
  ["d/../../x.b", "d/\u2025/\u2025/x.b", "a .. folder is \u2025 in the zip"],
  ["d/cafe\u0301/Cafe\u0301.b", "d/caf\u00e9/Caf\u00e9.b", "a name is in Unicode's composed form (NFC) in the zip"],
  ["d/caf\u00e9/caf\u00e9.b", "d/caf\u00e9/caf\u00e9 (2).b", "its name differs only by case and normalisation from d/cafe\u0301/Cafe\u0301.b"],
];

test("names: what Windows or an extractor can't hold, replaced visibly and said; every name extracted as the zip has it", async ({}, info) => {
  const items = NAMING.map(([path]) => ({path: path}));
  let ready = null;
  const zip = makeZip(Date.now(), (made) => { ready = made; }, items);
  items.forEach((item, index) => {
    const [given, zipped, why] = NAMING[index];
    expect(item.zipNote, given).toBe(zipped ? "in the zip as " + zipped + "s, " + zipped + "t: " + why : undefined);
    for (const letter of ["s", "t"]) {
      const bytes = bytesOf("the output " + given + letter + "\r\n");
      zip.add({path: given + letter, chunks: [bytes], size: bytes.length, crc: crc32(0, bytes)});
    }
  });
  zip.end();
  expect(ready).toBe(zip);
  const names = zip.entries.map((each) => each.name);
  expect(names).toEqual(NAMING.flatMap(([given, zipped]) => [(zipped || given) + "s", (zipped || given) + "t"]));
  expect(x.nameProblems(names)).toEqual([]);
  const file = info.outputPath("names.zip");
  writePieces(file, zip.parts);
  const {into} = x.extractAll(file, info.outputPath("out"));
  for (const tool of x.TOOLS) {
    for (const each of zip.entries) {
      const extracted = fs.readFileSync(path.join(into[tool], each.name), "utf8");
      expect(extracted, tool + ": " + each.name).toBe("the output " + each.file.path + "\r\n");
    }
  }
});

test("each CRC-32 counted as the files come where a core is spare beside the pool's four workers, else once the run ends", () => {
  for (const cores of [2, 8]) {
    globalThis.navigator = {hardwareConcurrency: cores};
    const zipModule = h.pageModule("output/zip.js");
    delete globalThis.navigator;
    let ready = null;
    const zip = zipModule.makeZip(Date.now(), (made) => { ready = made; }, [{path: "a.b"}]);
    const bytes = bytesOf("the source\r\n");
    const file = {path: "a.bs", chunks: [bytes], size: bytes.length};
    zip.add(file);
    expect(zip.entries.length, cores + " cores").toBe(cores > 4 ? 1 : 0);
    zip.end();
    expect(ready).toBe(zip);
    expect(file.crc).toBe(crc32(0, bytes));
    expect(zip.entries.map((entry) => entry.crc)).toEqual([file.crc]);
  }
});

const SMALL = [
  entry("empty.txt", []),
  entry("sub/fifty.txt", [bytesOf("x".repeat(50))]),
  entry("two pieces.bin", [new Uint8Array(120).map((_, i) => i), new Uint8Array(80).map((_, i) => 255 - i)]),
  entry("caf\u00e9/d\u00e9j\u00e0.txt", [bytesOf("d\u00e9j\u00e0 vu\r\n")]),
  entry("last.txt", [bytesOf("the last one")]),
];

test("ZIP64 where the limits say: sizes, offsets and the count read from it by every extractor", async ({}, info) => {
  for (const [label, limits] of [["plain", undefined], ["zip64", {bytes: 100, entries: 4}]]) {
    const written = writeZip(SMALL, Date.UTC(2024, 4, 6, 12, 0, 0));
    const file = info.outputPath(label + ".zip");
    const zip = writeZip(SMALL, Date.UTC(2024, 4, 6, 12, 0, 0), limits);
    writePieces(file, zip.pieces);
    const bytes = fs.readFileSync(file);
    expect(bytes.length).toBe(zip.size);
    const end = endOf(bytes);
    if (limits) {
      // The lowered limits: the count, a size (two pieces.bin) and the
      // offsets past the second entry go through the ZIP64 fields.
      expect(end).toMatchObject({count: 0xFFFF, directoryOffset: 0xFFFFFFFF, zip64: true, count64: SMALL.length});
      expect(zip.size).toBeGreaterThan(written.size);
    } else {
      expect(end).toMatchObject({count: SMALL.length, zip64: false});
    }
    const {into} = x.extractAll(file, info.outputPath(label));
    for (const tool of x.TOOLS) {
      for (const each of SMALL) {
        const extracted = fs.readFileSync(path.join(into[tool], each.name));
        expect(Buffer.compare(extracted, Buffer.concat(each.file.chunks)), tool + ": " + each.name).toBe(0);
      }
    }
  }
});

test("a zip of 66,000 entries: the ZIP64 count, every entry read by every extractor", async ({}, info) => {
  test.setTimeout(600000);
  const entries = [];
  for (let i = 0; i < 66000; ++i) {
    const name = "f" + Math.floor(i / 1000) + "/" + String(i).padStart(5, "0") + ".txt";
    entries.push(entry(name, [bytesOf(name + "\r\n")]));
  }
  const file = info.outputPath("many.zip");
  writePieces(file, writeZip(entries, Date.now()).pieces);
  const end = endOf(fs.readFileSync(file));
  expect(end).toMatchObject({count: 0xFFFF, zip64: true, count64: 66000});
  const names = entries.map((each) => each.name);
  const bytes = entries.reduce((sum, each) => sum + each.file.size, 0);
  const read = x.readAll(file);
  for (const tool of x.TOOLS) {
    expect(read[tool].names, tool).toEqual(names);
    expect(read[tool].bytes, tool).toBe(bytes);
  }
});

// 4 GiB and 64 MiB in one entry (its sizes in ZIP64 fields), one after
// it (its offset in one), and the central directory past 4 GiB: the zip
// written to disk, read by every extractor without being extracted.
test("a zip of more than 4 GiB: every extractor reads each entry whole", async ({}, info) => {
  test.setTimeout(1800000);
  const disk = fs.statfsSync(path.dirname(info.outputPath("x")));
  const free = disk.bavail * disk.bsize;
  test.skip(free < 8 * 1024 ** 3, "needs 8 GiB of free disk, has " + (free / 1024 ** 3).toFixed(1));
  fs.mkdirSync(info.outputPath(), {recursive: true});
  const piece = new Uint8Array(16 << 20);
  for (let i = 0; i < piece.length; ++i) piece[i] = (i * 2654435761) >>> 24;
  const big = entry("big/huge.bs", Array(257).fill(piece));
  const after = entry("big/after.bt", [bytesOf("after the big one\r\n")]);
  const file = info.outputPath("huge.zip");
  const zip = writeZip([big, after], Date.now());
  writePieces(file, zip.pieces);
  try {
    expect(fs.statSync(file).size).toBe(zip.size);
    expect(zip.size).toBeGreaterThan(2 ** 32);
    const read = x.readAll(file);
    for (const tool of x.TOOLS) {
      expect(read[tool].names, tool).toEqual(["big/huge.bs", "big/after.bt"]);
      expect(read[tool].bytes, tool).toBe(big.file.size + after.file.size);
    }
  } finally {
    fs.rmSync(file, {force: true});
  }
});
