// The search as a find widget: its matches one control grouped by file,
// "3 of 17" beside the box, every match in the views marked, the search
// of one script or of all, Stop for a search that runs long, the keys
// said beside the box, canonically equal text found alike, and the work
// of each slice bounded whatever the query.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// A script from lines of names: each name gets a key of its own, and the
// table a #define line for each, in order. Names are given as UTF-8.
function scriptOfNames(lines) {
  const names = [...new Set(lines.flat())];
  const keyOf = (name) => [0x10 + (names.indexOf(name) & 0x3F), 0x20 + (names.indexOf(name) >> 6), 0x30, 0x40];
  const code = [];
  for (const line of lines) {
    for (const name of line) code.push(h.NAME, ...keyOf(name));
    code.push(h.NEWLINE);
  }
  return h.scriptBytes(code, names.map((name) => [keyOf(name), Buffer.from(name, "utf8").toString("latin1")]));
}

async function runFolder(page, top, files) {
  for (const [rel, bytes] of Object.entries(files)) h.writeFile(top, rel, bytes);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
}

const box = (page) => page.getByRole("searchbox", {name: "Search the sources and tables"});
const info = (page) => page.locator("#search-info");
const count = (page) => page.locator("#search-count");

async function searchFor(page, query) {
  await box(page).fill("");
  await expect(info(page)).toHaveText("");
  await box(page).fill(query);
  await expect(info(page)).not.toHaveText(/^(|Searching…)$/);
}

// The id of the results' cursor (their active descendant).
const cursorId = (page) => page.locator("#search-results").getAttribute("aria-activedescendant");

test("1,302 matches: one Tab stop, grouped by file with counts, moved by its keys, with a link past it", async ({page}, info_) => {
  const a = Array.from({length: 700}, () => ["Target", "x"]);
  const b = Array.from({length: 600}, () => ["Target"]);
  await runFolder(page, info_.outputPath("pick"), {"data/a.b": scriptOfNames(a), "data/b.b": scriptOfNames(b)});
  await searchFor(page, "target");
  await expect(info(page)).toHaveText("1,302 matches in 4 files (the first 1,000 listed).");
  await expect(count(page)).toHaveText("1,302 matches");
  const results = page.locator("#search-results [role=option]");
  await expect(results).toHaveCount(1000);
  await expect(page.locator("#search-results .group-head")).toHaveText([
    "data/a.bs (700 matches)", "data/a.bt (1 match)", "data/b.bs (600 matches, 299 listed)"]);
  await expect(page.getByRole("group", {name: "data/a.bt (1 match)"}).getByRole("option"))
    .toHaveText("2: #define 10203040 Target");

  // From the list of files to the source view: a few Tab stops, not one
  // per match (the search's own, the list's splitter and the layout's
  // buttons, the source's head).
  await page.locator("#file-list").focus();
  const presses = await h.tabsUntil(page, "source-view");
  expect(presses).toBeLessThanOrEqual(19);

  // The keys move the cursor; Enter opens its match, which the list then
  // shows as selected.
  await page.locator("#search-results").focus();
  expect(await cursorId(page)).toBe("match-0");
  const steps = [["ArrowDown", "match-1"], ["End", "match-999"], ["ArrowUp", "match-998"], ["Home", "match-0"]];
  for (const [key, id] of steps) {
    await page.keyboard.press(key);
    expect(await cursorId(page), key).toBe(id);
  }
  await page.keyboard.press("PageDown");
  expect(Number((await cursorId(page)).slice(6))).toBeGreaterThan(3);
  await page.keyboard.type("b");
  expect(await cursorId(page)).toBe("match-701");
  await page.keyboard.press("Enter");
  await expect(info(page)).toHaveText("Match 702 of 1,302: data/b.bs, line 5.");
  await expect(count(page)).toHaveText("702 of 1,302");
  await expect(page.locator("#match-701")).toHaveAttribute("aria-selected", "true");
  await expect(page.locator("#search-results")).toBeFocused();
  // The roles of a thousand options (colours and the rest: with a few, below).
  expect(await h.axeViolations(page, ["aria-required-children", "aria-required-parent", "aria-valid-attr-value",
    "aria-allowed-role", "nested-interactive", "aria-input-field-name", "label-content-name-mismatch"], false,
  "#search-panel")).toEqual([]);

  // Enter in the box from there goes on to the next, and the list follows.
  await box(page).press("Enter");
  await expect(count(page)).toHaveText("703 of 1,302");
  expect(await cursorId(page)).toBe("match-702");

  // The link before the matches, seen when it has the focus, goes past them.
  await page.getByLabel("Regular expression").focus();
  await page.keyboard.press("Tab");
  const skip = page.getByRole("link", {name: "Skip the matches"});
  await expect(skip).toBeFocused();
  await expect(skip).toBeInViewport();
  await page.keyboard.press("Enter");
  expect(await page.evaluate(() => {
    const focused = document.activeElement;
    return !document.getElementById("search-panel").contains(focused) &&
      Boolean(document.getElementById("search-results").compareDocumentPosition(focused) & Node.DOCUMENT_POSITION_FOLLOWING);
  })).toBe(true);
});

