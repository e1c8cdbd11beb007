// The search as a day's work uses it: whole characters only, Enter through
// every script of the run, a dense search over a large source done in
// slices with only what is listed kept, whole words and regular
// expressions.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

function writeFiles(top, files) {
  for (const [rel, bytes] of Object.entries(files)) h.writeFile(top, rel, bytes);
  return top;
}

// A script from lines of names: each name gets a key of its own, and the
// table a #define line for each, in order. Names are given as UTF-8.
function scriptOfNames(lines) {
  const names = [...new Set(lines.flat())];
  const keyOf = (name) => [0x10 + names.indexOf(name), 0x20, 0x30, 0x40];
  const code = [];
  for (const line of lines) {
    for (const name of line) code.push(h.NAME, ...keyOf(name));
    code.push(h.NEWLINE);
  }
  return h.scriptBytes(code, names.map((name) => [keyOf(name), Buffer.from(name, "utf8").toString("latin1")]));
}

const info = (page) => page.locator("#search-info");
const box = (page) => page.getByRole("searchbox", {name: "Search the sources and tables"});

// Runs a search for the query after the box was emptied, so that what is
// read is this query's answer, not the last one's.
async function searchFor(page, query, options = {}) {
  await box(page).fill("");
  await expect(info(page)).toHaveText("");
  await page.getByLabel("Match case").setChecked(Boolean(options.matchCase));
  if (options.wholeWord !== undefined) await page.getByLabel("Whole word").setChecked(options.wholeWord);
  if (options.regex !== undefined) await page.getByLabel("Regular expression").setChecked(options.regex);
  await box(page).fill(query);
  await expect(info(page)).not.toHaveText(/^(|Searching…)$/);
}

function pageErrors(page) {
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  return errors;
}

test("a match is whole characters: © is not found in é, É is é in either case, Enter never throws", async ({page}, info_) => {
  const errors = pageErrors(page);
  const top = writeFiles(info_.outputPath("pick"), {"data/u.b": scriptOfNames([["café", "Main"], ["café"]])});
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);

  // é is C3 A9: 0xA9 alone (©'s last byte) or 0xC3 alone (Ã's first) must not find it.
  const cases = [
    {query: "©", said: "No match."},
    {query: "Ã", said: "No match."},
    {query: "é", said: "3 matches in 2 files."},
    {query: "É", said: "3 matches in 2 files."},
    {query: "CAFÉ", said: "3 matches in 2 files."},
    {query: "É", matchCase: true, said: "No match."},
    {query: "é", matchCase: true, said: "3 matches in 2 files."},
  ];
  for (const c of cases) {
    await searchFor(page, c.query, c);
    await expect(info(page), c.query + (c.matchCase ? ", Match case" : "")).toHaveText(c.said);
  }

  await searchFor(page, "©");
  await box(page).press("Enter");
  await expect(info(page)).toHaveText("No match.");

  // The cursor row follows each match, into the table too.
  await searchFor(page, "é");
  const steps = [["source", "Match 1 of 3: data/u.bs, line 5.", "5"], ["source", "Match 2 of 3: data/u.bs, line 6.", "6"],
                 ["table", "Match 3 of 3: data/u.bt, line 2.", "2"], ["source", "Match 1 of 3: data/u.bs, line 5.", "5"]];
  for (const [pane, said, line] of steps) {
    await box(page).press("Enter");
    await expect(info(page)).toHaveText(said);
    const cursor = page.locator("#" + pane + "-view .row.cursor");
    await expect(cursor.locator(".ln")).toHaveText(line);
    await expect(cursor.locator("mark.current")).toHaveText("é");
  }
  await expect(page.locator("#search-results mark")).toHaveText(["é", "é", "é"]);
  expect(errors).toEqual([]);
});

