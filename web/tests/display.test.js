// The page as everyone sees it: Windows high contrast (forced colors), a
// dark system theme, a narrow window or a large zoom, a name of 242
// characters; and axe finds nothing of WCAG 2.0 and 2.1 A and AA there.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// A name of 242 characters (with its ".b"): no space, no place to break.
const LONG_NAME = "a-script-whose-name-goes-on-".repeat(9).slice(0, 240) + ".b";

// Seen apart from the page around it: its own background, or a ring.
function standsOut(locator) {
  return locator.evaluate((element) => {
    const style = getComputedStyle(element);
    const page = getComputedStyle(document.body).backgroundColor;
    const background = style.backgroundColor;
    const painted = background !== page && !/rgba\(.*, 0\)$/.test(background) && background !== "transparent";
    return painted || (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1);
  });
}

// A page that sees the system's colours as media says ({forcedColors:
// "active"}, {colorScheme: "dark"}). Chromium emulates them for a page.
// Playwright's WebDriver BiDi driver (1.64) emulates no media features,
// and Firefox takes them from the user's settings, which are the whole
// browser's: there the page is in a Firefox of the test's own, started
// with those settings (closed after the test). Forced colours
// are Firefox's "override the colours of pages: always" with the
// selection colours of Windows' High Contrast White theme, as Chromium's
// emulation has them (a Linux theme's own, white on #3399FF, are not a
// contrast theme's).
const FIREFOX_SETTINGS = {
  forcedColors: {"browser.display.document_color_use": 2, "ui.highlight": "#37006e", "ui.highlighttext": "#ffffff"},
  colorScheme: {"layout.css.prefers-color-scheme.content-override": 0},
};
const ownBrowsers = [];
test.afterEach(async () => {
  for (const browser of ownBrowsers.splice(0)) await browser.close();
});
async function pageSeeing(page, playwright, media) {
  if (h.engine(page) !== "firefox") {
    await page.emulateMedia(media);
    return page;
  }
  const project = test.info().project.use;
  const prefs = Object.keys(media).reduce((all, key) => ({...all, ...FIREFOX_SETTINGS[key]}),
                                          project.launchOptions.firefoxUserPrefs);
  const browser = await playwright.firefox.launch({...project.launchOptions, channel: project.channel,
                                                   firefoxUserPrefs: prefs});
  ownBrowsers.push(browser);
  return (await browser.newContext({viewport: project.viewport, acceptDownloads: true})).newPage();
}

test("forced colors: the progress bar, the cursor row, the picked line and the shown file stay visible", async ({page: given, playwright}, info) => {
  const page = await pageSeeing(given, playwright, {forcedColors: "active"});
  expect(await page.evaluate(() => matchMedia("(forced-colors: active)").matches)).toBe(true);
  await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
  expect(await standsOut(page.locator("#progress-fill"))).toBe(true);
  expect(await standsOut(page.locator("#file-list [aria-selected=true]"))).toBe(true);
  await page.locator("#source-view .tok-name", {hasText: "Main"}).click();
  await expect(page.locator("#table-view .row.picked")).toHaveCount(1);
  expect(await standsOut(page.locator("#table-view .row.picked"))).toBe(true);
  await page.locator("#source-view").focus();
  await page.keyboard.press("ArrowDown");
  expect(await standsOut(page.locator("#source-view .row.cursor"))).toBe(true);
  // A selection over lines: drawn in the system's highlight.
  await page.keyboard.press("Shift+ArrowDown");
  await page.keyboard.press("Shift+End");
  await expect(page.locator("#source-view .sel")).not.toHaveCount(0);
  // Found and read in one task: the rows are drawn again as the view
  // settles, and a row taken away has no computed style.
  await expect.poll(() => page.evaluate(() => getComputedStyle(document.querySelector("#source-view .sel")).forcedColorAdjust))
    .toBe("none");
  expect(await standsOut(page.locator("#source-view .sel").first())).toBe(true);
  expect(await h.wcagViolations(page)).toEqual([]);
});

test("a dark system theme: a dark page, every text readable", async ({page: given, playwright}, info) => {
  const page = await pageSeeing(given, playwright, {colorScheme: "dark"});
  await h.openPage(page);
  const top = info.outputPath("pick");
  h.writeFile(top, "data/a.b", h.hello);
  h.writeFile(top, "data/sub/picture.b", Buffer.from("89504e470d0a1a0a", "hex"));
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await page.locator("#source-view .tok-name", {hasText: "Main"}).click();
  await page.locator("#search").fill("Main");
  await page.locator("#search-results [role=option]").first().click();
  await expect(page.locator("#source-view mark")).toHaveCount(1);
  // A selection over the match and the values around it, and its bar.
  await page.locator("#source-view").focus();
  await page.keyboard.press("Control+A");
  await expect(page.locator("#source-pane .view-said")).toHaveText(/^Selected: lines 1 to 13 /);
  const light = await page.evaluate(() => {
    const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  });
  expect(light).toBeLessThan(0.2);
  expect(await h.wcagViolations(page)).toEqual([]);
});

test("the console and the banner, when they scroll, take the focus and have a name", async ({browser}, info) => {
  const context = await browser.newContext({viewport: {width: 420, height: 800}});
  const page = await context.newPage();
  await h.runFiles(page, h.writeFile(info.outputPath(), LONG_NAME, h.hello));
  // A narrow window leaves the console out at first: Console brings it.
  await page.getByRole("button", {name: "Console"}).click();
  await page.locator("#banner summary").click();
  for (const [id, name] of [["console-text", "Console output"], ["banner-text", "The tool's banner"]]) {
    await expect(page.locator("#" + id)).toHaveAttribute("tabindex", "0");
    await expect(page.getByRole("region", {name})).toBeVisible();
  }
  expect(await h.wcagViolations(page)).toEqual([]);
  await context.close();
});

for (const layout of h.LAYOUTS.filter((layout) => layout.reflow)) {
  test("reflow, " + layout.name + ": a 242-character name and a search, no sideways scroll", async ({browser}, info) => {
    const {context, page} = await h.pageInLayout(browser, layout);
    await h.runFiles(page, h.writeFile(info.outputPath(), LONG_NAME, h.hello));
    // A short window leaves the list and the search out at first: Files brings them.
    const files = page.getByRole("button", {name: "Files"});
    if (await files.getAttribute("aria-expanded") === "false") await files.click();
    await page.locator("#search").fill("Main");
    await expect(page.locator("#search-results [role=option]")).toHaveCount(2);
    const widths = await page.evaluate(() => ({page: document.documentElement.scrollWidth,
                                               window: document.documentElement.clientWidth}));
    expect(widths.page).toBeLessThanOrEqual(widths.window);
    for (const pane of ["source", "table"]) {
      const button = page.locator("#" + pane + "-download");
      const box = await button.boundingBox();
      expect(box.x + box.width).toBeLessThanOrEqual(widths.window);
      // "Download" itself in sight, on the button's first line.
      const word = await button.evaluate((element) => {
        const range = document.createRange();
        range.setStart(element.firstChild, 0);
        range.setEnd(element.firstChild, "Download".length);
        const r = range.getBoundingClientRect();
        const b = element.getBoundingClientRect();
        return {inside: r.left >= b.left && r.right <= b.right, text: range.toString()};
      });
      expect(word).toEqual({inside: true, text: "Download"});
    }
    if (layout.width === 420) expect(await h.wcagViolations(page)).toEqual([]);
    await context.close();
  });
}
