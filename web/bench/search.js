// Times the page's search over large outputs:
//   node bench/search.js [runs]      (after npm ci, the wasm and default presets)
// - `:` in the source of a 20 MiB structured script (64 MiB, millions of
//   matches), and `e` in that of a 64 MiB one (204 MiB), plain; `e` in the
//   204 MiB source as a regular expression, where the page has them;
// - for each: the wall time from typing the query to the count shown (the
//   page waits 200 ms after typing before it starts), the page's main
//   thread meanwhile from Chromium's trace (its CPU time in all, its longest
//   task and how many passed 50 ms, by that thread's own CPU time), and
//   what the page's JavaScript holds after the search, beyond what it held
//   before (after a garbage collection each).
// Prints each run's figures and the medians. RIVO_WEB_DIR, RIVO_TOOL,
// RIVO_MAKE_SCRIPT and RIVO_CHROMIUM as for the tests; RIVO_COMPARE_WEB_DIR
// (another build's page folder) times that page too, in the same runs.
const {chromium} = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("../tests/helpers");
const {pages, median, launchOptions: config} = require("./common");

const runs = Number(process.argv[2] || 3);

const COUNTED = /^(No match\.|[\d,]+ match(es)? in )/;

async function searchRun(browser, url, script, query, regex) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url);
  await h.pick(page, "Choose scripts", script);
  await h.waitForRunEnd(page);
  if (regex) {
    const option = page.getByLabel("Regular expression");
    if (!(await option.count())) {
      await context.close();
      return null;
    }
    await option.check();
  }
  const heapBefore = await h.heapUsed(page);
  let seconds = 0;
  let said = "";
  const {tasks} = await h.mainThreadTasks(page, async () => {
    await page.evaluate((counted) => {
      window.searchTimes = {typed: performance.now()};
      const info = document.getElementById("search-info");
      new MutationObserver(() => {
        if (!window.searchTimes.counted && new RegExp(counted).test(info.textContent)) {
          window.searchTimes.counted = performance.now();
        }
      }).observe(info, {childList: true, characterData: true, subtree: true});
    }, COUNTED.source);
    await page.getByRole("searchbox").fill(query);
    await page.waitForFunction(() => window.searchTimes.counted, null, {timeout: 600000, polling: 50});
    const times = await page.evaluate(() => window.searchTimes);
    seconds = (times.counted - times.typed) / 1000;
    said = await page.locator("#search-info").textContent();
  });
  const held = (await h.heapUsed(page)) - heapBefore;
  await context.close();
  return {seconds, said, held, cpu: tasks.reduce((a, b) => a + b, 0), longest: Math.max(0, ...tasks),
          long: tasks.filter((ms) => ms > 50).length};
}

(async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-search-"));
  try {
    const s20 = h.makeScript(path.join(scratch, "s20.b"), 20, 50000, 3);
    const s64 = h.makeScript(path.join(scratch, "s64.b"), 64, 50000, 1);
    const cases = [{name: "`:` in 64 MiB", script: s20, query: ":"}, {name: "`e` in 204 MiB", script: s64, query: "e"},
                   {name: "`e` in 204 MiB, regex", script: s64, query: "e", regex: true}];
    const browser = await chromium.launch(config);
    const rows = {};
    for (let i = 0; i < runs; ++i) {
      for (const c of cases) {
        for (const page of pages) {
          const r = await searchRun(browser, page.url, c.script, c.query, c.regex);
          if (!r) continue;
          const key = page.name + ": " + c.name;
          (rows[key] = rows[key] || []).push(r);
          console.log("run %d, %s: %s s to \"%s\"; main thread %s ms of CPU, longest task %s ms, %d over 50 ms; " +
                      "%s MiB held", i + 1, key, r.seconds.toFixed(3), r.said, r.cpu.toFixed(0), r.longest.toFixed(0),
                      r.long, (r.held / 1048576).toFixed(1));
        }
      }
    }
    await browser.close();
    console.log("medians of %d runs:", runs);
    for (const [key, list] of Object.entries(rows)) {
      const m = (field) => median(list.map((r) => r[field]));
      console.log("  %s: %s s; main thread %s ms of CPU, longest task %s ms, %d over 50 ms; %s MiB held", key,
                  m("seconds").toFixed(3), m("cpu").toFixed(0), m("longest").toFixed(0), m("long"),
                  (m("held") / 1048576).toFixed(1));
    }
  } finally {
    fs.rmSync(scratch, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