test("every match in the view marked, the open one apart; \"3 of 16\"; this script or all scripts", async ({page}, info_) => {
  const lines = [["aaa", "bb", "aaa"], ["bb"], ["aaa"]];
  await runFolder(page, info_.outputPath("pick"), {"data/a.b": scriptOfNames(lines), "data/b.b": scriptOfNames(lines)});
  // aa is found twice in each aaa; the two are one mark.
  await searchFor(page, "aa");
  await expect(info(page)).toHaveText("16 matches in 4 files.");
  const marks = (pane, line) => page.locator("#" + pane + "-view .row", {has: page.locator(".ln", {hasText: new RegExp("^" + line + "$")})})
    .locator("mark");
  await expect(marks("source", 5)).toHaveText(["aaa", "aaa"]);
  await expect(marks("source", 6)).toHaveCount(0);
  await expect(marks("source", 7)).toHaveText(["aaa"]);
  await expect(marks("table", 2)).toHaveText(["aaa"]);
  await box(page).press("Enter");
  await expect(count(page)).toHaveText("1 of 16");
  await expect(marks("source", 5)).toHaveText(["aa", "a", "aaa"]);
  await expect(page.locator("#source-view mark.current")).toHaveText("aa");
  await box(page).press("Enter");
  await box(page).press("Enter");
  await expect(count(page)).toHaveText("3 of 16");
  await expect(page.locator("#source-view mark.current")).toHaveText("aa");

  // A regular expression's matches come from its worker, and are marked too.
  await page.getByLabel("Regular expression").check();
  await searchFor(page, "b{2}");
  await expect(info(page)).toHaveText("6 matches in 4 files.");
  await expect(marks("source", 5)).toHaveText(["bb"]);
  await expect(marks("source", 6)).toHaveText(["bb"]);
  await page.getByLabel("Regular expression").uncheck();

  // This script only: its source and table; another shown, the search
  // follows it.
  await searchFor(page, "bb");
  await expect(info(page)).toHaveText("6 matches in 4 files.");
  await page.getByLabel("Search in").selectOption("this script");
  await expect(info(page)).toHaveText("3 matches in 2 files.");
  await expect(page.locator("#search-results .group-head")).toHaveText(["data/a.bs (2 matches)", "data/a.bt (1 match)"]);
  await page.locator("#file-list").getByRole("option", {name: /data\/b\.b/}).click();
  await expect(page.locator("#search-results .group-head")).toHaveText(["data/b.bs (2 matches)", "data/b.bt (1 match)"]);
  await box(page).press("Shift+Enter");
  await expect(info(page)).toHaveText("Match 3 of 3: data/b.bt, line 3.");
  expect(await h.wcagViolations(page)).toEqual([]);
});

