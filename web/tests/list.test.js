// The list of files as a keyboard user and a screen reader meet it: one
// Tab stop however many files, its keys, a link past it, the failed files
// with their error lines, and what the run bar says.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// A run of a folder of count copies of hello.b, 3 to 9 levels deep, as
// data/l0/.../fNNN.b, picked as a user does, keys going to the page.
async function runFolderOf(page, top, count) {
  for (let i = 0; i < count; ++i) {
    const depth = 2 + (i % 7);
    const folders = Array.from({length: depth}, (_, level) => "l" + level);
    h.writeFile(top, path.join("data", ...folders, "f" + String(i).padStart(3, "0") + ".b"), h.hello);
  }
  await h.openPage(page);
  await page.bringToFront();
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
}

// The list's cursor: the path of its active option.
function cursorPath(page) {
  return page.evaluate(() => {
    const id = document.getElementById("file-list").getAttribute("aria-activedescendant");
    return id && document.getElementById(id).querySelector(".path").textContent;
  });
}

// The focus ring (of the focused element, or of the list's active option)
// lies inside every box that could clip it.
function ringClipped(page) {
  return page.evaluate(() => {
    let ringed = document.activeElement;
    const activeId = ringed.getAttribute("aria-activedescendant");
    if (activeId) ringed = document.getElementById(activeId);
    const style = getComputedStyle(ringed);
    if (style.outlineStyle === "none") return "no ring";
    const reach = style.outlineStyle === "none" ? 0 : parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
    const box = ringed.getBoundingClientRect();
    const ring = {left: box.left - reach, right: box.right + reach, top: box.top - reach, bottom: box.bottom + reach};
    for (let up = ringed.parentElement; up; up = up.parentElement) {
      const s = getComputedStyle(up);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const clip = up.getBoundingClientRect();
      const left = clip.left + up.clientLeft, top = clip.top + up.clientTop;
      if (ring.left < left || ring.top < top || ring.right > left + up.clientWidth || ring.bottom > top + up.clientHeight) {
        return up.id || up.className;
      }
    }
    return null;
  });
}

test("324 files: the list is one Tab stop, moved by its keys, with a link past it and its ring whole", async ({page}, info) => {
  await runFolderOf(page, info.outputPath("pick"), 324);
  await expect(page.locator("#progress-text")).toHaveText("done, 324 / 324");

  // From the filter on, the Tab stops up to the search: the list is one.
  await page.locator("#filter").focus();
  let inList = 0;
  for (let i = 0; i < 30; ++i) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(() => ({id: document.activeElement.id,
                                            list: !!document.activeElement.closest("#file-list")}));
    if (at.list) ++inList;
    if (at.id === "search") break;
  }
  expect(inList).toBe(1);

  await page.locator("#file-list").focus();
  const rows = await page.locator("#file-list .path").allTextContents();
  expect(await cursorPath(page)).toBe(rows[0]);
  await page.keyboard.press("ArrowDown");
  expect(await cursorPath(page)).toBe(rows[1]);
  await page.keyboard.press("End");
  expect(await cursorPath(page)).toBe(rows[323]);
  expect(await ringClipped(page)).toBeNull();
  // Pages up across the options' groups of 100 (list/chunks.js): each a
  // listful, not a jump to the top.
  for (let at = 323; at > 280;) {
    await page.keyboard.press("PageUp");
    const to = rows.indexOf(await cursorPath(page));
    expect(at - to).toBeGreaterThan(3);
    expect(at - to).toBeLessThan(40);
    at = to;
  }
  await page.keyboard.press("Home");
  expect(await cursorPath(page)).toBe(rows[0]);
  await page.keyboard.press("PageDown");
  const paged = rows.indexOf(await cursorPath(page));
  expect(paged).toBeGreaterThan(3);
  expect(await ringClipped(page)).toBeNull();
  await page.keyboard.press("PageUp");
  expect(await cursorPath(page)).toBe(rows[0]);
  // Letters find a file by its name, wherever its folder.
  await page.keyboard.type("f250");
  expect(await cursorPath(page)).toMatch(/\/f250\.b$/);
  await page.keyboard.press("Enter");
  await expect(page.locator("#source-name")).toHaveText((await cursorPath(page)) + "s");
  await expect(page.locator("#file-list [aria-selected=true] .path")).toHaveText(await cursorPath(page));
  expect(await ringClipped(page)).toBeNull();

  // The link past the list, seen when it has the focus (after Download
  // all, and Forget this run where the run is kept).
  await page.locator("#filter").focus();
  expect(await h.tabsUntil(page, "skip-files")).toBeLessThanOrEqual(3);
  const skip = page.getByRole("link", {name: "Skip the list of files"});
  await expect(skip).toBeFocused();
  await expect(skip).toBeInViewport();
  await page.keyboard.press("Enter");
  await expect(page.locator("#search")).toBeFocused();

  // A search result's ring is whole too.
  await page.locator("#search").fill("Main");
  await expect(page.locator("#search-results [role=option]").first()).toBeVisible();
  await page.locator("#search-results").focus();
  await page.keyboard.press("ArrowDown");
  await expect(page.locator("#search-results [role=option]").nth(1)).toHaveClass(/active/);
  expect(await ringClipped(page)).toBeNull();
});

