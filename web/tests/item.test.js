// An item of a run is one module's (item/item.js): its states are one
// table, and the list, the views, the search and a name's count follow its
// changes: a state added to the table, a file tried again, files added to
// a run (the page asks first: add, start anew, or leave the run).
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

async function withSeam(page) {
  await page.addInitScript(() => { window.rivoTestHook = (seam) => { window.rivoSeam = seam; }; });
}

// A folder data/ of hello.b copies: {top, folder}.
function helloFolder(info, names) {
  const top = info.outputPath("pick");
  for (const name of names) h.writeFile(top, path.join("data", name), h.hello);
  return {top, folder: path.join(top, "data")};
}

test("a state added to the one table is what the list says, draws, counts as failed and orders by", async ({page}, info) => {
  const {folder} = helloFolder(info, ["a.b", "b.b", "c.b"]);
  await withSeam(page);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", folder);
  await h.waitForRunEnd(page);
  await page.evaluate(() => {
    window.rivoSeam.states.held = {word: "held back", failed: true, rank: 7, class: "error", underway: false};
    window.rivoSeam.setState(1, "held");
  });
  const held = page.locator("#file-list .item", {hasText: "data/b.b"});
  await expect(held.locator(".state")).toHaveText("held back");
  await expect(page.locator("#file-list .item.error .path")).toHaveText(["data/b.b"]);
  await expect(page.getByRole("button", {name: "Retry the failed file"})).toBeEnabled();
  await page.getByRole("combobox", {name: "Order"}).selectOption("state");
  // After done (rank 6): last, where no other state's rank puts it.
  await expect(page.locator("#file-list .path")).toHaveText(["data/a.b", "data/c.b", "data/b.b"]);
  await page.getByRole("checkbox", {name: "Only errors"}).check();
  await expect(page.locator("#file-list .item:visible .path")).toHaveText(["data/b.b"]);
  await expect(page.locator("#files-heading")).toHaveText("Files (1 of 3 files shown)");
});

// x.b's first attempt is given a path with no file: an error, no source.
async function failFirstRunOf(page, name) {
  await page.addInitScript((name) => {
    let runs = 0;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run" && message.inputs[0].path === name && ++runs === 1) {
        message = {...message, commands: message.commands.map((args) => [args[0], "gone/" + name])};
      }
      return post.call(this, message, ...rest);
    };
  }, name);
}

// The name Main picked in the source on screen: its count said.
async function pickMain(page) {
  await page.locator("#source-view .row").nth(4).locator(".tok-name", {hasText: "Main"}).click();
  await expect(page.locator("#defines")).toContainText("#define\t10203040\tMain");
}

test("a file tried again: the list, the views, the search and a name's count follow it", async ({page}) => {
  await failFirstRunOf(page, "x.b");
  await h.openPage(page);
  await h.dropFiles(page, {"a.b": h.hello, "x.b": h.hello});
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item.error .path")).toHaveText(["x.b"]);
  await page.locator("#file-list .path", {hasText: "x.b"}).click();
  await expect(page.locator("#console-text")).toContainText("Can't open file");
  await page.locator("#file-list .path", {hasText: "a.b"}).click();
  await pickMain(page);
  await expect(page.locator("#defines .usage")).toHaveText("Used in 1 of 1 script of this run.");
  const box = page.getByRole("searchbox", {name: "Search the sources and tables"});
  await box.fill("Main");
  await expect(page.locator("#search-info")).toHaveText("2 matches in 2 files.");

  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item.done .path")).toHaveText(["a.b", "x.b"]);
  await expect(page.locator("#search-info")).toHaveText("4 matches in 4 files.");
  await expect(page.locator("#defines .usage")).toHaveText("Used in 2 of 2 scripts of this run.");
  await page.locator("#file-list .path", {hasText: "x.b"}).click();
  await expect(page.locator("#source-view .row .tx").first()).toHaveText("#include <x.bt>");
  await expect(page.locator("#console-text")).not.toContainText("Can't open file");
});

