// A run that lasts: its outputs are kept in the browser's origin-private
// file system as they are made, a reload offers the run back with every
// output, its list and its search, and "Forget this run" leaves nothing.
// The page is served over HTTP: Chromium gives a page opened from a file
// no such storage (which the page says: see files.test.js).
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

let served = null;
test.beforeAll(async () => { served = await h.servePage(); });
test.afterAll(async () => { await served.close(); });

// What the page's origin holds in its private file system: every path.
async function keptPaths(page) {
  return page.evaluate(async () => {
    const paths = [];
    const walk = async (folder, prefix) => {
      for await (const [name, handle] of folder.entries()) {
        paths.push(prefix + name);
        if (handle.kind === "directory") await walk(handle, prefix + name + "/");
      }
    };
    await walk(await navigator.storage.getDirectory(), "");
    return paths.sort();
  });
}

async function keptWhole(page, files) {
  await expect(page.locator("#kept-text")).toContainText("Kept in this browser as it is made: " + files + ", ");
  await expect(page.locator("#kept-text")).not.toContainText("writing");
  // The limits as the browser gives them.
  const quota = await page.evaluate(async () => (await navigator.storage.estimate()).quota);
  const said = quota >= 1073741824 ? (quota / 1073741824).toFixed(1) + " GiB" : (quota / 1048576).toFixed(1) + " MiB";
  await expect(page.locator("#kept-text")).toContainText("The browser lets this page keep up to " + said + " (");
}

test("dropped, never clicked, reloaded: the run restored byte for byte, files added kept, and forgotten", async ({page}, info) => {
  const dir = path.dirname(h.writeFile(info.outputPath("linux"), "a.b", h.hello));
  h.writeFile(dir, "b.b", h.hello);
  const linux = {a: h.linuxOutputs(dir, "a.b"), b: h.linuxOutputs(dir, "b.b")};
  const bytes = linux.a["a.bs"].length + linux.a["a.bt"].length + linux.b["b.bs"].length + linux.b["b.bt"].length;
  await page.goto(served.url);
  await h.dropFiles(page, {"a.b": h.hello, "bad.b": Buffer.from("no script here")});
  await h.waitForRunEnd(page);
  await keptWhole(page, "2 files");
  const box = page.getByRole("searchbox", {name: "Search the sources and tables"});
  await box.fill("Main");
  await expect(page.locator("#search-info")).toHaveText("2 matches in 2 files.");
  await h.dropFiles(page, {"b.b": h.hello});
  await page.getByRole("dialog").getByRole("button", {name: "Add to this run"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#search-info")).toHaveText("4 matches in 4 files.");
  await keptWhole(page, "3 files");
  const errorLines = await page.locator("#file-list .item.error .errors").textContent();

  // No click was made: Firefox asks nothing before the reload, and the
  // run is kept whole, so no page asks.
  const asked = [];
  page.on("dialog", (dialog) => { asked.push(dialog.type()); dialog.accept(); });
  await page.reload();
  const offer = page.getByRole("region", {name: "A run kept in this browser"});
  await expect(offer).toContainText("The last run is kept in this browser: 3 files, " + bytes + " bytes of outputs, from ");
  expect(await h.wcagViolations(page)).toEqual([]);
  await offer.getByRole("button", {name: "Restore it"}).click();
  await expect(page.locator("#status")).toHaveText("Restored the last run: 3 files of 3.");
  await expect(page.locator("#file-list .path")).toHaveText(["a.b", "b.b", "bad.b"]);
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "done", "error"]);
  await expect(page.locator("#file-list .item.error .errors")).toHaveText(errorLines);
  await expect(box).toHaveValue("Main");
  await expect(page.locator("#search-info")).toHaveText("4 matches in 4 files.");
  await expect(page.locator("#source-view .row .tx").first()).toHaveText("#include <a.bt>");
  await expect(page.locator("#progress-text")).toHaveText("done, 3 / 3");
  const entries = await h.downloadZip(page, info);
  for (const name of ["a.b", "b.b"]) {
    for (const suffix of ["s", "t"]) {
      expect(Buffer.compare(Buffer.from(entries[name + suffix]), linux[name[0]][name + suffix])).toBe(0);
    }
  }
  expect(Object.keys(entries).sort()).toEqual(["a.bs", "a.bt", "b.bs", "b.bt"]);
  expect(asked).toEqual([]);

  await page.getByRole("button", {name: "Forget this run"}).click();
  await expect(page.locator("#status")).toHaveText("The run kept in this browser is forgotten: nothing of it is stored.");
  expect(await keptPaths(page)).toEqual([]);
  await page.reload();
  await expect(page.getByRole("button", {name: "Choose scripts…"})).toBeVisible();
  await page.waitForTimeout(0);
  await expect(offer).toBeHidden();
  expect(await keptPaths(page)).toEqual([]);
});