// From the top: the two choosers, the filter, Download all, Forget this run
// (where the browser keeps the run), the link past the list, its order and
// its filter, the list itself, then the search.
test("after a run of 300 files, Tab from the top reaches the search in at most 10 presses", async ({page}, info) => {
  await runFolderOf(page, info.outputPath("pick"), 300);
  // A click on the title starts the Tab order at the top in both engines.
  // (A blur alone does not: Chromium goes on after the element that had
  // the focus, here the chooser a pick clicked; Firefox from the top.)
  await page.locator("h1").click();
  const presses = await h.tabsUntil(page, "search");
  expect(presses).toBeLessThanOrEqual(10);
  expect(await h.wcagViolations(page)).toEqual([]);
});

const NOT_SCRIPTS = {
  "data/maps/picture.b": Buffer.from("89504e470d0a1a0a", "hex"),
  "data/readme.b": Buffer.from("These are the game's scripts.\n"),
};

function errorFolder(top) {
  for (let i = 0; i < 6; ++i) h.writeFile(top, "data/s" + i + ".b", h.hello);
  for (const [rel, bytes] of Object.entries(NOT_SCRIPTS)) h.writeFile(top, rel, bytes);
  return path.join(top, "data");
}

// The tool's "-> ERROR:" lines for a file, -d's then -e's, as it printed them.
function toolErrorLines(top, rel) {
  const outputs = h.linuxOutputs(top, rel);
  return ["-dstdout", "-estdout"].flatMap((key) => outputs[key].toString("utf8").split("\n")
    .filter((line) => line.includes("-> ERROR:")).map((line) => line.slice(line.indexOf("-> ERROR:"))));
}

test("an error item: its lines as the tool wrote them, tabs kept, in its name", async ({page}, info) => {
  const top = info.outputPath("pick");
  await h.openPage(page);
  await h.pick(page, "Choose a folder", errorFolder(top));
  await h.waitForRunEnd(page);
  const lines = toolErrorLines(top, "data/maps/picture.b");
  expect(lines[0]).toBe("-> ERROR:\tBad key offset!");
  const entry = page.locator("#file-list .item", {hasText: "data/maps/picture.b"});
  expect(await entry.locator(".errors .error").allTextContents()).toEqual(lines);
  // What the option shows is its name, error lines and all: what is read
  // out and what speech may say to pick it.
  const option = page.getByRole("option", {name: "data/maps/picture.b error"});
  await expect(option).toHaveAccessibleName(/^data\/maps\/picture\.b error -> ERROR: Bad key offset! .* No value table .*probably not a compiled Vorn script\.$/);
  expect(await h.wcagViolations(page)).toEqual([]);
});

