// Search across every script of a run.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// A script whose fifth line is long: 3,000 names, then NeedleName past
// column 20,000.
function longLineScript() {
  const code = [];
  for (let i = 0; i < 3000; ++i) code.push(h.NAME, 0xAA, 0xBB, 0xCC, 0xDD);
  code.push(h.NAME, 0x11, 0x22, 0x33, 0x44, h.NEWLINE);
  return h.scriptBytes(code, [[[0xAA, 0xBB, 0xCC, 0xDD], "Filler"], [[0x11, 0x22, 0x33, 0x44], "NeedleName"]]);
}

function makeFolder(top) {
  const files = {"data/hello.b": h.hello, "data/sub/hello2.b": h.hello, "data/long.b": longLineScript()};
  for (const [rel, bytes] of Object.entries(files)) h.writeFile(top, rel, bytes);
  return path.join(top, "data");
}

async function searchFor(page, query) {
  await page.getByRole("searchbox", {name: "Search the sources and tables"}).fill(query);
  await expect(page.locator("#search-info")).not.toHaveText(/^(|Searching…)$/);
}

test("one search over every source and table: case, count, next and previous", async ({page}, info) => {
  await h.openPage(page);
  await h.pick(page, "Choose a folder", makeFolder(info.outputPath("pick")));
  await h.waitForRunEnd(page);

  // "main" finds Main in both hello scripts: its source and table each.
  await searchFor(page, "main");
  await expect(page.locator("#search-info")).toHaveText("4 matches in 4 files.");
  // One group per file, named with its count, each match its line.
  const results = page.locator("#search-results [role=option]");
  await expect(page.getByRole("group", {name: "data/sub/hello2.bs (1 match)"}).getByRole("option"))
    .toHaveText("5: function Main( | x) ");
  await expect(page.locator("#search-results .group-head")).toHaveText([
    "data/hello.bs (1 match)", "data/hello.bt (1 match)", "data/sub/hello2.bs (1 match)", "data/sub/hello2.bt (1 match)"]);
  await expect(results).toHaveText(["5: function Main( | x) ", "2: #define 10203040 Main",
                                    "5: function Main( | x) ", "2: #define 10203040 Main"]);
  await expect(page.locator("#search-count")).toHaveText("4 matches");
  await page.getByLabel("Match case").check();
  await expect(page.locator("#search-info")).toHaveText("No match.");
  await page.getByLabel("Match case").uncheck();
  await expect(page.locator("#search-info")).toHaveText("4 matches in 4 files.");

  // A result opens its file at its line; the line keeps its colours and names.
  await results.nth(2).click();
  await expect(page.locator("#source-name")).toHaveText("data/sub/hello2.bs");
  const markedRow = page.locator("#source-view .row", {has: page.locator("mark.current")});
  await expect(markedRow.locator(".ln")).toHaveText("5");
  await expect(markedRow.locator("mark")).toHaveText("Main");
  await expect(page.locator("#search-count")).toHaveText("3 of 4");
  await expect(markedRow.locator(".tok-name")).toHaveText(["Main", "x"]);
  await expect(markedRow.locator(".tok-keyword")).toHaveText("function");

  // Enter and Shift+Enter: next and previous in the run, into the script
  // before when the open one has no match before.
  const box = page.getByRole("searchbox");
  await box.press("Enter");
  await expect(page.locator("#table-view mark.current")).toHaveText("Main");
  await expect(page.locator("#search-info")).toHaveText("Match 4 of 4: data/sub/hello2.bt, line 2.");
  await box.press("Shift+Enter");
  await expect(page.locator("#search-info")).toHaveText("Match 3 of 4: data/sub/hello2.bs, line 5.");
  await box.press("Shift+Enter");
  await expect(page.locator("#search-info")).toHaveText("Match 2 of 4: data/hello.bt, line 2.");
  await expect(page.locator("#table-name")).toHaveText("data/hello.bt");

  // A name clicked: its #define line, and how many scripts use it.
  await page.locator("#source-view .row").nth(4).locator(".tok-name", {hasText: "Main"}).click();
  await expect(page.locator("#defines")).toContainText("#define\t10203040\tMain");
  await expect(page.locator("#defines .usage")).toHaveText("Used in 2 of 3 scripts of this run.");

  // A match far to the right, past column 20,000, is shown and scrolled to.
  await searchFor(page, "needlename");
  await expect(page.locator("#search-info")).toHaveText("2 matches in 2 files.");
  await results.first().click();
  const mark = page.locator("#source-view mark.current");
  await expect(mark).toHaveText("NeedleName");
  await expect(mark).toBeInViewport();
  const inside = await page.evaluate(() => {
    const view = document.getElementById("source-view").getBoundingClientRect();
    const found = document.querySelector("#source-view mark").getBoundingClientRect();
    return found.left >= view.left && found.right <= view.right;
  });
  expect(inside).toBe(true);

  // A new run starts with an empty search.
  await h.pick(page, "Choose scripts", path.join(info.outputPath("pick"), "data", "hello.b"), "Start a new run");
  await h.waitForRunEnd(page);
  await expect(box).toHaveValue("");
  await expect(page.locator("#search-results [role=option]")).toHaveCount(0);
});