test("Enter and Shift+Enter step through every script of the run, in the list's order", async ({page}, info_) => {
  const errors = pageErrors(page);
  const top = writeFiles(info_.outputPath("pick"), {"data/a.b": h.hello, "data/b.b": h.hello});
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await page.locator("#file-list").getByRole("option", {name: /data\/b\.b/}).click();
  await expect(page.locator("#source-name")).toHaveText("data/b.bs");

  await searchFor(page, "function Main");
  await expect(info(page)).toHaveText("2 matches in 2 files.");
  // From the run's first match on, whichever script is on screen.
  const steps = [["Enter", "Match 1 of 2: data/a.bs, line 5."], ["Enter", "Match 2 of 2: data/b.bs, line 5."],
                 ["Enter", "Match 1 of 2: data/a.bs, line 5."], ["Shift+Enter", "Match 2 of 2: data/b.bs, line 5."],
                 ["Shift+Enter", "Match 1 of 2: data/a.bs, line 5."]];
  for (const [key, said] of steps) {
    await box(page).press(key);
    await expect(info(page)).toHaveText(said);
    await expect(page.locator("#source-name")).toHaveText(said.match(/(data\/\w\.bs)/)[1]);
    // The mark is drawn in pieces, one for each word's colour.
    await expect.poll(() => page.locator("#source-view .row.cursor mark.current").allTextContents().then((t) => t.join("")))
      .toBe("function Main");
  }
  // Another script opened from the list: Enter goes on from its start,
  // Shift+Enter from its end.
  await page.locator("#file-list").getByRole("option", {name: /data\/b\.b/}).click();
  await box(page).press("Enter");
  await expect(info(page)).toHaveText("Match 2 of 2: data/b.bs, line 5.");
  await page.locator("#file-list").getByRole("option", {name: /data\/a\.b/}).click();
  await box(page).press("Shift+Enter");
  await expect(info(page)).toHaveText("Match 1 of 2: data/a.bs, line 5.");
  expect(errors).toEqual([]);
});

// Where the n-th (from 1; -1: the last) occurrence of a byte is: its line.
function lineOfOccurrence(bytes, byte, n) {
  let at = -1;
  if (n > 0) {
    for (let i = 0; i < n; ++i) at = bytes.indexOf(byte, at + 1);
  } else {
    at = bytes.lastIndexOf(byte);
  }
  let line = 1;
  for (let i = bytes.indexOf(10); i >= 0 && i < at; i = bytes.indexOf(10, i + 1)) ++line;
  return line;
}

function count(bytes, byte) {
  let n = 0;
  for (let i = bytes.indexOf(byte); i >= 0; i = bytes.indexOf(byte, i + 1)) ++n;
  return n;
}

test("`:` in a 64 MiB source: counted in slices, the first 1,000 kept, Enter past them", async ({page, browser}, info_) => {
  test.setTimeout(600000);
  const errors = pageErrors(page);
  const top = info_.outputPath("pick");
  h.makeScript(path.join(top, "big.b"), 20, 50000, 3);
  const linux = h.linuxOutputs(top, "big.b");
  const colon = 0x3A;
  const inSource = count(linux["big.bs"], colon);
  const inTable = count(linux["big.bt"], colon);
  const total = inSource + inTable;
  expect(inSource).toBeGreaterThan(1000000);
  expect(linux["big.bs"].length).toBeGreaterThan(60 * 1048576);

  await page.addInitScript(() => { window.rivoTestHook = (seam) => { window.rivoSeam = seam; }; });
  await h.countDomWork(page);
  await h.runFiles(page, path.join(top, "big.b"));
  const heapBefore = await h.heapUsed(page);
  await h.domWork(page);

  const said = new RegExp("^" + total.toLocaleString("en") + " matches in " + (inTable ? "2 files" : "1 file") +
                          " \\(the first 1,?000 listed\\)\\.$");
  // A search started, then a new query: the first stops.
  await box(page).fill("e");
  await expect(info(page)).not.toHaveText("");
  await box(page).fill(":");
  await expect(info(page)).toHaveText(said, {timeout: 300000});
  // The list of matches was made a slice at a time: no task of the page
  // made more elements than 200 options (LISTED_PER_SLICE) of 3 each and
  // the few of a group's head; the views' rows in sight take fewer.
  expect((await h.domWork(page)).elements).toBeLessThanOrEqual(200 * 3 + 10);
  // What the search holds: its 1,000 results, not a record of every match.
  expect(await h.heapUsed(page) - heapBefore).toBeLessThan(32 * 1048576);
  await expect(page.locator("#search-results [role=option]")).toHaveCount(1000);
  const facts = await page.evaluate(() => window.rivoSeam.search());
  expect(facts).toMatchObject({kept: 1000, total: total, done: true});
  expect(facts.slices).toBeGreaterThan(1);
  // Each slice's work, as the matcher counts it: its 4 MiB and at most one
  // window more (256 KiB, at most 20 a byte with the matches).
  expect(facts.mostSliceWork).toBeLessThanOrEqual(4194304 + 20 * (262144 + 8));

  // Past the kept matches, Enter finds the next by searching on.
  const results = page.locator("#search-results [role=option]");
  const lines = [1000, 1001].map((n) => lineOfOccurrence(linux["big.bs"], colon, n));
  await results.nth(999).click();
  await expect(info(page)).toHaveText("Match 1,000 of " + total.toLocaleString("en") + ": big.bs, line " +
                                      lines[0].toLocaleString("en") + ".");
  await box(page).press("Enter");
  await expect(info(page)).toHaveText("Match 1,001 of " + total.toLocaleString("en") + ": big.bs, line " +
                                      lines[1].toLocaleString("en") + ".");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText(String(lines[1]));
  await expect(page.locator("#source-view .row.cursor mark.current")).toHaveText(":");
  await box(page).press("Shift+Enter");
  await expect(info(page)).toHaveText(/^Match 1,000 of /);
  // Back from the first: the run's last match, found from the end.
  const [lastFile, lastBytes] = inTable ? ["big.bt", linux["big.bt"]] : ["big.bs", linux["big.bs"]];
  await results.first().click();
  await box(page).press("Shift+Enter");
  await expect(info(page)).toHaveText("Match " + total.toLocaleString("en") + " of " + total.toLocaleString("en") +
                                      ": " + lastFile + ", line " + lineOfOccurrence(lastBytes, colon, -1).toLocaleString("en") + ".");
  await box(page).press("Enter");
  await expect(info(page)).toHaveText(/^Match 1 of /);
  expect((await page.evaluate(() => window.rivoSeam.search())).kept).toBe(1000);
  expect(errors).toEqual([]);
});