test("failed files: errors first, only errors, the next error, the report copied, tried again", async ({page, context}, info) => {
  const top = info.outputPath("pick");
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  // Each command line given to a worker, by its input's path.
  await page.addInitScript(() => {
    window.commandsRun = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run") message.commands.forEach((args) => window.commandsRun.push(args.join(" ")));
      return post.call(this, message, ...rest);
    };
  });
  await h.openPage(page);
  await page.bringToFront();
  await h.pick(page, "Choose a folder", errorFolder(top));
  await h.waitForRunEnd(page);
  const paths = () => page.locator("#file-list .item:visible .path").allTextContents();
  expect((await paths())[0]).toBe("data/maps/picture.b");

  await page.getByLabel("Order").selectOption("errors first");
  expect((await paths()).slice(0, 3)).toEqual(["data/maps/picture.b", "data/readme.b", "data/s0.b"]);
  await page.getByLabel("Only errors").check();
  expect(await paths()).toEqual(["data/maps/picture.b", "data/readme.b"]);
  await page.getByLabel("Only errors").uncheck();
  await page.getByLabel("Order").selectOption("by path");

  // From the cursor on, then from the top.
  await page.locator("#file-list .path", {hasText: "data/s3.b"}).click();
  await page.getByRole("button", {name: "Next error"}).click();
  await expect(page.locator("#file-list [aria-selected=true] .path")).toHaveText("data/maps/picture.b");
  await expect(page.locator("#status")).toHaveText("Error 1 of 2: data/maps/picture.b.");
  await page.getByRole("button", {name: "Next error"}).click();
  await expect(page.locator("#file-list [aria-selected=true] .path")).toHaveText("data/readme.b");
  await expect(page.getByRole("button", {name: "Next error"})).toBeFocused();

  await page.getByRole("button", {name: "Copy error report"}).click();
  await expect(page.locator("#status")).toHaveText("Copied the error report: 2 files.");
  const expected = ["data/maps/picture.b", "data/readme.b"]
    .map((rel) => [rel, ...toolErrorLines(top, rel)].join("\n") + "\n").join("\n");
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(expected);

  const before = await page.evaluate(() => window.commandsRun.length);
  await page.getByRole("button", {name: "Retry the 2 failed files"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 8 / 8");
  await expect(page.locator("#status")).toHaveText("Done: 8 files, 6 decompiled, 2 files with errors.");
  expect((await page.evaluate(() => window.commandsRun)).slice(before).sort())
    .toEqual(["-d data/maps/picture.b", "-d data/readme.b", "-e data/maps/picture.b", "-e data/readme.b"]);
  await expect(page.locator("#file-list .item.error")).toHaveCount(2);
  await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
  await expect(page.locator("#zip-info")).toHaveText(/^12 files,/);
});

// x.b's first run reads bytes that are no script, its retry stops short
// (the worker fails as it takes the file). The file on screen while it is
// tried again shows the new attempt, not the old one's console.
test("a file on screen that stops short when tried again shows why, not its last attempt", async ({page}, info) => {
  const top = info.outputPath("pick");
  h.writeFile(top, "data/a.b", h.hello);
  h.writeFile(top, "data/x.b", h.hello);
  await page.addInitScript(() => {
    let runsOfX = 0;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run" && message.inputs[0].path.endsWith("x.b")) {
        const file = ++runsOfX === 1 ? new Blob(["no script"]) : null;
        message = {...message, inputs: [{...message.inputs[0], file: file}]};
      }
      return post.call(this, message, ...rest);
    };
  });
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await page.locator("#file-list .path", {hasText: "data/x.b"}).click();
  await expect(page.locator("#console-text")).toContainText("Bad key offset");
  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item.failed .path")).toHaveText("data/x.b");
  await expect(page.locator("#console-text")).toContainText("The tool stopped short in the page:");
  await expect(page.locator("#console-text")).not.toContainText("Bad key offset");
});

test("Cancel leaves the focus on the list, not on nothing", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 6; ++i) h.makeScript(path.join(top, "big", "s" + i + ".b"), 4, 20000, i + 1);
  await h.openPage(page);
  await page.bringToFront();
  await h.pick(page, "Choose a folder", path.join(top, "big"));
  await expect(page.locator("#file-list .item.running").first()).toBeVisible();
  await page.locator("#cancel").focus();
  await page.keyboard.press("Enter");
  await expect(page.locator("#progress-text")).toHaveText(/^cancelled/);
  await expect(page.locator("#file-list")).toBeFocused();
});

test("a run of 1,000 files: its numbers written alike, Cancel kept in place as the count grows", async ({page}) => {
  await h.openPage(page);
  await page.evaluate(() => {
    window.cancelPlaces = new Set();
    new MutationObserver(() => {
      const cancel = document.getElementById("cancel");
      if (!cancel.hidden) window.cancelPlaces.add(Math.round(cancel.getBoundingClientRect().x));
    }).observe(document.getElementById("progress-text"), {childList: true, characterData: true, subtree: true});
  });
  const named = {};
  for (let i = 0; i < 1000; ++i) named["s" + String(i).padStart(4, "0") + ".b"] = h.hello;
  await h.dropFiles(page, named);
  await h.waitForRunEnd(page);
  expect(await page.evaluate(() => [...window.cancelPlaces])).toHaveLength(1);
  await expect(page.locator("#progress-text")).toHaveText("done, 1,000 / 1,000");
  await expect(page.locator("#status")).toHaveText("Done: 1,000 files, 1,000 decompiled.");
  await expect(page.locator("#files-heading")).toHaveText("Files (1,000)");
});

test("a run of no file shows an empty bar, not a full green one", async ({page}, info) => {
  const top = info.outputPath("pick");
  h.writeFile(top, "data/notes.txt", "not tried\n");
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await expect(page.locator("#status")).toHaveText("No file to try: the filter left out 1 file.");
  await expect(page.locator("#progress")).toHaveAttribute("aria-valuenow", "0");
  await expect(page.locator("#progress")).not.toHaveClass(/done/);
  expect(await page.locator("#progress-fill").evaluate((fill) => fill.getBoundingClientRect().width)).toBe(0);
});

