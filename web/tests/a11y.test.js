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
