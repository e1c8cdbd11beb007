// Retry after fixing the file on disk: a file the browser gave a handle to
// (a drop in Chromium) is read again through it; a file given as a copy (a
// pick, or any file in Firefox) can't be, which the page says, offering to
// pick the failed files again.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");
const h = require("./helpers");

const BROKEN = Buffer.from("no script here");

// Chromium's own drop of files from the disk (paths, as a file manager
// gives them), over its DevTools protocol: the page's drop gets handles.
async function dropFromDisk(page, paths) {
  const session = await page.context().newCDPSession(page);
  const data = {items: [], files: paths, dragOperationsMask: 1};
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await session.send("Input.dispatchDragEvent", {type, x: 200, y: 200, data});
  }
  await session.detach();
}

// The source of the file on screen, as downloaded from its view.
async function shownSource(page, info, name) {
  const downloading = page.waitForEvent("download");
  await page.getByRole("button", {name: "Download " + name}).click();
  const file = info.outputPath("shown-" + name);
  await (await downloading).saveAs(file);
  return fs.readFileSync(file);
}

test("a dropped folder's file fixed on disk: Retry reads it again through its handle", async ({page}, info) => {
  h.skipIn(page, "firefox", "Firefox gives a dropped file no handle (File System Access API), and no drop from the disk can be made over its protocol");
  const top = info.outputPath("disk");
  h.writeFile(top, "data/a.b", h.hello);
  const broken = h.writeFile(top, "data/x.b", BROKEN);
  await h.openPage(page);
  await dropFromDisk(page, [path.join(top, "data")]);
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "error"]);
  fs.writeFileSync(broken, h.hello);
  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "done"]);
  await expect(page.locator("#pick-again-offer")).toBeHidden();
  await page.locator("#file-list .path", {hasText: "data/x.b"}).click();
  const linux = h.linuxOutputs(top, "data/x.b");
  expect(Buffer.compare(await shownSource(page, info, "x.bs"), linux["data/x.bs"])).toBe(0);
});

test("a picked file fixed on disk: Retry says the page has a copy, and picking it again reads the new one", async ({page}, info) => {
  const top = info.outputPath("disk");
  const good = h.writeFile(top, "a.b", h.hello);
  const broken = h.writeFile(top, "x.b", BROKEN);
  await h.openPage(page);
  await h.pick(page, "Choose scripts", [good, broken]);
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "error"]);
  // A second apart, so that the change shows in the file's time too.
  fs.writeFileSync(broken, h.hello);
  fs.utimesSync(broken, new Date(), new Date(Date.now() + 2000));
  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#pick-again-text")).toHaveText("This browser gave the page a copy of x.b as it was given: a " +
    "change made on disk since is not read. To read it as it is now, pick it again.");
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "error"]);
  expect(await h.wcagViolations(page)).toEqual([]);
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", {name: "Pick x.b again…"}).click();
  await (await chooser).setFiles(broken);
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "done"]);
  await expect(page.locator("#status")).toHaveText("Done: 2 files, 2 decompiled.");
  await expect(page.locator("#pick-again-offer")).toBeHidden();
  await page.locator("#file-list .path", {hasText: "x.b"}).click();
  const linux = h.linuxOutputs(top, "x.b");
  expect(Buffer.compare(await shownSource(page, info, "x.bs"), linux["x.bs"])).toBe(0);
});