// (A row is drawn whole up to 1,000 columns; past them, only the part in
// sight and a margin, which bounds its marks too.)
test("a row of 450 matches draws its first 100", async ({page}, info_) => {
  await runFolder(page, info_.outputPath("pick"), {"data/a.b": scriptOfNames([["ab".repeat(450)]])});
  await searchFor(page, "a");
  const row = page.locator("#source-view .row", {has: page.locator(".ln", {hasText: /^5$/})});
  await expect(row.locator("mark")).toHaveCount(100);
  await box(page).press("Enter");
  await expect(page.locator("#source-view mark.current")).toHaveText("a");
  await expect(row.locator("mark")).toHaveCount(100);
});

// 20,000 lines on which `(a+)+$` backtracks a million steps each: a search
// of minutes in both engines, none of its matches long enough for Firefox
// to give up on it (below).
test("a pattern that backtracks on every line: Stop shows while it runs and where it is; Stop and Escape end it and say so", async ({page}, info_) => {
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const slow = Array.from({length: 20000}, () => ["a".repeat(20) + "b"]);
  await runFolder(page, info_.outputPath("pick"), {"data/r.b": scriptOfNames([["x"], ...slow, ["x"]])});
  await page.getByLabel("Regular expression").check();
  await box(page).fill("(a+)+$");
  const stop = page.getByRole("button", {name: "Stop"});
  await expect(stop).toBeVisible();
  await expect(page.locator("#search-progress")).toHaveText(/at data\/r\.bs, line 1.*Stop or Escape ends the search/);
  expect(await h.wcagViolations(page)).toEqual([]);
  await stop.click();
  await expect(stop).toBeHidden();
  await expect(info(page)).toHaveText("Stopped at data/r.bs, line 1: 0 matches so far in 0 files.");
  await expect(count(page)).toHaveText("0 matches so far");
  await expect(page.locator("#search-progress")).toHaveText("");

  // Escape in the box does the same, and leaves the query as it is.
  await box(page).fill("(a+)+$|x");
  await expect(stop).toBeVisible();
  await box(page).press("Escape");
  await expect(stop).toBeHidden();
  await expect(info(page)).toHaveText(/^Stopped at data\/r\.bs, line 1: /);
  await expect(box(page)).toHaveValue("(a+)+$|x");
  // The page goes on: another query is answered.
  await box(page).fill("x");
  await expect(info(page)).toHaveText("3 matches in 2 files.");
  expect(errors).toEqual([]);
});

// V8 lets a match run for ever (the Stop above ends it); Firefox ends one
// after about 5 s ("too much recursion"), and the page says where and why.
test("a pattern that backtracks for ever on one line: the browser's giving up is said with its line", async ({page}, info_) => {
  h.skipIn(page, "chromium", "V8 never gives up on a match: such a search runs until Stop (the test above)");
  await runFolder(page, info_.outputPath("pick"), {"data/r.b": scriptOfNames([["x"], ["a".repeat(40) + "b"], ["x"]])});
  await page.getByLabel("Regular expression").check();
  await box(page).fill("(a+)+$");
  // Line 6 of the source: its #include, #begin and empty lines come first.
  await expect(info(page)).toHaveText(new RegExp("^The search stopped at data/r\\.bs, line 6: the browser gave up on " +
    "the regular expression \\(.+\\)\\. 0 matches so far in 0 files\\.$"), {timeout: 120000});
  await expect(count(page)).toHaveText("0 matches so far");
  await expect(page.getByRole("button", {name: "Stop"})).toBeHidden();
  await box(page).fill("x");
  await expect(info(page)).toHaveText("3 matches in 2 files.");
});

