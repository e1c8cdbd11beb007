// A folder of scripts as a user picks it: 50 generated scripts in nested
// folders, three files that are no script, one file the filter leaves out.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");
const h = require("./helpers");

const FOLDERS = ["ai", "ai/boss", "maps", "maps/town", "maps/town/inn"];
const NOT_SCRIPTS = {
  "data/readme.b": Buffer.from("These are the game's scripts.\n"),
  "data/maps/picture.b": Buffer.from("89504e470d0a1a0a0000000d49484452000000100000001008060000001ff3ff61", "hex"),
  "data/ai/empty.b": Buffer.alloc(0),
};

function makeFolder(top) {
  const scripts = [];
  for (let i = 0; i < 50; ++i) {
    const rel = path.join("data", FOLDERS[i % FOLDERS.length], "script" + i + ".b");
    h.makeScript(path.join(top, rel), [0.01, 0.05, 0.2][i % 3], 200 + 37 * i, i + 1);
    scripts.push(rel);
  }
  for (const [rel, bytes] of Object.entries(NOT_SCRIPTS)) fs.writeFileSync(path.join(top, rel), bytes);
  fs.writeFileSync(path.join(top, "data", "notes.txt"), "not tried\n");
  return scripts;
}

test("a folder: every file listed, errors shown, the zip equal to the Linux build's files", async ({page}, info) => {
  const top = info.outputPath("pick");
  const scripts = makeFolder(top);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);

  await expect(page.locator("#progress-text")).toHaveText("done, 53 / 53");
  await expect(page.locator("#left-out")).toHaveText("1 file left out by the filter.");
  const items = page.locator("#file-list .item");
  await expect(items).toHaveCount(53);
  for (const rel of Object.keys(NOT_SCRIPTS)) {
    const item = items.filter({hasText: rel});
    await expect(item.locator(".state")).toHaveText("error");
    await expect(item.locator(".errors")).toContainText("-> ERROR:\tBad key offset!");
    await expect(item.locator(".errors")).toContainText("probably not a compiled Vorn script");
  }
  await expect(page.locator("#file-list .item.done")).toHaveCount(50);
  // A file in the list opens in the views without running the tool again.
  await items.filter({hasText: "data/maps/town/script8.b"}).click();
  await expect(page.locator("#source-name")).toHaveText("data/maps/town/script8.bs");
  await expect(page.locator("#table-view .row .tx").first()).toHaveText("// data/maps/town/script8.bt");
  await expect(page.locator("#console-text")).toContainText("> rivoreriruru -d data/maps/town/script8.b");
  await page.screenshot({path: info.outputPath("many-files.png")});

  await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
  const downloading = page.waitForEvent("download");
  await page.getByRole("button", {name: "Download all (.zip)"}).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe("data.zip");
  const zipPath = info.outputPath("data.zip");
  await download.saveAs(zipPath);
  const entries = h.unzipFile(zipPath);

  const expected = {};
  for (const rel of scripts.concat(Object.keys(NOT_SCRIPTS))) {
    const outputs = h.linuxOutputs(top, rel);
    for (const suffix of ["s", "t"]) if (outputs[rel + suffix]) expected[rel + suffix] = outputs[rel + suffix];
  }
  expect(Object.keys(entries).sort()).toEqual(Object.keys(expected).sort());
  for (const [name, bytes] of Object.entries(expected)) {
    expect(Buffer.compare(Buffer.from(entries[name]), bytes), name).toBe(0);
  }
});

test("Cancel stops the run: what finished stays, the rest is marked", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 12; ++i) h.makeScript(path.join(top, "big", "s" + i + ".b"), 4, 20000, i + 1);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "big"));
  await expect(page.locator("#file-list .item.running").first()).toBeVisible();
  await page.getByRole("button", {name: "Cancel", exact: true}).click();
  await expect(page.locator("#progress-text")).toHaveText(/^cancelled, \d+ \/ 12$/);
  await expect(page.locator("#file-list .item.cancelled").first()).toBeVisible();
  await expect(page.locator("#file-list .item.running, #file-list .item.waiting")).toHaveCount(0);
  await expect(page.getByRole("button", {name: "Cancel", exact: true})).toBeHidden();
  // A new run after a cancelled one works as the first did.
  await h.pick(page, "Choose scripts", path.join(top, "big", "s0.b"), "Start a new run");
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done");
});

test("files dropped on the page are all tried, each by its name", async ({page}, info) => {
  await h.openPage(page);
  const dropped = await page.evaluateHandle((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], "one.b"));
    transfer.items.add(new File([new Uint8Array(bytes)], "two.b"));
    return transfer;
  }, [...h.hello]);
  await page.dispatchEvent("body", "drop", {dataTransfer: dropped});
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 2 / 2");
  await expect(page.locator("#file-list .path")).toHaveText(["one.b", "two.b"]);
  // Shown by a click: the file shown first is the one that finished first.
  for (const name of ["one", "two"]) {
    await page.locator("#file-list .path", {hasText: name + ".b"}).click();
    await expect(page.locator("#source-view .row .tx").first()).toHaveText("#include <" + name + ".bt>");
  }
});
