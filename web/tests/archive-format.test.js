// Zips given to the page, read in node by the page's own modules
// (files/archive.js, files/entry.js): the entries of zips made by zip,
// Python's zipfile, 7z and bsdtar, ZIP64, names in each encoding a zip
// may hold and names that lead out of it, what is refused and why, and
// each way an archive or an entry can be damaged, said in plain words.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const h = require("./helpers");
const z = require("./archives");

const archive = h.pageModule("files/archive.js");
const {writeZip} = h.pageModule("output/zip.js");

test.skip(z.missing().length > 0, "missing: " + z.missing().join(", "));

// Bytes that deflate a little, so that a deflated entry's pieces differ
// from its bytes: a pattern of the seed with a byte of noise in four.
function bytesOf(length, seed) {
  const bytes = Buffer.alloc(length);
  let x = seed * 2654435761 >>> 0;
  for (let i = 0; i < length; ++i) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = i % 4 === 0 ? x >>> 24 : (i * seed) & 0x3f;
  }
  return bytes;
}

// The archive read as the page reads it: {entries: {path: file}, leftOut,
// notes}. keep: the filter's test of a path (all by default).
async function read(blob, name = "pack.zip", keep = () => true) {
  const result = await archive.readArchive(blob, name, keep);
  const entries = {};
  for (const entry of result.entries) entries[entry.path] = entry.file;
  return {entries, leftOut: result.leftOut, notes: result.notes};
}

const blobOf = (bytes) => new Blob([bytes]);

async function bytesRead(file) {
  return Buffer.from(await file.arrayBuffer());
}

// What reading an entry's bytes says when it fails, or "read" when it
// does not.
async function readFailure(file) {
  try {
    await file.arrayBuffer();
    return "read";
  } catch (e) {
    return e.sentence || "no sentence: " + e.message;
  }
}

const FILES = {
  "ai/boss/a.b": bytesOf(3000, 1),
  "donn\u00e9es/caf\u00e9.b": bytesOf(100, 2),
  "\u65e5\u672c/\u30b9\u30af\u30ea\u30d7\u30c8 1.b": bytesOf(200, 3),
  "empty.b": Buffer.alloc(0),
  // Read and inflated in several pieces.
  "large.b": bytesOf(2500000, 4),
  "notes.txt": Buffer.from("not a script\n"),
};

test("zips made by zip, zipfile (stored and deflated), 7z and bsdtar: every file by its path inside, its bytes whole", async ({}, info) => {
  const src = info.outputPath("src");
  for (const [rel, bytes] of Object.entries(FILES)) h.writeFile(src, rel, bytes);
  for (const maker of Object.keys(z.MAKERS)) {
    const file = z.makeZip(maker, src, info.outputPath(maker + ".zip"));
    const {entries, leftOut, notes} = await read(await fs.openAsBlob(file), "data/" + maker + ".zip",
                                                 (p) => p.endsWith(".b"));
    expect(notes, maker).toEqual([]);
    expect(leftOut, maker).toBe(1);
    const wanted = Object.keys(FILES).filter((rel) => rel.endsWith(".b"));
    expect(Object.keys(entries).sort(), maker).toEqual(wanted.map((rel) => "data/" + maker + ".zip/" + rel).sort());
    for (const rel of wanted) {
      const entry = entries["data/" + maker + ".zip/" + rel];
      expect(entry.size, maker + ": " + rel).toBe(FILES[rel].length);
      expect(entry.name, maker + ": " + rel).toBe(path.basename(rel));
      expect(Buffer.compare(await bytesRead(entry), FILES[rel]), maker + ": " + rel).toBe(0);
    }
  }
});

test("ZIP64 sizes, offsets and count; an archive after other bytes (a program that unpacks it)", async ({}, info) => {
  const given = Object.entries(FILES).map(([rel, bytes]) => ({name: rel, crc: z.crc32(bytes),
                                                                file: {chunks: [new Uint8Array(bytes)], size: bytes.length}}));
  const cases = [
    ["plain", writeZip(given, Date.now())],
    ["ZIP64 past 100 bytes and 4 entries", writeZip(given, Date.now(), {bytes: 100, entries: 4})],
  ];
  for (const [label, zip] of cases) {
    const bytes = Buffer.concat(zip.pieces.map((piece) => Buffer.from(piece)));
    for (const prefix of [Buffer.alloc(0), Buffer.from("#!/bin/sh\nexec unzip \"$0\"\n")]) {
      const what = label + (prefix.length ? ", after a program" : "");
      const {entries, notes} = await read(blobOf(Buffer.concat([prefix, bytes])));
      expect(notes, what).toEqual([]);
      expect(Object.keys(entries).sort(), what).toEqual(Object.keys(FILES).map((rel) => "pack.zip/" + rel).sort());
      for (const [rel, data] of Object.entries(FILES)) {
        expect(Buffer.compare(await bytesRead(entries["pack.zip/" + rel]), data), what + ": " + rel).toBe(0);
      }
    }
  }
});