test("the box's keys are said beside it, and its placeholder shows whole, wide and narrow", async ({browser}, info_) => {
  for (const width of [1280, 420]) {
    const context = await browser.newContext({viewport: {width, height: 800}});
    const page = await context.newPage();
    await h.runFiles(page, h.writeFile(info_.outputPath(), "a.b", h.hello));
    await expect(box(page)).toHaveAccessibleDescription(/Enter: next match, Shift\+Enter: previous/);
    await expect(page.locator("#search-keys")).toBeVisible();
    const fits = await box(page).evaluate((input) => {
      const style = getComputedStyle(input);
      const context = document.createElement("canvas").getContext("2d");
      context.font = style.font;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return context.measureText(input.placeholder).width <= room;
    });
    expect(fits, width + " px").toBe(true);
    await context.close();
  }
});

test("canonically equal text is found alike: é typed decomposed or composed, in names written either way", async ({page}, info_) => {
  const nfc = "caf\u00e9", nfd = "cafe\u0301";
  await runFolder(page, info_.outputPath("pick"), {"data/a.b": scriptOfNames([[nfc]]), "data/b.b": scriptOfNames([[nfd]])});
  for (const query of [nfc, nfd, "CAFE\u0301", "\u00e9"]) {
    await searchFor(page, query);
    await expect(info(page), escape(query)).toHaveText("4 matches in 4 files.");
  }
  // Each match marks the very bytes the file holds.
  await expect(page.locator("#search-results [role=option] mark")).toHaveText(["\u00e9", "\u00e9", "e\u0301", "e\u0301"]);
  // e with a mark after it is no e: in neither form.
  await searchFor(page, "fe");
  await expect(info(page)).toHaveText("No match.");
  await searchFor(page, "caf");
  await expect(info(page)).toHaveText("4 matches in 4 files.");
  await searchFor(page, nfd);
  await page.locator("#search-results [role=option]").nth(2).click();
  await expect(page.locator("#source-view mark.current")).toHaveText(nfd);
  // A regular expression matches the text as written, and says so.
  await page.getByLabel("Regular expression").check();
  await expect(page.locator("#search-keys")).toContainText("A regular expression matches the text as written");
  await expect(info(page)).toHaveText("2 matches in 2 files.");
});

function escape(text) {
  return [...text].map((c) => c.charCodeAt(0) < 0x80 ? c : "\\u" + c.charCodeAt(0).toString(16)).join("");
}

test("a query that nearly matches over and over: the work of each slice stays bounded", async ({page}, info_) => {
  test.setTimeout(300000);
  const run = "a".repeat(60000);
  const lines = Array.from({length: 300}, () => [run]);
  await page.addInitScript(() => { window.rivoTestHook = (seam) => { window.rivoSeam = seam; }; });
  await h.countDomWork(page);
  await runFolder(page, info_.outputPath("pick"), {"data/a.b": scriptOfNames(lines)});
  await h.domWork(page);
  const query = "a".repeat(3000) + "b";
  await box(page).fill(query);
  await expect(info(page)).toHaveText("No match.", {timeout: 200000});
  const facts = await page.evaluate(() => window.rivoSeam.search());
  expect(facts.done).toBe(true);
  expect(facts.slices).toBeGreaterThan(10);
  // A slice ends once its work passes 4 MiB, after at most one more window
  // (256 KiB and what a match starting in it can reach), at most 20 units
  // of work a byte.
  expect(facts.mostSliceWork).toBeLessThanOrEqual(4194304 + 20 * (262144 + 4 * query.length + 4));
  expect(facts.work).toBeLessThanOrEqual(20 * 300 * 60001 * 1.1);
  // The views drawn again around the search drew the rows in sight, each
  // at most its window of a long line (LONGEST_SHOWN_LINE, 20,000 bytes of
  // one-byte characters here), not the 60,000 of each line.
  const rows = await page.locator("#source-view .row, #table-view .row").count();
  expect((await h.domWork(page)).characters).toBeLessThanOrEqual(rows * (20000 + 100));
});
