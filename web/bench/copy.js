// Times a view's copies and the source's colours:
//   node bench/copy.js [runs]      (after npm ci, the wasm and default presets)
// - the source of a 6 MiB structured script (about 20 MB): Ctrl+C over its
//   first 4 MiB of lines (carried by the copy event at once) and over all
//   of it (made in slices and handed to the clipboard); for each, the
//   page's main thread from Chromium's trace: its longest task and how
//   many passed 50 ms, by that thread's own CPU time, and the wall time to
//   "Copied"; the longest task of a sliced copy is the browser's own
//   clipboard write, which takes the text in one piece;
// - in node, the CPU time of colouring a row of `a"` and 4,000 `#int(`.
// Prints each run's figures and the medians. RIVO_WEB_DIR, RIVO_TOOL,
// RIVO_MAKE_SCRIPT and RIVO_CHROMIUM as for the tests.
const {chromium} = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("../tests/helpers");

const runs = Number(process.argv[2] || 3);
const {launchOptions: config} = require("./common");

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Selects lines ("1-85000") with Go to line, or all ("all") with Ctrl+A, and copies.
async function copyRun(page, lines) {
  const view = page.locator("#source-view");
  await view.focus();
  if (lines === "all") {
    await page.keyboard.press("Control+A");
  } else {
    await page.keyboard.press("Control+G");
    await page.keyboard.type(lines);
    await page.keyboard.press("Enter");
  }
  const said = page.locator("#source-pane .view-said");
  const selected = await said.textContent();
  let seconds = 0;
  const {tasks} = await h.mainThreadTasks(page, async () => {
    const start = Date.now();
    await page.keyboard.press("Control+C");
    await page.waitForFunction(() => /^(Copied|Not)/.test(document.querySelector("#source-pane .view-said").textContent),
                               null, {timeout: 120000, polling: 20});
    seconds = (Date.now() - start) / 1000;
  });
  const copied = await said.textContent();
  await page.keyboard.press("Escape");
  return {selected, said: copied, seconds, longest: Math.max(0, ...tasks), long: tasks.filter((ms) => ms > 50).length};
}

async function colouringMs() {
  const {sourceSegments} = await h.pageModuleWithKeywords("view/highlight.js");
  const row = 'a"' + "#int(".repeat(4000);
  const times = [];
  for (let i = 0; i < 9; ++i) {
    const before = process.cpuUsage();
    sourceSegments(row, 1, null);
    const used = process.cpuUsage(before);
    times.push((used.user + used.system) / 1000);
  }
  return median(times.slice(2));  // the first runs compile
}

(async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-copy-"));
  const browser = await chromium.launch(config);
  try {
    const script = h.makeScript(path.join(scratch, "s6.b"), 6, 50000, 1);
    const context = await browser.newContext({permissions: ["clipboard-read", "clipboard-write"]});
    const page = await context.newPage();
    await h.runFiles(page, script);
    const lines = Number((await page.locator("#source-info").textContent()).match(/([\d,]+) lines/)[1].replace(/,/g, ""));
    // About 4 MiB: the copy event's share.
    const cases = [{name: "at once", lines: "1-" + Math.floor(lines / 5)}, {name: "in slices", lines: "all"}];
    const results = cases.map(() => []);
    for (let run = 0; run < runs; ++run) {
      for (const [i, one] of cases.entries()) {
        const result = await copyRun(page, one.lines);
        results[i].push(result);
        console.log(one.name + ": " + result.selected + " " + result.said + " " + result.seconds.toFixed(2) + " s, longest task " +
                    result.longest.toFixed(1) + " ms of CPU, " + result.long + " over 50 ms");
      }
    }
    for (const [i, one] of cases.entries()) {
      console.log("median, " + one.name + ": " + median(results[i].map((r) => r.seconds)).toFixed(2) + " s, longest task " +
                  median(results[i].map((r) => r.longest)).toFixed(1) + " ms of CPU, " +
                  median(results[i].map((r) => r.long)) + " over 50 ms");
    }
    console.log("colouring a row of a\" and 4,000 #int( (node): " + (await colouringMs()).toFixed(1) + " ms of CPU");
  } finally {
    await browser.close();
    fs.rmSync(scratch, {recursive: true, force: true});
  }
})();
