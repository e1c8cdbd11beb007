// The text gets the window, as in an editor: the list of files at one
// side, sized by dragging its splitter or with the keys and hidden
// entirely, the views filling the rest, each alone or both; nothing of a
// view below the window and the page never scrolling as a whole, at
// 1280x800, 1366x768, 420 px wide and 200% zoom; a drag held at a view's
// bottom edge scrolls the view; the layout kept for the next visit.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

const WINDOWS = [
  {name: "1280x800", width: 1280, height: 800, scale: 1},
  {name: "1366x768", width: 1366, height: 768, scale: 1},
  {name: "420 px wide", width: 420, height: 800, scale: 1},
  {name: "1280x800 at 200% zoom", width: 640, height: 400, scale: 2},
  {name: "a phone held sideways", width: 844, height: 390, scale: 3},
];

// A folder of two scripts, the second of 20,000 lines or so.
function folder(info) {
  const top = info.outputPath("pick");
  h.writeFile(top, "data/hello.b", h.hello);
  h.makeScript(path.join(top, "data", "big.b"), 0.5, 300, 1);
  return path.join(top, "data");
}

// Where the page stands: the boxes of what must be in the window, and
// whether the page itself can scroll.
const standing = (page) => page.evaluate(() => {
  const root = document.documentElement;
  const inside = (element) => {
    if (!element || element.getClientRects().length === 0) return "not shown";
    const box = element.getBoundingClientRect();
    return box.left >= 0 && box.top >= 0 && box.right <= root.clientWidth + 0.5 && box.bottom <= root.clientHeight + 0.5 ?
      "inside" : "out: " + [box.left, box.top, box.right, box.bottom].map(Math.round).join(",");
  };
  window.scrollTo(0, 1e6);
  const scrolled = window.scrollY + document.body.scrollTop;
  window.scrollTo(0, 0);
  return {
    pageScrolls: root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth || scrolled > 0,
    parts: Object.fromEntries(["source-pane", "table-pane", "source-view", "table-view", "side", "splitter"]
      .map((id) => [id, inside(document.getElementById(id))])),
    bars: [...document.querySelectorAll(".view-bar")].map(inside),
  };
});

const firstShown = (page) => page.locator("#source-view .row .ln").first().textContent().then(Number);

for (const window_ of WINDOWS) {
  test("the window, " + window_.name + ": every view inside it, the page never scrolls; a drag held at the view's bottom edge scrolls the view", async ({browser}, info) => {
    const {context, page} = await h.pageInLayout(browser, window_);
    await h.openPage(page);
    expect((await standing(page)).pageScrolls).toBe(false);
    await h.pick(page, "Choose a folder", folder(info));
    await h.waitForRunEnd(page);
    // A short window leaves the list out at first: Files brings it.
    const files = page.getByRole("button", {name: "Files"});
    const listed = await files.getAttribute("aria-expanded") === "true";
    if (!listed) await files.click();
    await page.locator("#file-list .path", {hasText: "big.b"}).click();
    await expect(page.locator("#source-name")).toHaveText("data/big.bs");
    if (!listed) await files.click();
    // As the page first lays it out: each view shows a few rows at least.
    for (const id of ["source-view", "table-view"]) {
      expect(await page.locator("#" + id).evaluate((view) => Math.floor(view.clientHeight / 18)), id).toBeGreaterThanOrEqual(3);
    }
    for (const shown of ["both", "source", "table", "both"]) {
      await page.locator(".view-choice button[data-views=\"" + shown + "\"]").click();
      const now = await standing(page);
      expect(now.pageScrolls, shown).toBe(false);
      expect(now.bars.filter((bar) => bar !== "not shown").every((bar) => bar === "inside"), shown + " " + now.bars).toBe(true);
      for (const pane of ["source", "table"]) {
        const want = shown === "both" || shown === pane ? "inside" : "not shown";
        expect(now.parts[pane + "-pane"], shown + ": " + pane).toBe(want);
        expect(now.parts[pane + "-view"], shown + ": " + pane).toBe(want);
      }
      expect(now.parts.side).toMatch(/^(inside|not shown)$/);
    }

    // A drag from the first row to the view's bottom edge, held there: the
    // view scrolls, the page does not.
    const box = await page.locator("#source-view").evaluate((view) => {
      const r = view.getBoundingClientRect();
      return {left: r.left + view.clientLeft, top: r.top + view.clientTop, bottom: r.top + view.clientTop + view.clientHeight};
    });
    const x = box.left + 90;
    await page.mouse.move(x, box.top + 9);
    await page.mouse.down();
    await page.mouse.move(x, box.bottom - 1, {steps: 3});
    await expect.poll(() => firstShown(page), {intervals: [50]}).toBeGreaterThan(20);
    await page.mouse.up();
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    expect((await standing(page)).pageScrolls).toBe(false);
    await context.close();
  });
}