// "café" and a number: in UTF-8, and in code page 437 (é is 0x82).
const cafeUtf8 = (n) => Buffer.from("caf\u00e9 " + n + ".b", "utf8");
const cafe437 = (n) => Buffer.concat([Buffer.from([0x63, 0x61, 0x66, 0x82]), Buffer.from(" " + n + ".b")]);
const DOS = 0;
const UNIX = 3;

// Entries as a zip holds them, and the paths the page gives them.
const NAMES = [
  ["UTF-8 by its flag", {name: "\u65e5\u672c/a.b", flags: 0x800, madeOn: DOS}, "pack.zip/\u65e5\u672c/a.b"],
  ["code page 437 without the flag", {name: cafe437(1), madeOn: DOS}, "pack.zip/caf\u00e9 1.b"],
  ["code page 437 without the flag, from Unix where it is no UTF-8", {name: cafe437(2), madeOn: UNIX}, "pack.zip/caf\u00e9 2.b"],
  ["UTF-8 without the flag from Unix (Info-ZIP's zip)", {name: cafeUtf8(3), madeOn: UNIX}, "pack.zip/caf\u00e9 3.b"],
  ["UTF-8 without the flag from MS-DOS: code page 437", {name: cafeUtf8(4), madeOn: DOS}, "pack.zip/caf\u251c\u2310 4.b"],
  ["Info-ZIP's Unicode path field", {name: "cafe?.b", madeOn: DOS, extra: z.unicodePathField("caf\u00e9 u.b", Buffer.from("cafe?.b"))},
   "pack.zip/caf\u00e9 u.b"],
  ["a Unicode path field for another name, not taken", {name: "cafe?.b", madeOn: DOS, extra: z.unicodePathField("x.b", Buffer.from("y.b"))},
   "pack.zip/cafe?.b"],
  ["a name that leads out", {name: "../../evil.b"}, "pack.zip/evil.b"],
  ["an absolute name", {name: "/etc/abs.b"}, "pack.zip/etc/abs.b"],
  ["a .. inside", {name: "a/./b/../c.b"}, "pack.zip/a/b/c.b"],
  ["a name given twice", {name: "twice.b"}, "pack.zip/twice.b"],
  ["the second of them", {name: "twice.b"}, "pack.zip/twice (2).b"],
  ["a folder", {name: "folder/", mode: 0o40755}, null],
  ["a link", {name: "link.b", mode: 0o120777}, null],
  ["a folder named ..", {name: "../"}, null],
];

test("names: UTF-8 by the flag or Info-ZIP's field, code page 437 as the format has it, UTF-8 from Unix; kept inside the archive, each once", async () => {
  const zip = z.craftZip(NAMES.map(([, entry], index) => ({...entry, data: Buffer.from("entry " + index)})));
  const {entries, notes} = await read(blobOf(zip));
  const paths = Object.keys(entries);
  expect(paths).toEqual(NAMES.filter(([, , listed]) => listed).map(([, , listed]) => listed));
  for (const [what, , listed] of NAMES) {
    if (!listed) continue;
    const index = NAMES.findIndex((row) => row[0] === what);
    expect((await bytesRead(entries[listed])).toString(), what).toBe("entry " + index);
  }
  expect(notes).toEqual([
    "Names in pack.zip with .. or a / first are kept inside it: ../../evil.b as pack.zip/evil.b; /etc/abs.b as pack.zip/etc/abs.b; " +
    "a/./b/../c.b as pack.zip/a/b/c.b.",
    "Names that pack.zip holds twice are numbered: twice.b as pack.zip/twice (2).b.",
    "pack.zip holds 1 link, which the page does not run.",
  ]);
});

