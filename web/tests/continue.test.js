// A run goes on from where it stood: the cancelled files run on in the same
// run, a failed file tried again replaces its old attempt everywhere (the
// list, the views, the search, the error report), and the zip holds every
// file at the end.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// Before the page loads: each command line given to a worker is noted in
// window.commandsRun, and while window.holding is set, a job whose input's
// path does not match it is kept from its worker, which stays busy with it
// (the way a long script holds one) until Cancel ends the worker.
async function noteAndHoldJobs(page) {
  await page.addInitScript(() => {
    window.commandsRun = [];
    window.holding = null;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run") {
        if (window.holding && !window.holding.test(message.inputs[0].path)) return undefined;
        message.commands.forEach((args) => window.commandsRun.push(args.join(" ")));
      }
      return post.call(this, message, ...rest);
    };
  });
}

// The zip downloaded and read: {name: bytes}.
async function zipEntries(page, info) {
  await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
  const downloading = page.waitForEvent("download");
  await page.getByRole("button", {name: "Download all (.zip)"}).click();
  const file = info.outputPath("run.zip");
  await (await downloading).saveAs(file);
  return h.unzipFile(file);
}

// data/deep.b, an error whose table is written (its source would take
// 4.6 GB), ends before Cancel with three scripts; the other 17 are held.
test("Cancel, then \"Run the cancelled files\": the same run goes on, and its zip holds every file", async ({page}, info) => {
  const top = info.outputPath("pick");
  const names = Array.from({length: 20}, (_, i) => "data/s" + String(i).padStart(2, "0") + ".b");
  for (const rel of names) h.writeFile(top, rel, h.hello);
  h.writeFile(top, "data/deep.b", h.deepScript(140000));
  await noteAndHoldJobs(page);
  await h.openPage(page);
  await page.evaluate(() => { window.holding = /(s0[0-2]|deep)\.b$/; });
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await expect(page.locator("#file-list .item.done")).toHaveCount(3);
  await expect(page.locator("#file-list .item.error")).toHaveCount(1);
  await page.getByRole("button", {name: "Cancel", exact: true}).click();
  await expect(page.locator("#progress-text")).toHaveText("cancelled, 4 / 21");
  await expect(page.locator("#file-list .item.cancelled")).toHaveCount(17);
  expect(await page.evaluate(() => window.commandsRun.length)).toBe(8);
  expect(await h.wcagViolations(page)).toEqual([]);

  await page.evaluate(() => { window.holding = null; });
  const again = page.getByRole("button", {name: "Run the 17 cancelled files"});
  await again.focus();
  await page.keyboard.press("Enter");
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 21 / 21");
  await expect(page.locator("#status")).toHaveText("Done: 21 files, 20 decompiled, 1 file with errors.");
  await expect(page.locator("#file-list")).toBeFocused();
  await expect(again).toBeHidden();
  // Cancelled files run as the copies they were given: nothing to pick again.
  await expect(page.locator("#pick-again-offer")).toBeHidden();
  // The four that ended before Cancel are not run again.
  const run = await page.evaluate(() => window.commandsRun);
  expect(run.length).toBe(42);
  expect(new Set(run).size).toBe(42);

  const entries = await zipEntries(page, info);
  expect(Object.keys(entries).sort()).toEqual(names.flatMap((rel) => [rel + "s", rel + "t"]).concat(["data/deep.bt"]).sort());
  for (const rel of [names[0], names[19]]) {
    const linux = h.linuxOutputs(top, rel);
    for (const suffix of ["s", "t"]) expect(Buffer.compare(Buffer.from(entries[rel + suffix]), linux[rel + suffix])).toBe(0);
  }
  expect(Buffer.from(entries["data/deep.bt"]).toString()).toBe("// data/deep.bt\r\n#define\tAABBCCDD\tx\r\n");
});

// x.b's first attempt: its -d is given a path with no file (an error), its
// -e bytes whose table names OldName. Tried again, it is hello.b as picked.
test("a failed file tried again: its new attempt replaces the old in the list, the views, the search and the report", async ({page, context}, info) => {
  const top = info.outputPath("pick");
  h.writeFile(top, "data/a.b", h.hello);
  h.writeFile(top, "data/x.b", h.hello);
  const oldBytes = [...h.scriptBytes([h.NAME, 0x11, 0x22, 0x33, 0x44, h.NEWLINE], [[[0x11, 0x22, 0x33, 0x44], "OldName"]])];
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.addInitScript((oldBytes) => {
    let runsOfX = 0;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run" && message.inputs[0].path === "data/x.b" && ++runsOfX === 1) {
        message = {...message, commands: [["-d", "data/gone/x.b"], ["-e", "data/x.b"]],
                   inputs: [{path: "data/x.b", file: new Blob([new Uint8Array(oldBytes)])}]};
      }
      return post.call(this, message, ...rest);
    };
  }, oldBytes);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item.error .path")).toHaveText("data/x.b");

  const box = page.getByRole("searchbox", {name: "Search the sources and tables"});
  await box.fill("OldName");
  await expect(page.locator("#search-info")).toHaveText("1 match in 1 file.");
  await expect(page.locator("#search-results .group-head")).toHaveText(["data/x.bt (1 match)"]);
  await expect(page.locator("#search-results [role=option]")).toHaveText(["2: #define 11223344 OldName"]);
  await page.locator("#search-results [role=option]").click();
  await expect(page.locator("#table-view mark.current")).toHaveText("OldName");

  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#status")).toHaveText("Done: 2 files, 2 decompiled.");
  // The search is over the new attempt's outputs: the old text is gone.
  await expect(page.locator("#search-info")).toHaveText("No match.");
  await expect(page.locator("#search-results [role=option]")).toHaveCount(0);
  await box.press("Enter");
  await expect(page.locator("#search-info")).toHaveText("No match.");
  await box.fill("Main");
  await expect(page.locator("#search-info")).toHaveText("4 matches in 4 files.");
  await box.press("Enter");
  await box.press("Enter");
  await box.press("Enter");
  await expect(page.locator("#search-info")).toHaveText("Match 3 of 4: data/x.bs, line 5.");
  // The views show the new attempt.
  await expect(page.locator("#source-name")).toHaveText("data/x.bs");
  await expect(page.locator("#table-view .row .tx")).toHaveText(["// data/x.bt", "#define\t10203040\tMain",
                                                                 "#define\tAABBCCDD\tx", "#define\t5052544E\tPrint"]);
  await expect(page.locator("#console-text")).not.toContainText("Can't open file");
  // No error left to report, nor tools for it.
  await expect(page.locator("#file-list .item.error, #file-list .item.failed")).toHaveCount(0);
  await expect(page.locator("#list-tools #copy-errors")).toBeHidden();
});