test("the status line speaks of the file on screen, not of a name in the one before", async ({page}) => {
  await h.openPage(page);
  await h.dropFiles(page, {"one.b": h.hello, "two.b": h.hello});
  await h.waitForRunEnd(page);
  await page.locator("#source-view .tok-name", {hasText: "Main"}).click();
  await expect(page.locator("#status")).toHaveText("Main: 1 #define line");
  await page.locator("#file-list .path", {hasText: "two.b"}).click();
  await expect(page.locator("#source-name")).toHaveText("two.bs");
  await expect(page.locator("#status")).toHaveText("Showing two.b.");
});

test("the first file shown is the first in the list that wrote one, scrolled into the list's sight", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 40; ++i) h.writeFile(top, "data/a" + String(i).padStart(2, "0") + ".b", Buffer.alloc(0));
  h.makeScript(path.join(top, "data", "m.b"), 2, 5000, 1);
  for (let i = 0; i < 5; ++i) h.writeFile(top, "data/z" + i + ".b", h.hello);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#source-name")).toHaveText("data/m.bs");
  const shown = page.locator("#file-list [aria-selected=true]");
  await expect(shown.locator(".path")).toHaveText("data/m.b");
  const [entry, list] = await Promise.all([shown.boundingBox(), page.locator("#file-list").boundingBox()]);
  // Boxes at fractions of a pixel differ in their last bits.
  expect(entry.y).toBeGreaterThanOrEqual(list.y - 0.01);
  expect(entry.y + entry.height).toBeLessThanOrEqual(list.y + list.height + 0.01);
});

// Four files whose orders all differ: by path a/yy, b/zz, c/aa, d/mm; by
// name aa, mm, yy, zz; by size yy (a generated script), zz (hello.b), aa
// (8 bytes), mm (empty); by state the two errors (aa, mm) before the two
// done.
test("the list ordered by name, state or size, filtered by path, type-ahead among what shows", async ({page}, info) => {
  const top = info.outputPath("pick");
  h.makeScript(path.join(top, "data", "a", "yy.b"), 0.05, 300, 1);
  h.writeFile(top, "data/b/zz.b", h.hello);
  h.writeFile(top, "data/c/aa.b", Buffer.from("89504e470d0a1a0a", "hex"));
  h.writeFile(top, "data/d/mm.b", Buffer.alloc(0));
  await h.openPage(page);
  await page.bringToFront();
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  const shown = () => page.locator("#file-list .item:visible .path").allTextContents();
  const order = page.getByLabel("Order");
  const orders = [["by path", ["data/a/yy.b", "data/b/zz.b", "data/c/aa.b", "data/d/mm.b"]],
                  ["by name", ["data/c/aa.b", "data/d/mm.b", "data/a/yy.b", "data/b/zz.b"]],
                  ["by size, largest first", ["data/a/yy.b", "data/b/zz.b", "data/c/aa.b", "data/d/mm.b"]],
                  ["by state", ["data/c/aa.b", "data/d/mm.b", "data/a/yy.b", "data/b/zz.b"]]];
  for (const [label, paths] of orders) {
    await order.selectOption(label);
    await expect.poll(shown).toEqual(paths);
  }
  // The keys move in the order shown.
  await page.locator("#file-list").focus();
  await page.keyboard.press("Home");
  expect(await cursorPath(page)).toBe("data/c/aa.b");
  await page.keyboard.press("ArrowDown");
  expect(await cursorPath(page)).toBe("data/d/mm.b");

  await order.selectOption("by name");
  const filter = page.getByLabel("Paths containing");
  await filter.fill("Z");
  await expect.poll(shown).toEqual(["data/b/zz.b"]);
  await expect(page.locator("#files-heading")).toHaveText("Files (1 of 4 files shown)");
  await expect(page.locator("#status")).toHaveText("1 of 4 files shown.");
  await filter.fill("/a");
  await expect.poll(shown).toEqual(["data/c/aa.b", "data/a/yy.b"]);
  // Letters find among the files shown only: zz.b is hidden.
  await page.locator("#file-list").focus();
  await page.keyboard.type("z");
  expect(await cursorPath(page)).not.toBe("data/b/zz.b");
  await page.keyboard.press("Escape");
  await page.waitForTimeout(800);  // the pause that ends a typed word
  await page.keyboard.type("y");
  expect(await cursorPath(page)).toBe("data/a/yy.b");
  expect(await h.wcagViolations(page)).toEqual([]);
  await filter.fill("");
  await expect.poll(shown).toEqual(["data/c/aa.b", "data/d/mm.b", "data/a/yy.b", "data/b/zz.b"]);
  await expect(page.locator("#files-heading")).toHaveText("Files (4)");
});