// The list's size and the views shown, by the keys and the pointer.
const sideSize = (page, across) => page.locator("#side").evaluate((side, across) => {
  const box = side.getBoundingClientRect();
  return side.getClientRects().length ? Math.round(across === "height" ? box.height : box.width) : 0;
}, across);

const SPLITTERS = [
  {name: "beside the views", width: 1280, height: 800, across: "width", grow: "ArrowRight", shrink: "ArrowLeft",
   orientation: "vertical"},
  {name: "above the views (420 px wide)", width: 420, height: 800, across: "height", grow: "ArrowDown", shrink: "ArrowUp",
   orientation: "horizontal"},
];
for (const s of SPLITTERS) {
  test("the list " + s.name + ": resized by the keys and by a drag, hidden and shown again", async ({browser}, info) => {
    const {context, page} = await h.pageInLayout(browser, {width: s.width, height: s.height, scale: 1});
    await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
    const splitter = page.getByRole("separator", {name: s.across === "width" ? "Width of the list of files" : "Height of the list of files"});
    await expect(splitter).toHaveAttribute("aria-orientation", s.orientation);
    await splitter.focus();
    const before = await sideSize(page, s.across);
    await page.keyboard.press(s.grow);
    await page.keyboard.press(s.grow);
    expect(await sideSize(page, s.across)).toBe(before + 32);
    await expect(splitter).toHaveAttribute("aria-valuenow", String(before + 32));
    await page.keyboard.press(s.shrink);
    expect(await sideSize(page, s.across)).toBe(before + 16);
    await page.keyboard.press("Home");
    const least = await sideSize(page, s.across);
    expect(least).toBeLessThan(before);
    await page.keyboard.press("End");
    const most = await sideSize(page, s.across);
    expect(most).toBeGreaterThan(before);
    expect((await standing(page)).parts[s.across === "width" ? "source-view" : "table-view"]).toBe("inside");

    // A drag of the splitter: the list's edge follows the pointer.
    const handle = await splitter.boundingBox();
    const from = {x: handle.x + handle.width / 2, y: handle.y + handle.height / 2};
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    const to = s.across === "width" ? {x: from.x - 150, y: from.y} : {x: from.x, y: from.y - 60};
    await page.mouse.move(to.x, to.y, {steps: 5});
    await page.mouse.up();
    expect(Math.abs(await sideSize(page, s.across) - (most - (s.across === "width" ? 150 : 60)))).toBeLessThanOrEqual(4);
    const dragged = await sideSize(page, s.across);

    // Enter hides the list and shows it again as it was; so does Files.
    await splitter.focus();
    await page.keyboard.press("Enter");
    await expect(page.locator("#side")).toBeHidden();
    await expect(page.getByRole("button", {name: "Files"})).toHaveAttribute("aria-expanded", "false");
    await expect(splitter).toHaveAttribute("aria-valuetext", "hidden");
    await page.keyboard.press("Enter");
    await expect(page.locator("#side")).toBeVisible();
    expect(await sideSize(page, s.across)).toBe(dragged);
    await page.locator("#file-list").focus();
    await page.getByRole("button", {name: "Files"}).click();
    await expect(page.locator("#side")).toBeHidden();
    expect((await standing(page)).pageScrolls).toBe(false);
    await page.getByRole("button", {name: "Files"}).click();
    await expect(page.locator("#side")).toBeVisible();
    expect(await h.wcagViolations(page)).toEqual([]);
    await context.close();
  });
}

