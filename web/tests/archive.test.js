// Zips given to the page as a user gives them: picked (several at once),
// in a picked folder, dropped. Each script inside runs under the archive's
// path and its path inside, and its outputs are the Linux build's for a
// folder of that name; what is not run is said with its name and size; a
// damaged archive or entry is said in plain words and the rest runs. The
// reading of a zip's list is counted: bytes a slice, entries a turn.
const {test, expect} = require("@playwright/test");
const {execFileSync} = require("child_process");
const fs = require("fs");
const path = require("path");
const h = require("./helpers");
const z = require("./archives");

test.skip(z.missing().length > 0, "missing: " + z.missing().join(", "));

const {BYTES_PER_SLICE, ENTRIES_PER_SLICE} = h.pageModule("files/archive.js");

// The folder each zip is made of: scripts in folders, a name beyond
// ASCII, a file that is no script, one the filter leaves out.
function makeSource(src) {
  h.makeScript(path.join(src, "ai/boss/a.b"), 0.01, 120, 1);
  h.makeScript(path.join(src, "donn\u00e9es/caf\u00e9.b"), 0.02, 150, 2);
  h.writeFile(src, "broken.b", Buffer.from("not a script\n"));
  h.writeFile(src, "readme.txt", Buffer.from("These are the game's scripts.\n"));
  return ["ai/boss/a.b", "broken.b", "donn\u00e9es/caf\u00e9.b"];
}

// The run's zip, downloaded: each output under its path, the Linux
// build's for the same path run in `top` (where a folder stands for each
// archive, holding what it holds).
async function checkOutputs(page, info, top, paths) {
  await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
  const downloading = page.waitForEvent("download");
  await page.getByRole("button", {name: "Download all (.zip)"}).click();
  const file = info.outputPath("run.zip");
  await (await downloading).saveAs(file);
  const entries = h.unzipFile(file);
  const expected = {};
  for (const rel of paths) {
    const outputs = h.linuxOutputs(top, rel);
    for (const suffix of ["s", "t"]) if (outputs[rel + suffix]) expected[rel + suffix] = outputs[rel + suffix];
  }
  expect(Object.keys(entries).sort()).toEqual(Object.keys(expected).sort());
  for (const [name, bytes] of Object.entries(expected)) {
    expect(Buffer.compare(Buffer.from(entries[name]), bytes), name).toBe(0);
  }
}

test("zips made by zip, zipfile (stored and deflated), 7z and bsdtar, picked at once: each script run under its archive's path", async ({page}, info) => {
  const src = info.outputPath("src");
  const scripts = makeSource(src);
  const top = info.outputPath("linux");
  const zips = [];
  const paths = [];
  for (const maker of Object.keys(z.MAKERS)) {
    zips.push(z.makeZip(maker, src, info.outputPath("zips/" + maker + ".zip")));
    fs.cpSync(src, path.join(top, maker + ".zip"), {recursive: true});
    for (const rel of scripts) paths.push(maker + ".zip/" + rel);
  }
  await h.openPage(page);
  await h.pick(page, "Choose scripts", zips);
  await h.waitForRunEnd(page);
  paths.sort();
  await expect(page.locator("#file-list .path")).toHaveText(paths);
  await expect(page.locator("#file-list .item.done")).toHaveCount(2 * zips.length);
  await expect(page.locator("#left-out")).toHaveText(zips.length + " files left out by the filter.");
  for (const maker of Object.keys(z.MAKERS)) {
    const broken = page.locator("#file-list .item").filter({hasText: maker + ".zip/broken.b"});
    await expect(broken.locator(".state")).toHaveText("error");
    await expect(broken.locator(".errors")).toContainText("probably not a compiled Vorn script");
  }
  await page.locator("#file-list .path", {hasText: "7z.zip/ai/boss/a.b"}).click();
  await expect(page.locator("#source-name")).toHaveText("7z.zip/ai/boss/a.bs");
  await checkOutputs(page, info, top, paths);
});

