// Long work on the page's main thread goes in slices, each a bounded count
// of work (the times are web/bench/'s): a pick of 2,001 files, the list
// ordered by size, a table of a million #define lines read for its names.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// Before the page loads: a ticker, a message that posts itself again, so
// that each of the page's tasks falls between two of its turns; and for
// each turn, how many input sizes were asked of the browser (each a call
// that waits for its answer) and how many texts were decoded (each
// #define line's name is one); and for each task, how many options joined
// the list of files (a busy browser may run several tasks between two
// turns). window.work.most holds the most of each.
async function countWorkPerTurn(page) {
  await page.addInitScript(() => {
    const work = window.work = {turn: 0, counts: {}, most: {sizes: 0, options: 0, decoded: 0}, ticking: false};
    const ticker = new MessageChannel();
    ticker.port1.onmessage = () => {
      work.turn++;
      work.counts = {};
      if (work.ticking) ticker.port2.postMessage(0);
    };
    work.start = () => {
      work.ticking = true;
      ticker.port2.postMessage(0);
    };
    const note = (kind, count) => {
      work.counts[kind] = (work.counts[kind] || 0) + count;
      work.most[kind] = Math.max(work.most[kind], work.counts[kind]);
    };
    const size = Object.getOwnPropertyDescriptor(Blob.prototype, "size");
    Object.defineProperty(Blob.prototype, "size", {get() {
      if (this instanceof File) note("sizes", 1);
      return size.get.call(this);
    }});
    const decode = TextDecoder.prototype.decode;
    TextDecoder.prototype.decode = function (...args) {
      note("decoded", 1);
      return decode.apply(this, args);
    };
    document.addEventListener("DOMContentLoaded", () => {
      // A task's changes to the list come to the observer together, once
      // the task is done: the options a task made, whatever the turns. The
      // options come in groups: an option added alone, or the options in a
      // group added. An option moved (the list put in another order) comes
      // again as added, so only an option never seen before counts.
      const seen = new WeakSet();
      new MutationObserver((records) => {
        let made = 0;
        const count = (option) => {
          if (!seen.has(option)) made++;
          seen.add(option);
        };
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node.nodeType !== Node.ELEMENT_NODE) continue;
            if (node.matches("[role=option]")) count(node);
            else node.querySelectorAll("[role=option]").forEach(count);
          }
        }
        work.most.options = Math.max(work.most.options, made);
      }).observe(document.getElementById("file-list"), {childList: true, subtree: true});
    });
  });
}

test("a pick of 2,001 files: the list made and the sizes read a slice at a time", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 2000; ++i) h.writeFile(top, "data/d" + (i % 20) + "/s" + String(i).padStart(4, "0") + ".b", h.hello);
  // The largest, last by path: first once the order by size is made.
  h.writeFile(top, "data/d19/s2000.b", h.scriptBytes(Buffer.alloc(1000, h.NEWLINE), [[[1, 2, 3, 4], "x"]]));
  await countWorkPerTurn(page);
  await h.openPage(page);
  await page.evaluate(() => window.work.start());
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await expect(page.locator("#file-list .item")).toHaveCount(2001);
  // The order by size reads every size first.
  await page.getByLabel("Order").selectOption("by size, largest first");
  await expect(page.locator("#file-list .item").first().locator(".path")).toHaveText("data/d19/s2000.b");
  await page.getByLabel("Paths containing").fill("s1999");
  await expect(page.locator("#file-list .item:visible .path")).toHaveText(["data/d19/s1999.b"]);
  const most = await page.evaluate(() => window.work.most);
  await page.evaluate(() => { window.work.ticking = false; });
  // 200 options and 100 sizes a slice (OPTIONS_PER_SLICE, SIZES_PER_SLICE);
  // the pool asks one size for each job it gives out.
  expect(most.options).toBeLessThanOrEqual(200);
  expect(most.sizes).toBeLessThanOrEqual(100 + 4);
  expect(most.sizes).toBeGreaterThan(0);
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 2,001 / 2,001");
  await expect(page.locator("#files-heading")).toHaveText("Files (1 of 2,001 files shown)");
});

test("a table of a million #define lines: its names read a slice at a time", async ({page}, info) => {
  const script = h.makeScript(info.outputPath("names.b"), 0.02, 1000000, 5);
  await countWorkPerTurn(page);
  await h.openPage(page);
  await page.evaluate(() => window.work.start());
  await h.pick(page, "Choose scripts", script);
  await h.waitForRunEnd(page);
  await expect(page.locator("#table-info")).toContainText("1,000,001 lines");
  // The source's names are coloured once the table is read.
  const name = page.locator("#source-view .tok-name").first();
  await expect(name).toBeVisible();
  await name.click();
  await expect(page.locator("#defines")).toContainText("1 #define line:");
  const most = await page.evaluate(() => window.work.most);
  await page.evaluate(() => { window.work.ticking = false; });
  // LINES_PER_SLICE names, and the rows of a view drawn in the same turn.
  expect(most.decoded).toBeLessThanOrEqual(20000 + 500);
});

// The options go in groups of about 100 (list/chunks.js's CHUNK_SIZE),
// each laid out and painted on its own, so that a change in an option
// costs the browser its group and a frame's layout walks the groups, not
// the thousands of options. Ordered by state, each file of a run moves
// as it starts and ends, finished ones to the end: the groups they join
// split, and the list keeps the order.
test("a run of 1,000 files ordered by state: the options in groups of a bounded size, each contained", async ({page}, info) => {
  const top = info.outputPath("pick");
  h.writeFile(top, "first/a.b", h.hello);
  h.writeFile(top, "first/b.b", h.hello);
  for (let i = 0; i < 1000; ++i) h.writeFile(top, "data/d" + (i % 10) + "/s" + String(i).padStart(4, "0") + ".b", h.hello);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "first"));
  await h.waitForRunEnd(page);
  await page.getByLabel("Order").selectOption("by state");
  await h.pick(page, "Choose a folder", path.join(top, "data"), "Start a new run");
  await expect(page.locator("#progress-text")).toHaveText("done, 1,000 / 1,000", {timeout: 170000});
  const list = await page.evaluate(() => {
    const groups = Array.from(document.getElementById("file-list").children);
    return {groups: groups.map((group) => ({size: group.querySelectorAll("[role=option]").length,
                                            options: group.childElementCount, role: group.getAttribute("role"),
                                            contain: getComputedStyle(group).contain})),
            paths: Array.from(document.querySelectorAll("#file-list .path"), (path) => path.textContent)};
  });
  expect(list.paths).toEqual(list.paths.slice().sort());
  expect(list.paths.length).toBe(1000);
  expect(list.groups.length).toBeLessThanOrEqual(40);
  for (const group of list.groups) {
    expect(group.role).toBe("none");
    expect(group.contain).toMatch(/layout/);
    expect(group.contain).toMatch(/paint/);
    expect(group.options).toBe(group.size);
    expect(group.size).toBeGreaterThan(0);
    expect(group.size).toBeLessThan(200);
  }
});