// What each answer to "Add to this run, or start a new run?" does with a
// drop of b.b and a second a.b on a run of a.b: the paths listed after it,
// the count of Main in the search and in the name's panel.
const ANSWERS = [
  {answer: "Add to this run", listed: ["a (2).b", "a.b", "b.b", "c.b"], matches: "8 matches in 8 files.",
   used: "Used in 4 of 4 scripts of this run.", note: "Another file named a.b was given: it is listed as a (2).b."},
  {answer: "Start a new run", listed: ["a.b", "b.b"], matches: null, used: null, note: ""},
  {answer: "Cancel", listed: ["a.b", "c.b"], matches: "4 matches in 4 files.", used: "Used in 2 of 2 scripts of this run.",
   note: ""},
];

for (const c of ANSWERS) {
  test("a drop on a run with results asks first: " + c.answer, async ({page}, info) => {
    await h.openPage(page);
    await h.dropFiles(page, {"a.b": h.hello, "c.b": h.hello});
    await h.waitForRunEnd(page);
    await pickMain(page);
    await expect(page.locator("#defines .usage")).toHaveText("Used in 2 of 2 scripts of this run.");
    const box = page.getByRole("searchbox", {name: "Search the sources and tables"});
    await box.fill("Main");
    await expect(page.locator("#search-info")).toHaveText("4 matches in 4 files.");

    await h.dropFiles(page, {"b.b": h.hello, "a.b": h.hello});
    const question = page.getByRole("dialog");
    await expect(question).toContainText("Add 2 files to this run, or start a new run with them?");
    await expect(question.getByRole("button", {name: "Add to this run"})).toBeFocused();
    expect(await h.wcagViolations(page)).toEqual([]);
    await question.getByRole("button", {name: c.answer}).click();
    if (c.answer === "Cancel") await expect(page.locator("#status")).toHaveText("Nothing was added: the run is as it was.");
    await expect(question).toBeHidden();
    await h.waitForRunEnd(page);
    const listed = c.listed;
    await expect(page.locator("#file-list .path")).toHaveText(listed);
    await expect(page.locator("#progress-text")).toHaveText("done, " + listed.length + " / " + listed.length);
    await expect(page.locator("#left-out")).toHaveText(c.note);
    if (c.matches) await expect(page.locator("#search-info")).toHaveText(c.matches);
    else await expect(box).toHaveValue("");
    if (c.used) await expect(page.locator("#defines .usage")).toHaveText(c.used);
    else await expect(page.locator("#defines")).toBeHidden();

    // The views show a file added as any other.
    if (listed.includes("b.b")) {
      await page.locator("#file-list .path", {hasText: /^b\.b$/}).click();
      await expect(page.locator("#source-view .row .tx").first()).toHaveText("#include <b.bt>");
    }
    const entries = await h.downloadZip(page, info);
    expect(Object.keys(entries).sort()).toEqual(listed.flatMap((name) => [name + "s", name + "t"]).sort());
    for (const name of listed) {
      const linux = h.linuxOutputs(path.dirname(h.writeFile(info.outputPath("linux"), name, h.hello)), name);
      for (const suffix of ["s", "t"]) expect(Buffer.compare(Buffer.from(entries[name + suffix]), linux[name + suffix])).toBe(0);
    }
  });
}

// Files added while the run goes on: b.b waits for its worker, held by the
// test, while c.b is added; both end in the one run.
test("files added while the run goes on join it, and the run ends with them", async ({page}) => {
  await page.addInitScript(() => {
    window.held = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run" && message.inputs[0].path === "b.b" && !window.letGo) {
        window.held.push(() => post.call(this, message, ...rest));
        return undefined;
      }
      return post.call(this, message, ...rest);
    };
  });
  await h.openPage(page);
  await h.dropFiles(page, {"a.b": h.hello, "b.b": h.hello});
  await expect(page.locator("#file-list .item.done .path")).toHaveText(["a.b"]);
  await h.dropFiles(page, {"c.b": h.hello});
  await page.getByRole("dialog").getByRole("button", {name: "Add to this run"}).click();
  await expect(page.locator("#file-list .item.done .path")).toHaveText(["a.b", "c.b"]);
  await expect(page.locator("#progress-text")).toHaveText("2 / 3");
  await page.evaluate(() => { window.letGo = true; window.held.forEach((send) => send()); });
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 3 / 3");
  await expect(page.locator("#status")).toHaveText("Done: 3 files, 3 decompiled.");
});
