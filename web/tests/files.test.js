// Files in, and nothing lost by accident: a drop without files, two files
// or folders dropped under one name, the filter as typed, and a page with
// results left.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

const KEY = [0xAA, 0xBB, 0xCC, 0xDD];
// A script whose source is the one name, so that its views tell it apart.
function namedScript(name) {
  return h.scriptBytes([h.NAME, ...KEY, h.NEWLINE], [[KEY, name]]);
}

// A drop as Chromium gives one from the desktop: each dropped thing an
// entry of the entries API; a folder lists its entries once, then none.
// tree: [{path: "/data/a.b", bytes} or {path: "/data", children: [...]}].
async function dropEntries(page, tree) {
  await page.evaluate((roots) => {
    function entryOf(node) {
      const name = node.path.split("/").pop();
      if (!node.children) {
        return {isFile: true, isDirectory: false, name, fullPath: node.path,
                file: (ok) => queueMicrotask(() => ok(new File([new Uint8Array(node.bytes)], name)))};
      }
      return {isFile: false, isDirectory: true, name, fullPath: node.path, createReader() {
        let listed = false;
        return {readEntries(ok) {
          const batch = listed ? [] : node.children.map(entryOf);
          listed = true;
          queueMicrotask(() => ok(batch));
        }};
      }};
    }
    const items = roots.map((root) => ({kind: "file", webkitGetAsEntry: () => entryOf(root)}));
    const event = new Event("drop", {bubbles: true, cancelable: true});
    Object.defineProperty(event, "dataTransfer", {value: {types: ["Files"], items, files: []}});
    document.getElementById("file-list").dispatchEvent(event);
  }, tree);
}

test("a drop without files leaves the run as it is", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
  for (const [type, data] of [["text/plain", "#include <hello.bt>\n\n#begin\n"], ["text/uri-list", "https://example.org/"]]) {
    const transfer = await page.evaluateHandle(([type, data]) => {
      const transfer = new DataTransfer();
      transfer.setData(type, data);
      return transfer;
    }, [type, data]);
    await page.dispatchEvent("#file-list", "drop", {dataTransfer: transfer});
    await expect(page.locator("#files-heading")).toHaveText("Files (1)");
    await expect(page.locator("#file-list .path")).toHaveText(["hello.b"]);
    await expect(page.locator("#source-view .row .tx").first()).toHaveText("#include <hello.bt>");
    await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
    await expect(page.locator("#status")).toHaveText("Done: hello.b decompiled.");
  }
});

const SAME_NAMES = [
  {name: "two files named level.b",
   drop: [{path: "/level.b", script: "first"}, {path: "/level.b", script: "second"}],
   listed: {"level.b": "first", "level (2).b": "second"},
   note: "Another file named level.b was given: it is listed as level (2).b."},
  {name: "two folders named data",
   drop: [{path: "/data", children: [{path: "/data/a.b", script: "first"},
                                     {path: "/data/ai", children: [{path: "/data/ai/b.b", script: "third"}]}]},
          {path: "/data", children: [{path: "/data/a.b", script: "second"}, {path: "/data/c.b", script: "fourth"}]}],
   listed: {"data/a.b": "first", "data/ai/b.b": "third", "data (2)/a.b": "second", "data (2)/c.b": "fourth"},
   note: "Another folder named data was given: it is listed as data (2)."},
];

// The drop's files with their bytes.
function treeOf(nodes) {
  return nodes.map((node) => node.children ? {path: node.path, children: treeOf(node.children)}
                                           : {path: node.path, bytes: [...namedScript(node.script)]});
}

for (const c of SAME_NAMES) {
  test("dropped under one name, both kept: " + c.name, async ({page}) => {
    await h.openPage(page);
    await dropEntries(page, treeOf(c.drop));
    await h.waitForRunEnd(page);
    const paths = Object.keys(c.listed).sort();
    await expect(page.locator("#file-list .path")).toHaveText(paths);
    await expect(page.locator("#progress-text")).toHaveText("done, " + paths.length + " / " + paths.length);
    await expect(page.locator("#left-out")).toHaveText(c.note);
    expect(await h.axeSerious(page)).toEqual([]);
    for (const [listed, script] of Object.entries(c.listed)) {
      await page.locator("#file-list .path", {hasText: listed}).click();
      await expect(page.locator("#source-view .row .tx").first()).toHaveText("#include <" + listed + "t>");
      await expect(page.locator("#table-view .row .tx").nth(1)).toHaveText("#define\tAABBCCDD\t" + script);
    }
  });
}

// A folder of four files: which of them a filter lets through.
function filterFolder(top) {
  for (const name of ["my script.b", "my.b", "script.b", "notes.txt"]) h.writeFile(top, path.join("data", name), h.hello);
  return path.join(top, "data");
}

