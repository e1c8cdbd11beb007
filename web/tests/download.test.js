// Downloads the browser refuses: the page says so, with what to try, and
// offers the run's zip in parts it can make.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");
const h = require("./helpers");

// Before the page loads: a Blob of more than window.blobLimit bytes can't
// be made, as when a browser has no room for it.
async function limitBlobs(page) {
  await page.addInitScript(() => {
    window.blobLimit = Infinity;
    const RealBlob = window.Blob;
    window.Blob = class extends RealBlob {
      constructor(parts = [], options) {
        const size = parts.reduce((sum, part) => sum + (part.byteLength ?? part.size ?? String(part).length), 0);
        if (size > window.blobLimit) throw new RangeError("Array buffer allocation failed");
        super(parts, options);
      }
    };
  });
}

test("a zip the browser won't make: said, with parts it will, which hold every file", async ({page}, info) => {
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
  await expect(trouble).toContainText("Or download it in smaller pieces, one at a time:");
  const parts = trouble.getByRole("button");
  expect(await parts.count()).toBeGreaterThan(1);
  expect(downloads).toEqual([]);
  expect(await h.axeSerious(page)).toEqual([]);

  const unzipped = {};
  for (let i = 0; i < await parts.count(); ++i) {
    const downloading = page.waitForEvent("download");
    await parts.nth(i).click();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe("data-" + (i + 1) + "-of-" + await parts.count() + ".zip");
    const file = info.outputPath("part" + i + ".zip");
    await download.saveAs(file);
    Object.assign(unzipped, h.unzipFile(file));
    await expect(trouble.getByRole("listitem").nth(i)).toContainText("handed to the browser.");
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
