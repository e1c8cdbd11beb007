// Long rows draw at once: a screen of rows of 20 KB each makes into
// elements only the part of each row in sight (and a margin), and the
// view's size is read when it changes, not per row or per scroll. Counted,
// not timed: the elements and characters a task puts into the page, and
// the reads of a view's size.
const {test, expect} = require("@playwright/test");
const h = require("./helpers");

test.use({permissions: ["clipboard-read", "clipboard-write"]});

const KEY = [0xA0, 0xB0, 0xC0, 0x01];
const LINES = 60;

// Names of about 20 KB, each a row of the source written LINES times.
const ROWS = [
  // The text of a quote, then 4,000 value heads that never close: each
  // # is tried as a value's start.
  {name: "4,000 #int( after a quote", text: "a\"" + "#int(".repeat(4000), ascii: true},
  // 10,000 control characters, each drawn as an escape of its own element.
  {name: "10,000 control characters", text: "a\x01".repeat(10000)},
];

// Before the page loads: reads of a view's size (clientHeight,
// clientWidth, offsetHeight, offsetWidth of an element of class "view")
// counted in window.viewSizeReads.
async function countViewSizeReads(page) {
  await page.addInitScript(() => {
    window.viewSizeReads = 0;
    for (const [proto, names] of [[Element.prototype, ["clientHeight", "clientWidth"]],
                                  [HTMLElement.prototype, ["offsetHeight", "offsetWidth"]]]) {
      for (const name of names) {
        const real = Object.getOwnPropertyDescriptor(proto, name);
        Object.defineProperty(proto, name, {configurable: true, get() {
          if (this.classList && this.classList.contains("view")) window.viewSizeReads++;
          return real.get.call(this);
        }});
      }
    }
  });
}
const sizeReads = (page) => page.evaluate(() => { const n = window.viewSizeReads; window.viewSizeReads = 0; return n; });

// What a person sees of the two views: rows and columns in sight. A task
// may make each row in sight of both views, of at most four times the
// columns in sight (the part in sight and a screenful either side) and a
// little more.
async function mostPerTask(page) {
  const sight = await page.evaluate(() => ["source-view", "table-view"].map((id) => {
    const view = document.getElementById(id);
    const tx = document.querySelector(".probe .tx");
    const column = tx.getBoundingClientRect().width / 10;
    return {rows: Math.ceil(view.clientHeight / 18) + 1, columns: Math.ceil(view.clientWidth / column)};
  }));
  return sight.reduce((sum, view) => sum + view.rows * (4 * view.columns + 100), 0);
}

for (const row of ROWS) {
  test("long rows, " + row.name + ": each task makes the part in sight; the view's size read once per resize", async ({page}, info) => {
    const code = [];
    for (let i = 0; i < LINES; ++i) code.push(h.NAME, ...KEY, h.NEWLINE);
    const script = h.writeFile(info.outputPath(), "long.b", h.scriptBytes(code, [[KEY, row.text]]));
    await h.countDomWork(page);
    await countViewSizeReads(page);
    await h.openPage(page);
    await h.domWork(page);  // the page's own load
    await h.pick(page, "Choose scripts", script);
    await h.waitForRunEnd(page);
    await expect(page.locator("#source-view .row")).not.toHaveCount(0);
    const most = await mostPerTask(page);
    const bound = (work) => expect(Math.max(work.elements, work.characters), JSON.stringify(work)).toBeLessThanOrEqual(most);
    bound(await h.domWork(page));
    await sizeReads(page);

    // Down a row at a time, a page, sideways to the row's end and back, and
    // along it with the wheel.
    const view = page.locator("#source-view");
    await view.focus();
    for (let i = 0; i < 8; ++i) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("PageDown");
    await page.keyboard.press("End");
    const cursor = page.locator("#source-view .row.cursor");
    await expect(cursor.locator(".caret")).toBeInViewport();
    await expect(cursor.locator(".tx")).toHaveText(new RegExp(escape(row.text.slice(-40)) + "$"));
    bound(await h.domWork(page));
    await page.keyboard.press("Home");
    await expect(cursor.locator(".tx")).toHaveText(new RegExp("^:: " + escape(row.text.slice(0, 40))));
    const box = await view.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 6; ++i) await page.mouse.wheel(1500, 0);
    await page.mouse.wheel(0, 5 * 18);
    await expect.poll(() => page.evaluate(() => document.getElementById("source-view").scrollLeft)).toBeGreaterThan(8000);
    bound(await h.domWork(page));
    expect(await sizeReads(page)).toBe(0);

    // Where the part drawn stands: the caret at a row's end, then a
    // Shift+click far along it selects from the character under the
    // pointer to the end: the characters drawn right of it, as many as the
    // columns from there to the row's end. A click alone would pick the
    // name.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("End");
    const target = page.locator("#source-view .row.cursor");
    await expect(target.locator(".caret")).toBeInViewport();
    const at = await target.evaluate((element) => {
      const view = document.getElementById("source-view");
      const column = document.querySelector(".probe .tx").getBoundingClientRect().width / 10;
      const x = view.getBoundingClientRect().left + view.clientWidth / 2;
      const tx = element.querySelector(".tx");
      // The characters drawn right of x, each found where the browser drew it.
      let after = 0;
      const range = document.createRange();
      const walker = document.createTreeWalker(tx, NodeFilter.SHOW_TEXT);
      for (let node; (node = walker.nextNode());) {
        for (let i = 0; i < node.length; ++i) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const box = range.getBoundingClientRect();
          if ((box.left + box.right) / 2 > x) ++after;
        }
      }
      return {x, y: element.getBoundingClientRect().top + 9, after,
              toEnd: (tx.getBoundingClientRect().right - x) / column};
    });
    await page.keyboard.down("Shift");
    await page.mouse.click(at.x, at.y);
    await page.keyboard.up("Shift");
    await page.evaluate(() => navigator.clipboard.writeText("(nothing copied)"));
    await page.keyboard.press("Control+C");
    await expect(page.locator("#source-pane .view-said")).toHaveText(/^Copied line /);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const rowText = ":: " + row.text;
    expect(rowText.endsWith(copied), copied.slice(0, 40)).toBe(true);
    expect(copied.length).toBe(at.after);
    // Where every character takes a column (no font's own widths): the
    // gaps stand for the columns left out exactly.
    if (row.ascii) expect(Math.abs(copied.length - at.toEnd)).toBeLessThanOrEqual(1);
    bound(await h.domWork(page));

    // A resize: each view's size read again, a few times at most, not per row.
    await page.setViewportSize({width: 1100, height: 700});
    await expect.poll(() => page.evaluate(() => window.viewSizeReads)).toBeGreaterThan(0);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await sizeReads(page)).toBeLessThanOrEqual(8);
    bound(await h.domWork(page));
  });
}

function escape(text) {
  return text.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&").replace(/\x01/g, "\u2401");
}
