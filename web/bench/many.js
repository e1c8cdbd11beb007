// Times runs of many tiny scripts, where the tool's own work for a file is
// small and what the page does for each file over the whole run shows:
//   node bench/many.js [runs]      (after npm ci and the wasm preset)
// - N copies of examples/hello.b, a hundred to a folder, picked as a
//   folder (N from RIVO_BENCH_COUNTS, "2500,5000,10000,20000" unless set):
//   from the files handed over to "done", and to the zip ready;
// - the CPU time of all of Chromium's processes meanwhile, of the page's
//   main thread and of the pool's workers (from /proc), each also per file:
//   a page whose work per file is bounded takes the same per file at every
//   N, where one that does something for every file of the run per file
//   takes more per file the more files it has.
// RIVO_BENCH_TRACE=1 also traces the page's main thread (which slows it)
// and prints its time by the browser's kind of work: script, style,
// layout, paint; RIVO_BENCH_NAMES=1 with it, the trace's 12 costliest
// events by name, with how many there were (hit tests among them).
// RIVO_BENCH_POINTER_AWAY=1 moves the pointer off the list before the
// run (where the click leaves it, it rests over the list once shown).
// RIVO_BENCH_DIR keeps the folders between runs;
// RIVO_WEB_DIR and RIVO_CHROMIUM as for the tests; RIVO_COMPARE_WEB_DIR
// times another build's page too, in the same runs.
const {chromium} = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("../tests/helpers");
const {pages, median, launchOptions: config, browserProcesses, threadCpu, sum, findBrowserPid} = require("./common");

const runs = Number(process.argv[2] || 1);
const COUNTS = (process.env.RIVO_BENCH_COUNTS || "2500,5000,10000,20000").split(",").map(Number);
const TRACE = !!process.env.RIVO_BENCH_TRACE;

// top/n<N>/d<k>/h<i>.b, a hundred to a folder.
function makeFolder(top, count) {
  const folder = path.join(top, "n" + count);
  for (let i = 0; i < count; ++i) {
    const rel = path.join("d" + Math.floor(i / 100), "h" + i + ".b");
    if (!fs.existsSync(path.join(folder, rel))) h.writeFile(folder, rel, h.hello);
  }
  return folder;
}

const HOOK = "window.rivoTestHook = function (page) { page.onRunEnd = function (run) { window.lastRun = run; }; };";

// What a trace's events of the main thread say the time went to, in
// CPU seconds: the top-level kinds of work that Chromium names.
const KINDS = {script: ["FunctionCall", "EvaluateScript", "v8.run", "TimerFire", "EventDispatch", "RunMicrotasks"],
               style: ["UpdateLayoutTree", "RecalculateStyles", "ParseAuthorStyleSheet"],
               layout: ["Layout", "UpdateLayerTree"], paint: ["Paint", "PrePaint", "Layerize", "CompositeLayers"],
               accessibility: ["Accessibility.Serialize", "AXObjectCache::ProcessDeferredAccessibilityEvents"]};

function byKind(events) {
  const seconds = {};
  for (const [kind, names] of Object.entries(KINDS)) {
    seconds[kind] = events.filter((e) => names.includes(e.name)).reduce((total, e) => total + e.tdur, 0) / 1e6;
  }
  seconds.tasks = events.filter((e) => e.name === "RunTask").reduce((total, e) => total + e.tdur, 0) / 1e6;
  if (process.env.RIVO_BENCH_NAMES) {
    const named = {};
    const counted = {};
    for (const e of events) {
      named[e.name] = (named[e.name] || 0) + e.tdur / 1e6;
      counted[e.name] = (counted[e.name] || 0) + 1;
    }
    console.log(Object.entries(named).sort((a, b) => b[1] - a[1]).slice(0, 12).map(([n, s]) => n + " " + s.toFixed(2) + " s, " + counted[n] + " times").join("\n"));
  }
  return seconds;
}