const zeros = Buffer.alloc(4 << 20);
const FIVE_GIB = 5 * 1024 ** 3;

function zip64Size(size) {
  const data = Buffer.alloc(8);
  data.writeBigUInt64LE(BigInt(size));
  return Buffer.concat([Buffer.from([1, 0, 8, 0]), data]);
}

// Entries refused before any byte of theirs is read: the sentence of
// their note, a good entry beside them run.
const REFUSED = [
  ["a zip bomb: 4 MiB of zeros deflated", {name: "bomb.b", data: zeros, method: 8},
   /^pack\.zip\/bomb\.b \(it would take 4,194,304 bytes \(4\.0 MiB\) from [\d,]+ bytes \(\d\.\d KiB\) in the archive, over 1,000 times as many: a zip bomb\?\)$/],
  ["an entry of 5 GiB", {name: "huge.b", data: Buffer.from("x"), extra: zip64Size(FIVE_GIB), central: {size: 0xFFFFFFFF}},
   "pack.zip/huge.b (it would take 5,368,709,120 bytes (5.0 GiB), more than this page can hold)"],
  ["encrypted", {name: "secret.b", data: Buffer.from("x"), flags: 1}, "pack.zip/secret.b (it is encrypted)"],
  ["another method", {name: "bzip2.b", data: Buffer.from("x"), central: {method: 12}},
   "pack.zip/bzip2.b (it is compressed by method 12, which the page can't undo (it inflates deflated and stored entries))"],
  ["a stored entry whose sizes differ", {name: "sizes.b", data: Buffer.from("xyz"), central: {packed: 2}},
   "pack.zip/sizes.b (its two sizes differ, as a stored entry's can't: a damaged archive?)"],
  ["bytes past the end", {name: "past.b", data: Buffer.from("x"), central: {offset: 1 << 20}},
   "pack.zip/past.b (its bytes would lie past the archive's end: is it cut short?)"],
  ["bytes inside another's", {name: "again.b", sameDataAs: 0},
   "pack.zip/again.b (its bytes lie inside those of good.b: a damaged archive, or a zip bomb?)"],
];

test("refused with their names and sizes, the rest read: a zip bomb, an entry too large, encrypted, another method, damaged", async () => {
  for (const [what, entry, sentence] of REFUSED) {
    const zip = z.craftZip([{name: "good.b", data: Buffer.from("good")}, entry]);
    const {entries, notes} = await read(blobOf(zip));
    expect(Object.keys(entries), what).toEqual(["pack.zip/good.b"]);
    expect((await bytesRead(entries["pack.zip/good.b"])).toString(), what).toBe("good");
    expect(notes.length, what).toBe(1);
    const [, listed] = notes[0].match(/^Not run from pack\.zip: (.*)\.$/);
    if (typeof sentence === "string") expect(listed, what).toBe(sentence);
    else expect(listed, what).toMatch(sentence);
  }
  // A bomb the filter leaves out is not tried, so not refused.
  const zip = z.craftZip([{name: "bomb.txt", data: zeros, method: 8}]);
  expect(await read(blobOf(zip), "pack.zip", (p) => p.endsWith(".b"))).toEqual({entries: {}, leftOut: 1, notes: []});
});

// Archives that can't be read whole: what is said, and the entries before
// the damage still given.
const good = z.craftZip([{name: "one.b", data: Buffer.from("one")}, {name: "two.b", data: Buffer.from("two")}]);
const directoryAt = good.indexOf(Buffer.from([0x50, 0x4b, 1, 2]));
const secondRecord = good.indexOf(Buffer.from([0x50, 0x4b, 1, 2]), directoryAt + 4);
const endAt = good.indexOf(Buffer.from([0x50, 0x4b, 5, 6]));

function patched(bytes, at, value) {
  const copy = Buffer.from(bytes);
  copy.writeUInt32LE(value, at);
  return copy;
}

const DAMAGED = [
  ["empty", Buffer.alloc(0), "it is empty", []],
  ["text", Buffer.from("These are the game's scripts.\n"),
   "the list of what it holds, at a zip's end, is not there (is it cut short, or no zip?)", []],
  ["cut short", good.subarray(0, good.length - 10),
   "the list of what it holds, at a zip's end, is not there (is it cut short, or no zip?)", []],
  ["its second record damaged", patched(good, secondRecord, 0x12345678), "entry 2 of its list is damaged", ["one.b"]],
  ["a count that differs", patched(good, endAt + 8, 3 | 3 << 16), "its list holds 2 entries where its end says 3",
   ["one.b", "two.b"]],
  ["a list larger than the file before its end", patched(good, endAt + 12, 1 << 20),
   "its list of entries would begin before the file does (is it cut short?)", []],
  ["a list that ends inside an entry", patched(good, secondRecord + 28, 1000), "its list of entries ends inside entry 2",
   ["one.b"]],
];

