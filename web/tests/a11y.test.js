// Everyone can use it: axe finds no violation of WCAG 2.0, 2.1 or 2.2 (A
// and AA), nor a serious or critical one of any other rule, in any state,
// and a keyboard alone reaches every control, name and table line.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

const STATES = [
  {name: "empty", files: () => null},
  {name: "one file", files: (dir) => [h.writeFile(dir, "hello.b", h.hello)]},
  {name: "many files", files: (dir) => {
    h.writeFile(dir, "data/a.b", h.hello);
    h.writeFile(dir, "data/sub/b.b", h.hello);
    h.writeFile(dir, "data/sub/picture.b", Buffer.from("89504e470d0a1a0a", "hex"));
    return path.join(dir, "data");
  }},
  {name: "error", files: (dir) => [h.writeFile(dir, "picture.b", Buffer.from("89504e470d0a1a0a", "hex"))]},
];


for (const state of STATES) {
  test("no violation: " + state.name, async ({page}, info) => {
    await h.openPage(page);
    const files = state.files(info.outputPath("files"));
    if (files) {
      await h.pick(page, typeof files === "string" ? "Choose a folder" : "Choose scripts", files);
      await h.waitForRunEnd(page);
    }
    expect(await h.seriousViolations(page)).toEqual([]);
    expect(await h.wcagViolations(page)).toEqual([]);
  });
}

// The layout's own states: the list hidden, one view alone, the console
// hidden, the keys' help open; the list above the views in a narrow window.
const LAYOUT_STATES = [
  {name: "the list hidden, the source alone, the console hidden", width: 1280,
   clicks: ["Files", "Source", "Console"]},
  {name: "the table alone, the keys' help open", width: 1280, clicks: ["Table", "Keys"]},
  {name: "a narrow window: the list above the views", width: 420, clicks: []},
];
for (const state of LAYOUT_STATES) {
  test("no violation, the layout: " + state.name, async ({browser}, info) => {
    const context = await browser.newContext({viewport: {width: state.width, height: 800}});
    const page = await context.newPage();
    await h.runFiles(page, h.writeFile(info.outputPath("files"), "hello.b", h.hello));
    for (const name of state.clicks) {
      await (name === "Keys" ? page.locator("#keys-help summary") : page.getByRole("button", {name, exact: true})).click();
    }
    expect(await h.seriousViolations(page)).toEqual([]);
    expect(await h.wcagViolations(page)).toEqual([]);
    await context.close();
  });
}

test("keyboard only: the list's splitter, Files, the views shown", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath("files"), "hello.b", h.hello));
  await page.bringToFront();
  await page.locator("#pick-files").focus();
  await tabTo(page, () => document.activeElement.id === "splitter");
  expect(await focusIsVisible(page)).toBe(true);
  const width = () => page.locator("#side").evaluate((side) => side.getBoundingClientRect().width);
  const before = await width();
  await page.keyboard.press("ArrowRight");
  expect(await width()).toBe(before + 16);
  await page.keyboard.press("Enter");
  await expect(page.locator("#side")).toBeHidden();
  await tabTo(page, () => document.activeElement.id === "side-toggle");
  expect(await focusIsVisible(page)).toBe(true);
  await page.keyboard.press("Enter");
  await expect(page.locator("#side")).toBeVisible();
  await tabTo(page, () => document.activeElement.dataset.views === "table");
  expect(await focusIsVisible(page)).toBe(true);
  await page.keyboard.press("Enter");
  await expect(page.locator("#source-pane")).toBeHidden();
  await tabTo(page, () => document.activeElement.id === "table-view");
  await page.keyboard.press("ArrowDown");
  await expect(page.locator("#table-view .row.cursor .ln")).toHaveText("2");
});

async function tabTo(page, accept, most = 60) {
  for (let i = 0; i < most; ++i) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(accept)) return;
  }
  throw new Error("Tab never reached it: " + accept);
}

async function focusIsVisible(page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
  });
}

test("keyboard only: choose a script, open a name, reach its table line", async ({page}, info) => {
  const hello = h.writeFile(info.outputPath("files"), "hello.b", h.hello);
  await h.openPage(page);
  await page.bringToFront();  // keys go to the page that has the focus
  // Waited for from the start: Playwright takes over the chooser only once
  // it has told the browser to, which a key pressed at once can outrun.
  const chooser = page.waitForEvent("filechooser");
  await tabTo(page, () => document.activeElement.id === "pick-files");
  expect(await focusIsVisible(page)).toBe(true);
  await page.keyboard.press("Enter");
  await (await chooser).setFiles([hello]);
  await h.waitForRunEnd(page);
  await expect(page.locator("#status")).toHaveText("Done: hello.b decompiled.");

  await tabTo(page, () => document.activeElement.id === "source-view");
  expect(await focusIsVisible(page)).toBe(true);
  for (let i = 0; i < 4; ++i) await page.keyboard.press("ArrowDown");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText("5");
  await page.keyboard.press("ArrowRight");
  await expect(page.locator("#source-view .row.cursor .tok-name.selected")).toHaveText("Main");
  await page.keyboard.press("ArrowRight");
  await expect(page.locator("#source-view .row.cursor .tok-name.selected")).toHaveText("x");
  await page.keyboard.press("Enter");
  await expect(page.locator("#defines")).toContainText("AABBCCDD\tx");

  await tabTo(page, () => document.activeElement.classList.contains("define"));
  expect(await focusIsVisible(page)).toBe(true);
  await page.keyboard.press("Enter");
  await expect(page.locator("#table-view .row.picked .ln")).toHaveText("3");
  await tabTo(page, () => document.activeElement.id === "table-view");
  await page.keyboard.press("ArrowDown");
  await expect(page.locator("#table-view .row.cursor .ln")).toHaveText("4");
});
