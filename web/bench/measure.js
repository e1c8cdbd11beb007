// Times the page against the Linux build on this machine:
//   node bench/measure.js [runs]      (after npm ci, the wasm and default presets)
// - a folder of 200 structured scripts of mixed sizes, 64 MiB of input in
//   all: the Linux build's -d and -e on each, one after another, against the
//   page from its having the files to every script done and listed, and to
//   its zip being ready;
// - one 64 MiB structured script: the Linux build's -d (standard output to
//   /dev/null) against the page from its having the file to "done" (views
//   and downloads ready).
// For each, the page's main thread from the pick to the zip: its longest
// task and how many passed 50 ms (the Long Tasks API: wall time, which a
// busy machine stretches; the pass/fail check counts CPU time instead).
// The page's times start when the file chooser has handed the files over;
// the time from the click to then (Playwright's chooser, not the page) is
// printed apart.
// Prints each run's times and the medians. RIVO_WEB_DIR, RIVO_TOOL,
// RIVO_MAKE_SCRIPT and RIVO_CHROMIUM as for the tests; RIVO_COMPARE_WEB_DIR
// (another build's page folder) times that page too, in the same runs.
const {chromium} = require("@playwright/test");
const {execFileSync, spawnSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("../tests/helpers");
const {pages, median, launchOptions: config} = require("./common");

const runs = Number(process.argv[2] || 5);

// 200 sizes from 0.02 to about 3 MiB, drawn with a fixed seed: 60 MiB of code
// and 500 to 1,500 table entries each, 64 MiB of input in all.
function folderOf200(top) {
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const weights = Array.from({length: 200}, () => Math.exp(random() * 5));
  const total = weights.reduce((a, b) => a + b, 0);
  const scripts = [];
  weights.forEach((weight, i) => {
    const rel = path.join("game", ["ai", "maps", "maps/town", "quests", "ui"][i % 5], "s" + i + ".b");
    h.makeScript(path.join(top, rel), Math.max(0.02, weight / total * 60).toFixed(3), 500 + 5 * i, i + 1);
    scripts.push(rel);
  });
  return scripts;
}

function linuxSeconds(cwd, commands) {
  const started = process.hrtime.bigint();
  for (const args of commands) {
    const done = spawnSync(h.tool, args, {cwd: cwd, stdio: ["ignore", "ignore", "ignore"]});
    if (done.status !== 0) throw new Error("the tool failed: " + args.join(" "));
  }
  return Number(process.hrtime.bigint() - started) / 1e9;
}

const HOOK = "window.rivoTestHook = function (page) { page.onRunEnd = function (run) { window.lastRun = run; }; };" +
  "window.longTasks = []; new PerformanceObserver(function (list) { list.getEntries().forEach(function (task) {" +
  " longTasks.push([task.startTime, task.duration]); }); }).observe({type: 'longtask', buffered: true});";

async function pageRun(browser, url, pick, what) {
  const context = await browser.newContext();
  await context.addInitScript(HOOK);
  const page = await context.newPage();
  await page.goto(url);
  // Every worker of the pool started and warmed up, as after a moment's
  // wait on a page that is open.
  await page.waitForTimeout(3000);
  const chooser = page.waitForEvent("filechooser");
  const pickedAt = await page.evaluate(() => performance.now());
  await page.getByRole("button", {name: what}).click();
  await (await chooser).setFiles(pick);
  await page.waitForFunction(() => window.lastRun && window.lastRun.zip.ready, null, {timeout: 600000});
  const times = await page.evaluate((from) => {
    const run = window.lastRun;
    const during = window.longTasks.filter(([start]) => start >= from && start <= run.zip.readyAt)
      .map(([, duration]) => duration);
    return {done: run.seconds, zipAfter: (run.zip.readyAt - run.started) / 1000 - run.seconds,
            longest: Math.max(0, ...during), longTasks: during.length,
            zipSize: run.zip.size, items: run.items.length, failed: run.items.filter((i) => i.state !== "done").length,
            pickDelay: (run.started - from) / 1000};
  }, pickedAt);
  await context.close();
  return times;
}

function note(rows, key, value) {
  (rows[key] = rows[key] || []).push(value);
}

(async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-measure-"));
  try {
    const scripts = folderOf200(scratch);
    const inputBytes = scripts.reduce((sum, rel) => sum + fs.statSync(path.join(scratch, rel)).size, 0);
    const big = h.makeScript(path.join(scratch, "big", "s64.b"), 64, 50000, 1);
    console.log("folder: %d scripts, %s MiB of input", scripts.length, (inputBytes / 1048576).toFixed(1));
    const folderCommands = [];
    for (const rel of scripts) folderCommands.push(["-d", rel], ["-e", rel]);
    const browser = await chromium.launch(config);
    const rows = {};
    for (let i = 0; i < runs; ++i) {
      note(rows, "linuxFolder", linuxSeconds(scratch, folderCommands));
      note(rows, "linuxOne", linuxSeconds(path.dirname(big), [["-d", "s64.b"]]));
      let line = "run " + (i + 1) + ": Linux folder " + rows.linuxFolder[i].toFixed(3) + " s, 64 MiB -d " +
                 rows.linuxOne[i].toFixed(3) + " s";
      for (const page of pages) {
        const folder = await pageRun(browser, page.url, path.join(scratch, "game"), "Choose a folder");
        if (folder.failed || folder.items !== 200) throw new Error("the page's run went wrong: " + JSON.stringify(folder));
        const one = await pageRun(browser, page.url, big, "Choose scripts");
        for (const [what, times] of [["Folder", folder], ["One", one]]) {
          for (const key of ["done", "zipAfter", "pickDelay", "longest", "longTasks"]) note(rows, page.name + what + key, times[key]);
        }
        rows.zipSize = folder.zipSize;
        line += "; " + page.name + ": folder " + folder.done.toFixed(3) + " s (zip " + folder.zipAfter.toFixed(3) +
                " s after; longest task " + folder.longest.toFixed(0) + " ms, " + folder.longTasks + " over 50 ms), 64 MiB " +
                one.done.toFixed(3) + " s (longest task " + one.longest.toFixed(0) + " ms, " + one.longTasks + " over 50 ms)";
      }
      console.log(line);
    }
    await browser.close();
    const m = (key) => median(rows[key]);
    console.log("medians of %d runs:", runs);
    for (const page of pages) {
      const p = (key) => m(page.name + key);
      console.log("  %s: folder of 200, -d and -e: Linux %s s, page %s s (ratio %s); zip ready %s s after the last script, " +
                  "%s MiB; the chooser took %s s more", page.name, m("linuxFolder").toFixed(3), p("Folderdone").toFixed(3),
                  (p("Folderdone") / m("linuxFolder")).toFixed(2), p("FolderzipAfter").toFixed(3),
                  (rows.zipSize / 1048576).toFixed(1), p("FolderpickDelay").toFixed(3));
      console.log("  %s: one 64 MiB script, -d: Linux %s s, page %s s (ratio %s); the chooser took %s s more", page.name,
                  m("linuxOne").toFixed(3), p("Onedone").toFixed(3), (p("Onedone") / m("linuxOne")).toFixed(2),
                  p("OnepickDelay").toFixed(3));
      console.log("  %s: the main thread, pick to zip: folder longest task %s ms, %d over 50 ms; one script %s ms, " +
                  "%d over 50 ms", page.name, p("Folderlongest").toFixed(0), p("FolderlongTasks"),
                  p("Onelongest").toFixed(0), p("OnelongTasks"));
    }
  } finally {
    fs.rmSync(scratch, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