// A reload while b.b's job is held from its worker: a.b is restored, b.b
// had not ended and comes back cancelled, with no copy of it to run: the
// page offers to pick it again, and runs it when it is picked.
test("a run cut short by a reload: what ended is restored, the rest is picked again to run", async ({page}, info) => {
  await page.addInitScript(() => {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run" && message.inputs[0].path === "b.b" && !sessionStorage.letGo) return undefined;
      return post.call(this, message, ...rest);
    };
  });
  await page.goto(served.url);
  await h.dropFiles(page, {"a.b": h.hello, "b.b": h.hello});
  await expect(page.locator("#file-list .item.done .path")).toHaveText(["a.b"]);
  await expect(page.locator("#kept-text")).toContainText("Kept in this browser as it is made: 1 file, ");
  await page.evaluate(() => { sessionStorage.letGo = "1"; });
  await page.reload();
  await page.getByRole("button", {name: "Restore it"}).click();
  await expect(page.locator("#status")).toHaveText("Restored the last run: 1 file of 2; the others had not ended, and are listed as cancelled.");
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "cancelled"]);
  await page.getByRole("button", {name: "Run the cancelled file"}).click();
  await expect(page.locator("#pick-again-text")).toHaveText("The page holds no copy of b.b since the reload: pick it again to run it.");
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", {name: "Pick b.b again…"}).click();
  await (await chooser).setFiles(h.writeFile(info.outputPath(), "b.b", h.hello));
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "done"]);
  await expect(page.locator("#pick-again-offer")).toBeHidden();
  await keptWhole(page, "2 files");
  // A file tried again is kept once, its new attempt in place of the old.
  await h.dropFiles(page, {"c.b": Buffer.from("no script here")});
  await page.getByRole("dialog").getByRole("button", {name: "Add to this run"}).click();
  await h.waitForRunEnd(page);
  await keptWhole(page, "3 files");
  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item .state")).toHaveText(["done", "done", "error"]);
  await keptWhole(page, "3 files");
});

// The browser refuses a write (its storage full): said, with what is
// kept, and leaving the page asks first, as its outputs are not all kept.
test("storage that fills up: said, and leaving asks first", async ({page}) => {
  await page.addInitScript(() => {
    let writes = 0;
    const write = FileSystemWritableFileStream.prototype.write;
    FileSystemWritableFileStream.prototype.write = function (...args) {
      if (++writes > 4) return Promise.reject(new DOMException("The storage is full.", "QuotaExceededError"));
      return write.apply(this, args);
    };
  });
  await page.goto(served.url);
  await page.getByRole("button", {name: "Choose scripts…"}).click({trial: true});
  await h.dropFiles(page, {"a.b": h.hello, "b.b": h.hello, "c.b": h.hello});
  await h.waitForRunEnd(page);
  await expect(page.locator("#kept-text")).toContainText(/^Not all of this run is kept: the browser refused to store more \(The storage is full\.\)\. A reload restores the 1 file kept\./);
  await page.locator("#file-list").click();
  const asked = [];
  page.on("dialog", (dialog) => { asked.push(dialog.type()); dialog.dismiss(); });
  await page.close({runBeforeUnload: true});
  await expect.poll(() => asked).toEqual(["beforeunload"]);
});