test("a filter that can't be read is said as it is typed, and nothing runs", async ({page}, info) => {
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const folder = filterFolder(info.outputPath());
  await h.openPage(page);
  const filter = page.getByRole("textbox", {name: "Files to try in folders"});
  await filter.fill("*.b [");
  await expect(page.locator("#filter-error")).toHaveText("In [: the [ at character 1 is not closed by a ].");
  await expect(filter).toHaveAttribute("aria-invalid", "true");
  await h.pick(page, "Choose a folder", folder);
  await expect(page.locator("#status")).toHaveText(/^Nothing was run: the filter can't be read\. In \[: /);
  await expect(page.locator("#workbench")).toBeHidden();
  expect(await h.axeSerious(page)).toEqual([]);
  await filter.fill("*.b [!.]*");
  await expect(page.locator("#filter-error")).toBeHidden();
  await expect(filter).not.toHaveAttribute("aria-invalid", "true");
  expect(errors).toEqual([]);
});

const FILTERS = [
  {filter: "\"my script.b\"", tried: ["data/my script.b"]},
  {filter: "\"my s*.b\" script.b", tried: ["data/my script.b", "data/script.b"]},
  {filter: "my*.b", tried: ["data/my script.b", "data/my.b"]},
  {filter: "\"data/my s\"*", tried: ["data/my script.b"]},
];
for (const c of FILTERS) {
  test("a filter with spaces in quotes: " + c.filter, async ({page}, info) => {
    const folder = filterFolder(info.outputPath());
    await h.openPage(page);
    await page.getByRole("textbox", {name: "Files to try in folders"}).fill(c.filter);
    await h.pick(page, "Choose a folder", folder);
    await h.waitForRunEnd(page);
    await expect(page.locator("#file-list .path")).toHaveText(c.tried);
    await expect(page.locator("#left-out")).toHaveText((4 - c.tried.length) + " files left out by the filter.");
  });
}

test("the filter is kept for the next visit, and the page works where storage is refused", async ({browser}, info) => {
  const folder = filterFolder(info.outputPath());
  const context = await browser.newContext();
  const page = await context.newPage();
  await h.openPage(page);
  await page.getByRole("textbox", {name: "Files to try in folders"}).fill("my*.b \"*.txt\"");
  await page.reload();
  await expect(page.getByRole("textbox", {name: "Files to try in folders"})).toHaveValue("my*.b \"*.txt\"");
  const other = await context.newPage();
  await h.openPage(other);
  await expect(other.getByRole("textbox", {name: "Files to try in folders"})).toHaveValue("my*.b \"*.txt\"");
  await context.close();

  const refused = await browser.newContext();
  await refused.addInitScript(() => {
    Object.defineProperty(window, "localStorage", {get() { throw new DOMException("The storage is off.", "SecurityError"); }});
  });
  const page2 = await refused.newPage();
  const errors = [];
  page2.on("pageerror", (error) => errors.push(String(error)));
  await h.openPage(page2);
  await expect(page2.getByRole("textbox", {name: "Files to try in folders"})).toHaveValue("*.b");
  await page2.getByRole("textbox", {name: "Files to try in folders"}).fill("script.b");
  await h.pick(page2, "Choose a folder", folder);
  await h.waitForRunEnd(page2);
  await expect(page2.locator("#file-list .path")).toHaveText(["data/script.b"]);
  expect(errors).toEqual([]);
  await refused.close();
});

// Leaving a page whose outputs live nowhere else asks first: where the
// browser gives the page no storage of its own (refused here before the
// page loads; so is a page opened from a file in Chromium), and not once
// every output is kept in it. The page is served, and clicked first: a
// browser asks only after a gesture.
const LEAVING = [
  {name: "storage refused", refuse: true, asked: ["beforeunload"],
   said: /^This run is not kept in the browser: it gives this page no storage \(The storage is off\.\)\. Opened from a web server/},
  {name: "every output kept", refuse: false, asked: [], said: /^Kept in this browser as it is made: 1 file, 252 bytes\. The browser lets this page keep up to /},
];

for (const c of LEAVING) {
  test("leaving the page with results, " + c.name + ": " + (c.asked.length ? "asks first" : "closes without asking"), async ({page}, info) => {
    const served = await h.servePage();
    if (c.refuse) {
      await page.addInitScript(() => {
        navigator.storage.getDirectory = () => Promise.reject(new DOMException("The storage is off.", "SecurityError"));
      });
    }
    const asked = [];
    page.on("dialog", (dialog) => {
      asked.push(dialog.type());
      dialog.dismiss();
    });
    await page.goto(served.url);
    await h.pick(page, "Choose scripts", h.writeFile(info.outputPath(), "hello.b", h.hello));
    await h.waitForRunEnd(page);
    await expect(page.locator("#kept-text")).toHaveText(c.said);
    await page.locator("#file-list").click();
    // Whichever comes first: the question, or the page closed.
    const outcome = Promise.race([page.waitForEvent("dialog").then(() => "asked"),
                                  page.waitForEvent("close").then(() => "closed")]);
    await page.close({runBeforeUnload: true});
    expect(await outcome).toBe(c.asked.length ? "asked" : "closed");
    expect(asked).toEqual(c.asked);
    if (c.asked.length) {
      expect(page.isClosed()).toBe(false);
      await expect(page.locator("#file-list .path")).toHaveText(["hello.b"]);
    }
    await served.close();
  });
}

test("a page that holds no output closes without a question", async ({page}) => {
  const asked = [];
  page.on("dialog", (dialog) => {
    asked.push(dialog.type());
    dialog.dismiss();
  });
  await h.openPage(page);
  await page.getByRole("textbox", {name: "Files to try in folders"}).click();
  const closed = page.waitForEvent("close");
  await page.close({runBeforeUnload: true});
  await closed;
  expect(asked).toEqual([]);
});
