// Times the page against the Linux build on this machine:
//   node bench/measure.js [runs]      (after npm ci, the wasm and default presets)
// - a folder of 200 structured scripts of mixed sizes, 64 MiB of input in
//   all: the Linux build's -d and -e on each, one after another, against the
//   page from its having the files to every script done and listed, and to
//   its zip being ready;
// - one 64 MiB structured script: the Linux build's -d (standard output to
//   /dev/null) against the page from its having the file to "done" (views
//   and downloads ready).
// The page's times start when the file chooser has handed the files over;
// the time from the click to then (Playwright's chooser, not the page) is
// printed apart.
// Prints each run's times and the medians. RIVO_WEB_DIR, RIVO_TOOL,
// RIVO_MAKE_SCRIPT and RIVO_CHROMIUM as for the tests.
const {chromium} = require("@playwright/test");
const {execFileSync, spawnSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("../tests/helpers");

const runs = Number(process.argv[2] || 5);
const config = require("../playwright.config.js").use.launchOptions;

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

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

const HOOK = "window.rivoTestHook = function (page) { page.onRunEnd = function (run) { window.lastRun = run; }; };";

async function pageRun(browser, pick, what) {
  const context = await browser.newContext();
  await context.addInitScript(HOOK);
  const page = await context.newPage();
  await page.goto(h.pageUrl);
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
    const size = run.zip.size;
    return {done: run.seconds, zipAfter: (run.zip.readyAt - run.started) / 1000 - run.seconds,
            zipSize: size, items: run.items.length, failed: run.items.filter((i) => i.state !== "done").length,
            pickDelay: (run.started - from) / 1000};
  }, pickedAt);
  await context.close();
  return times;
}

(async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-measure-"));
  try {
    const scripts = folderOf200(scratch);
    const inputBytes = scripts.reduce((sum, rel) => sum + fs.statSync(path.join(scratch, rel)).size, 0);
    const big = h.makeScript(path.join(scratch, "big", "s64.b"), 64, 50000, 1);
    console.log("folder: %d scripts, %s MiB of input", scripts.length, (inputBytes / 1048576).toFixed(1));
    const browser = await chromium.launch(config);
    const rows = {linuxFolder: [], pageFolder: [], zipAfter: [], linuxOne: [], pageOne: []};
    for (let i = 0; i < runs; ++i) {
      const folderCommands = [];
      for (const rel of scripts) folderCommands.push(["-d", rel], ["-e", rel]);
      rows.linuxFolder.push(linuxSeconds(scratch, folderCommands));
      const folder = await pageRun(browser, path.join(scratch, "game"), "Choose a folder");
      if (folder.failed || folder.items !== 200) throw new Error("the page's run went wrong: " + JSON.stringify(folder));
      rows.pageFolder.push(folder.done);
      rows.folderPickDelay = (rows.folderPickDelay || []).concat([folder.pickDelay]);
      rows.zipAfter.push(folder.zipAfter);
      rows.zipSize = folder.zipSize;
      rows.linuxOne.push(linuxSeconds(path.dirname(big), [["-d", "s64.b"]]));
      const one = await pageRun(browser, big, "Choose scripts");
      rows.pageOne.push(one.done);
      rows.pickDelay = (rows.pickDelay || []).concat([one.pickDelay]);
      console.log("run %d: folder Linux %s s, page %s s (zip %s s after); 64 MiB Linux -d %s s, page %s s", i + 1,
                  rows.linuxFolder[i].toFixed(3), folder.done.toFixed(3), folder.zipAfter.toFixed(3),
                  rows.linuxOne[i].toFixed(3), one.done.toFixed(3));
    }
    await browser.close();
    const m = (key) => median(rows[key]);
    console.log("medians of %d runs:", runs);
    console.log("  folder of 200, -d and -e: Linux %s s, page %s s (ratio %s); zip ready %s s after the last script, %s MiB; " +
                "the chooser took %s s more", m("linuxFolder").toFixed(3), m("pageFolder").toFixed(3),
                (m("pageFolder") / m("linuxFolder")).toFixed(2), m("zipAfter").toFixed(3), (rows.zipSize / 1048576).toFixed(1),
                m("folderPickDelay").toFixed(3));
    console.log("  one 64 MiB script, -d: Linux %s s, page %s s (ratio %s); the chooser took %s s more",
                m("linuxOne").toFixed(3), m("pageOne").toFixed(3), (m("pageOne") / m("linuxOne")).toFixed(2),
                m("pickDelay").toFixed(3));
  } finally {
    fs.rmSync(scratch, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