test("a folder that holds a zip, and a zip dropped: its scripts run under the archive's path from the folder", async ({page}, info) => {
  const src = info.outputPath("src");
  const scripts = makeSource(src);
  const top = info.outputPath("pick");
  z.makeZip("zipfile-deflated", src, path.join(top, "data/sub/pack.zip"));
  h.makeScript(path.join(top, "data/loose.b"), 0.01, 100, 9);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .path")).toHaveText(["data/loose.b"].concat(scripts.map((rel) => "data/sub/pack.zip/" + rel)));
  await expect(page.locator("#left-out")).toHaveText("1 file left out by the filter.");

  await h.dropFiles(page, {"pack.zip": fs.readFileSync(path.join(top, "data/sub/pack.zip"))});
  await page.getByRole("dialog").getByRole("button", {name: "Start a new run"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .path")).toHaveText(scripts.map((rel) => "pack.zip/" + rel));
  await expect(page.locator("#file-list .item.done")).toHaveCount(2);
  const linux = info.outputPath("linux");
  fs.cpSync(src, path.join(linux, "pack.zip"), {recursive: true});
  await checkOutputs(page, info, linux, scripts.map((rel) => "pack.zip/" + rel));
});

// A zip of Python's zipfile with the entries given: [name, bytes], each
// deflated.
function pythonZip(file, entries) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  execFileSync("python3", ["-c", `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in json.loads(sys.stdin.read()):
        z.writestr(zipfile.ZipInfo(name), base64.b64decode(data), zipfile.ZIP_DEFLATED)
`, file], {input: JSON.stringify(entries.map(([name, bytes]) => [name, bytes.toString("base64")]))});
  return file;
}

test("names that lead out kept inside, a zip bomb refused, a damaged entry and a damaged archive said in plain words; the rest run", async ({page}, info) => {
  const script = (seed) => fs.readFileSync(h.makeScript(info.outputPath("scripts/" + seed + ".b"), 0.01, 100, seed));
  const dir = info.outputPath("zips");
  const zips = [
    pythonZip(path.join(dir, "out.zip"), [["../../evil.b", script(1)], ["/abs/x.b", script(2)]]),
    pythonZip(path.join(dir, "bomb.zip"), [["bomb.b", Buffer.alloc(20 << 20)], ["good.b", script(3)]]),
    path.join(dir, "cut.zip"),
    path.join(dir, "crc.zip"),
  ];
  const whole = fs.readFileSync(pythonZip(path.join(dir, "whole.zip"), [["a.b", script(4)]]));
  fs.writeFileSync(zips[2], whole.subarray(0, whole.length - 30));
  const spoiled = z.craftZip([{name: "bad.b", data: script(5)}, {name: "fine.b", data: script(6)}]);
  spoiled[30 + "bad.b".length + 100] ^= 0xFF;
  fs.writeFileSync(zips[3], spoiled);

  await h.openPage(page);
  await h.pick(page, "Choose scripts", zips);
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .path")).toHaveText(["bomb.zip/good.b", "crc.zip/bad.b", "crc.zip/fine.b",
                                                               "out.zip/abs/x.b", "out.zip/evil.b"]);
  const notes = await page.locator("#left-out").textContent();
  const bombSize = execFileSync("python3", ["-c", "import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).getinfo('bomb.b').compress_size)",
                                            zips[1]]).toString().trim();
  for (const note of [
    "Not run from bomb.zip: bomb.zip/bomb.b (it would take 20,971,520 bytes (20.0 MiB) from " +
      Number(bombSize).toLocaleString("en") + " bytes (" + (bombSize / 1024).toFixed(1) + " KiB) in the archive, over 1,000 times as many: a zip bomb?).",
    "cut.zip can't be read as a zip: the list of what it holds, at a zip's end, is not there (is it cut short, or no zip?).",
    "Names in out.zip with .. or a / first are kept inside it: ../../evil.b as out.zip/evil.b; /abs/x.b as out.zip/abs/x.b.",
  ]) expect(notes).toContain(note);
  await expect(page.locator("#file-list .item.done")).toHaveCount(4);
  const bad = page.locator("#file-list .item").filter({hasText: "crc.zip/bad.b"});
  await expect(bad.locator(".state")).toHaveText("error");
  const unread = ["-> ERROR:\tCan't read file crc.zip/bad.b!", "-> ERROR:\tOpenFileDe failed!"];
  await expect(bad.locator(".errors .error")).toHaveText(unread.concat(unread));
  await expect(bad.locator(".errors .explained")).toHaveText([
    "bad.b in crc.zip can't be read: its bytes are not the ones the archive lists (their CRC-32 differs): a damaged archive?"]);
  expect(await h.axeSerious(page)).toEqual([]);
});

// Before the page loads: a ticker that marks the turns of the page's
// thread, and for each turn the names decoded (each entry of a zip's list
// has one) and the bytes of each slice of a file taken.
async function countReading(page) {
  await page.addInitScript(() => {
    const work = window.work = {counts: 0, most: 0, slices: [], ticking: false};
    const ticker = new MessageChannel();
    ticker.port1.onmessage = () => {
      work.counts = 0;
      if (work.ticking) ticker.port2.postMessage(0);
    };
    work.start = () => {
      work.ticking = true;
      ticker.port2.postMessage(0);
    };
    const decode = TextDecoder.prototype.decode;
    TextDecoder.prototype.decode = function (...args) {
      work.most = Math.max(work.most, ++work.counts);
      return decode.apply(this, args);
    };
    const slice = Blob.prototype.slice;
    Blob.prototype.slice = function (start, end, ...rest) {
      if (this instanceof File) work.slices.push((end === undefined ? this.size : end) - (start || 0));
      return slice.call(this, start, end, ...rest);
    };
  });
}