async function pageRun(url, folder, count) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-bench-profile-"));
  const context = await chromium.launchPersistentContext(profile, config);
  try {
    const rootPid = findBrowserPid(profile);
    await context.addInitScript(HOOK);
    const page = await context.newPage();
    await page.goto(url);
    // Every worker of the pool started and warmed up.
    await page.waitForTimeout(3000);
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", {name: "Choose a folder"}).click();
    const files = await chooser;
    const before = browserProcesses(rootPid);
    const threadsBefore = threadCpu(before);
    // Where the click left it, the pointer rests over the list once the
    // run shows it: RIVO_BENCH_POINTER_AWAY=1 moves it off the page's
    // content first (the browser tests what is under the pointer after
    // each layout).
    if (process.env.RIVO_BENCH_POINTER_AWAY) await page.mouse.move(0, 0);
    const started = Date.now();
    const run = async () => {
      await files.setFiles(folder);
      const handed = Date.now();
      await page.waitForFunction(() => window.lastRun && window.lastRun.zip.ready, null, {timeout: 3600000, polling: 250});
      return {handed, ...(await page.evaluate(() => ({
        done: lastRun.seconds, zip: (lastRun.zip.readyAt - lastRun.started) / 1000, files: lastRun.items.length,
        failed: lastRun.items.filter((item) => item.state !== "done").length})))};
    };
    let ran, kinds = null;
    if (TRACE) {
      const traced = await h.mainThreadEvents(page, "toplevel,devtools.timeline,disabled-by-default-devtools.timeline", run);
      ran = traced.result;
      kinds = byKind(traced.events);
    } else {
      ran = await run();
    }
    if (ran.failed || ran.files !== count) throw new Error("the page's run went wrong: " + JSON.stringify(ran));
    const after = browserProcesses(rootPid);
    const threadsAfter = threadCpu(after);
    const thread = (key) => (threadsAfter[key] || 0) - (threadsBefore[key] || 0);
    return {pick: (ran.handed - started) / 1000, done: ran.done, zip: ran.zip,
            cpu: sum(after, () => true, "cpu") - sum(before, () => true, "cpu"),
            main: thread("renderer chromium"), workers: thread("renderer DedicatedWorker"), kinds};
  } finally {
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

const perFile = (seconds, count) => (seconds / count * 1000).toFixed(2) + " ms";

function said(r, count) {
  let line = "done " + r.done.toFixed(2) + " s, zip " + r.zip.toFixed(2) + " s; CPU " + r.cpu.toFixed(2) + " s (" +
             perFile(r.cpu, count) + " a file), main thread " + r.main.toFixed(2) + " s (" + perFile(r.main, count) +
             "), workers " + r.workers.toFixed(2) + " s (" + perFile(r.workers, count) + ")";
  if (r.kinds) {
    line += "; traced main thread: " + Object.entries(r.kinds).map(([kind, s]) => kind + " " + s.toFixed(2) + " s").join(", ");
  }
  return line;
}

(async () => {
  const top = process.env.RIVO_BENCH_DIR || fs.mkdtempSync(path.join(os.tmpdir(), "rivo-bench-many-"));
  fs.mkdirSync(top, {recursive: true});
  try {
    const folders = Object.fromEntries(COUNTS.map((count) => [count, makeFolder(top, count)]));
    const rows = {};
    const note = (key, value) => (rows[key] = rows[key] || []).push(value);
    for (let i = 0; i < runs; ++i) {
      for (const count of COUNTS) {
        for (const page of pages) {
          const r = await pageRun(page.url, folders[count], count);
          for (const key of ["done", "zip", "cpu", "main", "workers"]) note(page.name + count + key, r[key]);
          console.log("run %d, %s files, %s: %s", i + 1, count.toLocaleString("en"), page.name, said(r, count));
        }
      }
    }
    console.log("medians of %d runs:", runs);
    for (const count of COUNTS) {
      for (const page of pages) {
        const m = (key) => median(rows[page.name + count + key]);
        console.log("  %s files, %s: %s", count.toLocaleString("en"), page.name,
                    said({done: m("done"), zip: m("zip"), cpu: m("cpu"), main: m("main"), workers: m("workers")}, count));
      }
    }
  } finally {
    if (!process.env.RIVO_BENCH_DIR) fs.rmSync(top, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