test("a damaged archive said in plain words, with the files before the damage read", async () => {
  for (const [what, bytes, said, before] of DAMAGED) {
    const {entries, notes} = await read(blobOf(bytes));
    expect(Object.keys(entries), what).toEqual(before.map((name) => "pack.zip/" + name));
    const run = before.length ? " The " + (before.length === 1 ? "1 file" : before.length + " files") + " before that are run." : "";
    expect(notes, what).toEqual(["pack.zip can't be read as a zip: " + said + "." + run]);
  }
});

// Entries whose bytes can't be given whole: what reading them says.
const text = Buffer.from("the bytes of a script ".repeat(100));
const deflated = zlib.deflateRawSync(text);
const UNREAD = [
  ["a CRC-32 that differs", {data: text, central: {crc: 1}},
   "its bytes are not the ones the archive lists (their CRC-32 differs): a damaged archive?"],
  ["damaged compressed bytes: a block of no type", {data: text, method: 8, spoil: (bytes, at) => bytes.fill(0xFF, at, at + 1)},
   "its compressed bytes are damaged (invalid block type)"],
  ["more than listed", {data: text, method: 8, central: {size: 100}},
   "it holds more than the 100 bytes the archive lists (a damaged archive, or a zip bomb?)"],
  ["fewer than listed", {data: text, method: 8, central: {size: text.length + 5}},
   "it holds 2,200 bytes where the archive lists 2,205 (a damaged archive?)"],
  ["compressed bytes cut short", {data: text, method: 8, central: {packed: deflated.length - 8}},
   "its compressed bytes are damaged (unexpected EOF)"],
  ["its header not where listed", {data: text, central: {offset: 1}},
   "its header is not where the archive's list says (a damaged archive?)"],
];

test("an entry whose bytes are damaged: reading it says so in plain words, naming it and its archive", async () => {
  for (const [what, entry, said] of UNREAD) {
    let zip = z.craftZip([{name: "in/a.b", ...entry}]);
    if (entry.spoil) zip = entry.spoil(Buffer.from(zip), 30 + "in/a.b".length);
    const {entries} = await read(blobOf(zip), "data/pack.zip");
    const failure = await readFailure(entries["data/pack.zip/in/a.b"]);
    expect(failure, what).toBe("in/a.b in data/pack.zip can't be read: " + said + (said.endsWith("?") ? "" : "."));
  }
});

// A Blob that notes each slice of it read: the bytes of each.
function counted(blob) {
  const slices = [];
  return {slices, file: {size: blob.size, slice: (start, end) => {
    slices.push(end - start);
    return blob.slice(start, end);
  }}};
}

test("66,000 entries: every one listed, the list read a bounded slice at a time", async ({}, info) => {
  test.setTimeout(300000);
  const file = info.outputPath("many.zip");
  fs.mkdirSync(path.dirname(file), {recursive: true});
  require("child_process").execFileSync("python3", ["-c", `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(66000):
        z.writestr("d%02d/%05d.b" % (i // 1000, i), "entry %d" % i)
`, file]);
  const {slices, file: blob} = counted(await fs.openAsBlob(file));
  const {entries, notes} = await read(blob);
  expect(notes).toEqual([]);
  const paths = Object.keys(entries);
  expect(paths.length).toBe(66000);
  expect(paths[65999]).toBe("pack.zip/d65/65999.b");
  expect((await bytesRead(entries["pack.zip/d65/65999.b"])).toString()).toBe("entry 65999");
  const zipBytes = fs.readFileSync(file);
  const directory = zipBytes.readUInt32LE(zipBytes.lastIndexOf(Buffer.from([0x50, 0x4b, 5, 6])) + 12);
  expect(slices.length).toBeGreaterThanOrEqual(directory / archive.BYTES_PER_SLICE);
  expect(Math.max(...slices)).toBeLessThanOrEqual(archive.BYTES_PER_SLICE);
});
