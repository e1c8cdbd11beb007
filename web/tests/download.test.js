// Downloads the browser refuses: the page says so, with what to try, and
// offers the run's zip in parts it can make.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");
const h = require("./helpers");

// Before the page loads: a Blob of more than window.blobLimit bytes can't
// be made, as when a browser has no room for it, nor any Blob once the page
// has started window.refusedAfter downloads (a link clicked).
async function limitBlobs(page) {
  await page.addInitScript(() => {
    window.blobLimit = Infinity;
    window.refusedAfter = Infinity;
    window.downloadsStarted = 0;
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      if (this.download) window.downloadsStarted++;
      return click.call(this);
    };
    const RealBlob = window.Blob;
    window.Blob = class extends RealBlob {
      constructor(parts = [], options) {
        const size = parts.reduce((sum, part) => sum + (part.byteLength ?? part.size ?? String(part).length), 0);
        if (size > window.blobLimit || window.downloadsStarted >= window.refusedAfter) {
          throw new RangeError("Array buffer allocation failed");
        }
        super(parts, options);
      }
    };
  });
}

test("a zip the browser won't make: said, and one button downloads its parts in turn, which hold every file", async ({page}, info) => {
  const top = info.outputPath("pick");
  const scripts = [];
  for (let i = 0; i < 8; ++i) scripts.push(h.makeScript(path.join(top, "data", "s" + i + ".b"), 0.05, 300, i + 1));
  await limitBlobs(page);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
  const outputs = {};
  for (const script of scripts) {
    const rel = path.relative(top, script);
    const linux = h.linuxOutputs(top, rel);
    outputs[rel + "s"] = linux[rel + "s"];
    outputs[rel + "t"] = linux[rel + "t"];
  }
  const total = Object.values(outputs).reduce((sum, bytes) => sum + bytes.length, 0);
  await page.evaluate((limit) => { window.blobLimit = limit; }, Math.floor(total * 0.7));

  const downloads = [];
  page.on("download", (download) => downloads.push(download));
  await page.getByRole("button", {name: "Download all (.zip)"}).click();
  const trouble = page.getByRole("alert");
  await expect(trouble).toContainText(/^The browser would not make the download of data\.zip \([\d.]+ [KM]iB\): RangeError: Array buffer allocation failed\. /);
  await expect(trouble).toContainText("try the page in a normal window");
  await expect(trouble).toContainText(/Or download it in \d+ smaller zips, one after another, which together hold every file/);
  await expect(page.locator("#status")).toHaveText(/^Not downloaded: the browser refused data\.zip \([\d.]+ [KM]iB\)\. It can be downloaded in \d+ parts, with the button under the run bar\.$/);
  const count = Number((await page.locator("#status").textContent()).match(/in (\d+) parts/)[1]);
  expect(count).toBeGreaterThan(1);
  // One button for them all; the browser refuses the third part, then takes the rest.
  const button = trouble.getByRole("button", {name: "Download the " + count + " parts"});
  await expect(trouble.getByRole("button")).toHaveCount(1);
  expect(downloads).toEqual([]);
  expect(await h.axeSerious(page)).toEqual([]);
  await page.evaluate(() => { window.refusedAfter = 2; });
  await button.click();
  const resume = trouble.getByRole("button", {name: count === 3 ? "Download part 3" : "Download parts 3 to " + count});
  await expect(resume).toBeEnabled();
  // The focus where the action was (Firefox's window may have lost its own
  // to the downloads: the page's focus is what is asked).
  expect(await resume.evaluate((button) => button === document.activeElement)).toBe(true);
  await expect(trouble).toContainText(new RegExp("Part 3 of " + count + " \\(data-3-of-" + count + "\\.zip\\) was not made: " +
    "RangeError: Array buffer allocation failed\\. Parts 1 and 2 were handed to the browser\\. The button downloads the rest\\."));
  await expect(page.locator("#status")).toHaveText(/^Part 3 of \d+ .* The button downloads the rest\.$/);
  expect(downloads.length).toBe(2);
  await page.evaluate(() => { window.refusedAfter = Infinity; });
  await resume.click();
  await expect(page.locator("#status")).toHaveText("All " + count + " parts of data.zip were handed to the browser.");
  await expect(trouble).toContainText("All " + count + " parts of data.zip were handed to the browser.");
  expect(await page.getByRole("button", {name: "Download all (.zip)"}).evaluate((button) => button === document.activeElement)).toBe(true);
  expect(downloads.map((download) => download.suggestedFilename()))
    .toEqual(Array.from({length: count}, (_, i) => "data-" + (i + 1) + "-of-" + count + ".zip"));
  const unzipped = {};
  for (let i = 0; i < count; ++i) {
    const file = info.outputPath("part" + i + ".zip");
    await downloads[i].saveAs(file);
    Object.assign(unzipped, h.unzipFile(file));
  }
  expect(Object.keys(unzipped).sort()).toEqual(Object.keys(outputs).sort());
  for (const [name, bytes] of Object.entries(outputs)) {
    expect(Buffer.compare(Buffer.from(unzipped[name]), bytes), name).toBe(0);
  }

  // An output the browser won't make either: said, with the one thing to try.
  await page.evaluate(() => { window.blobLimit = 1000; });
  await page.getByRole("button", {name: /^Download s\d\.bs$/}).click();
  await expect(trouble).toContainText(/^The browser would not make the download of s\d\.bs \(/);
  await expect(trouble).toContainText("try the page in a normal window.");
  await expect(trouble.getByRole("button")).toHaveCount(0);
});

// Before the page loads: each Blob made is noted ({size, ofBlobs}), and
// while window.holding is set, the page's read of a Blob's last byte (the
// read that waits for a slice of a download to be whole) waits until the
// test calls one of window.heldReads.
async function watchBlobs(page) {
  await page.addInitScript(() => {
    window.blobsMade = [];
    window.heldReads = [];
    window.holding = true;
    const RealBlob = window.Blob;
    window.Blob = class extends RealBlob {
      constructor(parts = [], options) {
        super(parts, options);
        window.blobsMade.push({size: this.size, ofBlobs: parts.length > 0 && parts.every((part) => part instanceof RealBlob)});
      }
    };
    // From the window.refusedRead-th read of a slice's last byte on, each
    // fails as Chromium's private window fails a Blob it refused.
    window.slicesRead = 0;
    window.refusedRead = Infinity;
    const read = RealBlob.prototype.arrayBuffer;
    RealBlob.prototype.arrayBuffer = function () {
      if (this.size === 1 && ++window.slicesRead >= window.refusedRead) {
        return Promise.reject(new DOMException("The requested file could not be read.", "NotReadableError"));
      }
      if (this.size !== 1 || !window.holding) return read.call(this);
      return new Promise((resolve) => window.heldReads.push(() => resolve(read.call(this))));
    };
  });
}

// 3 scripts whose sources are about 75 MiB each: the zip is made in
// slices of 64 MiB, each taken by the browser before the next is made,
// and the download is a Blob of the slices: no Blob of the outputs' bytes
// passes a slice.
test("Download all: progress while the zip is made, the button busy, Cancel; no copy of more than a slice at once; refused halfway, said, its parts in turn", async ({page}, info) => {
  const top = info.outputPath("pick");
  const scripts = [];
  for (let i = 0; i < 3; ++i) scripts.push(h.makeScript(path.join(top, "data", "s" + i + ".b"), 24, 300, i + 1));
  await watchBlobs(page);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  const downloadAll = page.getByRole("button", {name: "Download all (.zip)"});
  await expect(downloadAll).toBeEnabled();
  const info0 = await page.locator("#zip-info").textContent();
  const downloads = [];
  page.on("download", (download) => downloads.push(download));

  await downloadAll.click();
  await expect.poll(() => page.evaluate(() => window.heldReads.length)).toBe(1);
  await page.evaluate(() => window.heldReads.shift()());
  const progress = page.getByRole("progressbar", {name: "The zip made so far"});
  await expect(progress).toBeVisible();
  await expect(page.locator("#zip-info")).toHaveText(/^making the zip: \d+% \([\d.]+ MiB of [\d.]+ MiB\)$/);
  await expect(downloadAll).toBeDisabled();
  await expect(downloadAll).toHaveAttribute("aria-busy", "true");
  const cancel = page.getByRole("button", {name: "Cancel the zip"});
  await expect(cancel).toBeFocused();
  await expect(page.locator("#status")).toHaveText(/^Making the zip of [\d.]+ MiB\.$/);
  expect(await h.axeSerious(page)).toEqual([]);
  await page.keyboard.press("Enter");
  await expect(page.locator("#status")).toHaveText("The zip was not made: cancelled.");
  await expect(downloadAll).toBeEnabled();
  await expect(downloadAll).toBeFocused();
  await expect(progress).toBeHidden();
  await expect(cancel).toBeHidden();
  await expect(page.locator("#zip-info")).toHaveText(info0);
  expect(downloads).toEqual([]);

  await page.evaluate(() => {
    window.holding = false;
    window.heldReads.forEach((release) => release());
    window.blobsMade = [];
  });
  const downloading = page.waitForEvent("download");
  await downloadAll.click();
  const file = info.outputPath("data.zip");
  await (await downloading).saveAs(file);
  await expect(page.locator("#status")).toHaveText("The zip is made and handed to the browser.");
  const made = await page.evaluate(() => window.blobsMade);
  const slices = made.filter((blob) => !blob.ofBlobs);
  expect(Math.max(...slices.map((blob) => blob.size))).toBeLessThanOrEqual(64 * 1048576);
  expect(made.filter((blob) => blob.ofBlobs).map((blob) => blob.size)).toEqual([fs.statSync(file).size]);
  expect(slices.length).toBeGreaterThan(3);
  const linux = {};
  for (const script of scripts) {
    const rel = path.relative(top, script);
    Object.assign(linux, h.linuxOutputs(top, rel));
  }
  const unzipped = h.unzipFile(file);
  for (const script of scripts) {
    const rel = path.relative(top, script);
    for (const name of [rel + "s", rel + "t"]) expect(Buffer.compare(Buffer.from(unzipped[name]), linux[name]), name).toBe(0);
  }

  // The browser refuses the zip as it is made, as a private window does
  // (the read of its third slice fails): the progress goes, the status
  // line says what happened, and one button downloads its parts in turn.
  await page.evaluate(() => { window.refusedRead = window.slicesRead + 3; });
  await downloadAll.click();
  await expect(page.locator("#status")).toHaveText(/^Not downloaded: the browser refused data\.zip \([\d.]+ MiB\)\. It can be downloaded in \d+ parts, with the button under the run bar\.$/);
  await expect(page.getByRole("alert")).toContainText(/^The browser would not make the download of data\.zip \([\d.]+ MiB\): NotReadableError/);
  await expect(progress).toBeHidden();
  await expect(cancel).toBeHidden();
  await expect(page.locator("#zip-info")).toHaveText(info0);
  await expect(downloadAll).toBeEnabled();
  const count = Number((await page.locator("#status").textContent()).match(/in (\d+) parts/)[1]);
  await page.evaluate(() => { window.refusedRead = Infinity; });
  const parts = [];
  page.on("download", (download) => parts.push(download));
  await page.getByRole("alert").getByRole("button", {name: "Download the " + count + " parts"}).click();
  await expect(page.locator("#status")).toHaveText("All " + count + " parts of data.zip were handed to the browser.");
  const fromParts = {};
  for (let i = 0; i < count; ++i) {
    const part = info.outputPath("part" + i + ".zip");
    await parts[i].saveAs(part);
    Object.assign(fromParts, h.unzipFile(part));
  }
  expect(Object.keys(fromParts).sort()).toEqual(Object.keys(unzipped).sort());
  for (const [name, bytes] of Object.entries(fromParts)) expect(Buffer.compare(Buffer.from(bytes), linux[name]), name).toBe(0);
});

// Chromium refuses a Blob of about a GB in a private window (a Playwright
// context is one): reading it fails, and a link to it starts a download
// that fails at once as "canceled". Where the browser holds it, the
// download must go through; where not, the page must say so.
test("a download the browser can't hold is said on the page, never dropped in silence", async ({page}, info) => {
  // 32,767 open braces, then line breaks: each line holds 32,767 tabs,
  // 2.2 GB from a script of 100 KB.
  const KEY = [0xAA, 0xBB, 0xCC, 0xDD];
  const code = Buffer.concat([Buffer.alloc(32767, 0x05), Buffer.alloc(67000, h.NEWLINE)]);
  const script = info.outputPath("deep.b");
  fs.writeFileSync(script, h.scriptBytes(code, [[KEY, "x"]]));
  await h.runFiles(page, script);
  await expect(page.locator("#progress-text")).toHaveText("done");
  const downloads = [];
  page.on("download", (download) => downloads.push(download));
  await page.getByRole("button", {name: "Download deep.bs"}).click();
  const trouble = page.getByRole("alert");
  await expect.poll(async () => downloads.length > 0 || await trouble.isVisible(), {timeout: 120000}).toBe(true);
  if (downloads.length) {
    info.annotations.push({type: "download", description: "taken by the browser"});
    expect(await downloads[0].failure()).toBeNull();
  } else {
    info.annotations.push({type: "download", description: "refused, and said on the page"});
    await expect(trouble).toContainText(/^The browser would not make the download of deep\.bs \([\d,.]+ MiB\): NotReadableError/);
    await expect(trouble).toContainText("try the page in a normal window.");
    expect(downloads).toEqual([]);
  }
});