test("whole words and regular expressions; a bad pattern is said, a runaway one stops with the next query", async ({page}, info_) => {
  const errors = pageErrors(page);
  const a40 = "a".repeat(40);
  const script = scriptOfNames([["Main", "MainLoop"], ["main_2"], ["x\u00ffy"], [a40], ["café"]]);
  // x\u00ff is given as UTF-8 above; make its name's ÿ a lone byte 0xFF instead.
  const bytes = Buffer.from(script.toString("latin1").split("x\u00c3\u00bfy").join("x\u00ffy"), "latin1");
  const top = writeFiles(info_.outputPath("pick"), {"data/r.b": bytes});
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);

  const cases = [
    {query: "Main", said: "6 matches in 2 files."},
    {query: "Main", wholeWord: true, said: "2 matches in 2 files.", marks: ["Main", "Main"]},
    {query: "main", matchCase: true, wholeWord: false, said: "2 matches in 2 files.", marks: ["main", "main"]},
    {query: "Main\\w+", matchCase: true, regex: true, said: "2 matches in 2 files.", marks: ["MainLoop", "MainLoop"]},
    {query: "main\\w*", regex: true, wholeWord: true, said: "6 matches in 2 files."},
    {query: "^#define\\t\\S+\\tmain_2$", regex: true, wholeWord: false, said: "1 match in 1 file.",
     marks: ["#define 12203040 main_2"]},
    {query: "caf.$", regex: true, said: "2 matches in 2 files.", marks: ["café", "café"]},
    {query: "x.y", regex: true, said: "2 matches in 2 files."},
    {query: "a{40}", regex: true, said: "2 matches in 2 files."},
  ];
  for (const c of cases) {
    await searchFor(page, c.query, c);
    await expect(info(page), c.query).toHaveText(c.said);
    if (c.marks) await expect(page.locator("#search-results mark"), c.query).toHaveText(c.marks);
  }
  await page.locator("#search-results [role=option]").first().click();
  await expect(page.locator("#source-view mark.current")).toHaveText(a40);
  expect(await h.axeViolations(page, null, false, "#search-panel")).toEqual([]);

  // A pattern that can't be read: said in the engine's own words (V8:
  // "Unterminated group", SpiderMonkey: "unterminated parenthetical"),
  // without the pattern V8 puts before them, and the box marked.
  await searchFor(page, "(", {regex: true});
  const reason = await page.evaluate(() => {
    try { new RegExp("(", "gu"); } catch (error) { return error.message; }
  });
  const said = (await info(page).textContent()).match(/^Not a regular expression this page can read: (.+)\.$/);
  expect(said, "the sentence").not.toBeNull();
  expect(reason === said[1] || reason.endsWith(": " + said[1]), said[1] + " from " + reason).toBe(true);
  expect(said[1]).not.toContain("/(/");
  await expect(box(page)).toHaveAttribute("aria-invalid", "true");
  await box(page).press("Enter");
  expect(await h.axeViolations(page, null, false, "#search-panel")).toEqual([]);

  // A pattern that backtracks for ever on the 40 a's keeps searching, but in
  // its own worker: the page answers, and the next query ends it.
  await box(page).fill("");
  await expect(info(page)).toHaveText("");
  await box(page).fill("(a|a)+b");
  await expect(info(page)).toHaveText("Searching…");
  await page.waitForTimeout(500);
  await expect(info(page)).toHaveText("Searching…");
  await page.getByLabel("Regular expression").uncheck();
  await expect(info(page)).toHaveText("No match.");
  await searchFor(page, "main", {regex: true, matchCase: true});
  await expect(info(page)).toHaveText("2 matches in 2 files.");
  await expect(box(page)).not.toHaveAttribute("aria-invalid", "true");
  expect(errors).toEqual([]);
});