test("the layout kept for the next visit: the list's width, hidden, the views and the console; where storage is refused, the page works the same", async ({browser}, info) => {
  const script = h.writeFile(info.outputPath(), "hello.b", h.hello);
  const context = await browser.newContext({viewport: {width: 1280, height: 800}});
  const page = await context.newPage();
  await h.runFiles(page, script);
  await page.getByRole("separator").focus();
  for (let i = 0; i < 3; ++i) await page.keyboard.press("Shift+ArrowRight");
  const width = await sideSize(page, "width");
  await page.getByRole("button", {name: "Table", exact: true}).click();
  await page.getByRole("button", {name: "Console"}).click();
  await expect(page.locator("#console-panel")).toBeHidden();
  await page.reload();
  await h.pick(page, "Choose scripts", script);
  await h.waitForRunEnd(page);
  expect(await sideSize(page, "width")).toBe(width);
  await expect(page.locator("#source-pane")).toBeHidden();
  await expect(page.locator("#table-view .row")).toHaveCount(4);
  await expect(page.getByRole("button", {name: "Table", exact: true})).toHaveAttribute("aria-pressed", "true");
  await expect(page.locator("#console-panel")).toBeHidden();
  await page.getByRole("button", {name: "Files"}).click();
  await page.reload();
  await h.pick(page, "Choose scripts", script);
  await h.waitForRunEnd(page);
  await expect(page.locator("#side")).toBeHidden();
  await context.close();

  const refused = await browser.newContext({viewport: {width: 1280, height: 800}});
  await refused.addInitScript(() => {
    Object.defineProperty(window, "localStorage", {get() { throw new DOMException("The storage is off.", "SecurityError"); }});
  });
  const page2 = await refused.newPage();
  const errors = [];
  page2.on("pageerror", (error) => errors.push(String(error)));
  await h.runFiles(page2, script);
  await expect(page2.locator("#side")).toBeVisible();
  await page2.getByRole("button", {name: "Source", exact: true}).click();
  await expect(page2.locator("#table-pane")).toBeHidden();
  await page2.getByRole("separator").focus();
  await page2.keyboard.press("Enter");
  await expect(page2.locator("#side")).toBeHidden();
  expect(errors).toEqual([]);
  await refused.close();
});

test("a #define line opened while the table is hidden shows the table, for this visit", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
  await page.getByRole("button", {name: "Source", exact: true}).click();
  await expect(page.locator("#table-pane")).toBeHidden();
  await page.locator("#source-view .tok-name", {hasText: "Main"}).click();
  await page.locator("#defines button.define").first().click();
  await expect(page.locator("#table-pane")).toBeVisible();
  await expect(page.locator("#table-view .row.picked .ln")).toHaveText("2");
  await expect(page.locator("#table-view .row.picked")).toBeInViewport();
  await expect(page.getByRole("button", {name: "Both"})).toHaveAttribute("aria-pressed", "true");
  // For this visit: what is kept is the choice made, the source alone.
  await page.getByRole("separator").focus();
  await page.keyboard.press("ArrowRight");
  await page.reload();
  await h.pick(page, "Choose scripts", path.join(info.outputPath(), "hello.b"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#table-pane")).toBeHidden();
  await expect(page.getByRole("button", {name: "Source", exact: true})).toHaveAttribute("aria-pressed", "true");
});