test("a zip of 66,000 entries: its list read a slice at a time, the filter applied, the scripts past the 65,535th run", async ({page}, info) => {
  const file = info.outputPath("many.zip");
  fs.mkdirSync(path.dirname(file), {recursive: true});
  const first = h.makeScript(info.outputPath("first.b"), 0.01, 100, 1);
  const last = h.makeScript(info.outputPath("last.b"), 0.01, 100, 2);
  execFileSync("python3", ["-c", `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.write(sys.argv[2], "first.b")
    for i in range(65998):
        z.writestr("d%02d/%05d.txt" % (i // 1000, i), "entry %d" % i)
    z.write(sys.argv[3], "d65/last.b")
`, file, first, last]);
  await countReading(page);
  await h.openPage(page);
  await page.evaluate(() => window.work.start());
  await h.pick(page, "Choose scripts", file);
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .path")).toHaveText(["many.zip/d65/last.b", "many.zip/first.b"]);
  await expect(page.locator("#file-list .item.done")).toHaveCount(2);
  await expect(page.locator("#left-out")).toHaveText("65,998 files left out by the filter.");
  const work = await page.evaluate(() => {
    window.work.ticking = false;
    return {most: window.work.most, slices: window.work.slices};
  });
  const bytes = fs.readFileSync(file);
  const directory = bytes.readUInt32LE(bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 5, 6])) + 12);
  expect(work.slices.length).toBeGreaterThanOrEqual(directory / BYTES_PER_SLICE);
  expect(Math.max(...work.slices)).toBeLessThanOrEqual(BYTES_PER_SLICE);
  expect(work.most).toBeGreaterThan(0);
  expect(work.most).toBeLessThanOrEqual(ENTRIES_PER_SLICE);
});

// 4 GiB and 16 MiB of zeros stored in one entry, never written: the file
// has a hole there. The entry after it begins past 4 GiB, and so does
// the list: their offsets are in ZIP64 fields and records.
function writeSparseZip(file, scripts) {
  const {writeZip} = h.pageModule("output/zip.js");
  const {crc32} = h.pageModule("output/crc.js");
  const hugeSize = 4 * 1024 ** 3 + (16 << 20);
  const zeros = new Uint8Array(16 << 20);
  let hugeCrc = 0;
  for (let done = 0; done < hugeSize; done += zeros.length) hugeCrc = crc32(hugeCrc, zeros);
  const entry = (name, bytes) => ({name, crc: crc32(0, bytes), file: {chunks: [new Uint8Array(bytes)], size: bytes.length}});
  const entries = [entry("before.b", scripts[0]), {name: "huge.b", crc: hugeCrc, file: {chunks: [], size: hugeSize}},
                   entry("after.b", scripts[1])];
  const zip = writeZip(entries, Date.now());
  const fd = fs.openSync(file, "w");
  try {
    let at = 0;
    // The pieces: before.b's header and bytes, huge.b's header (its
    // bytes the hole after it), after.b's header and bytes, the list.
    zip.pieces.forEach((piece, index) => {
      fs.writeSync(fd, piece, 0, piece.length, at);
      at += piece.length + (index === 2 ? hugeSize : 0);
    });
    fs.ftruncateSync(fd, at);
  } finally {
    fs.closeSync(fd);
  }
  expect(fs.statSync(file).size).toBe(zip.size);
}

test("a zip of more than 4 GiB: the entry of 4 GiB refused with its name and size, the scripts before and after it run", async ({page}, info) => {
  test.setTimeout(300000);
  const top = info.outputPath("linux");
  const scripts = ["before.b", "after.b"].map((name, index) => fs.readFileSync(h.makeScript(path.join(top, "big.zip", name), 0.01, 100, index + 1)));
  const file = info.outputPath("zips/big.zip");
  fs.mkdirSync(path.dirname(file), {recursive: true});
  try {
    writeSparseZip(file, scripts);
    const listed = execFileSync("python3", ["-c", "import zipfile,sys; print([(i.filename, i.file_size) for i in zipfile.ZipFile(sys.argv[1]).infolist()])",
                                            file]).toString().trim();
    expect(listed).toBe("[('before.b', " + scripts[0].length + "), ('huge.b', 4311744512), ('after.b', " + scripts[1].length + ")]");
    await h.openPage(page);
    await h.pick(page, "Choose scripts", file);
    await h.waitForRunEnd(page);
    await expect(page.locator("#file-list .path")).toHaveText(["big.zip/after.b", "big.zip/before.b"]);
    await expect(page.locator("#file-list .item.done")).toHaveCount(2);
    await expect(page.locator("#left-out")).toHaveText(
      "Not run from big.zip: big.zip/huge.b (it would take 4,311,744,512 bytes (4.0 GiB), more than this page can hold).");
    await checkOutputs(page, info, top, ["big.zip/after.b", "big.zip/before.b"]);
  } finally {
    fs.rmSync(file, {force: true});
  }
});
