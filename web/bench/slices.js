// Times the page's long work on its main thread, which goes in slices:
//   node bench/slices.js [runs]      (after npm ci, the wasm and default presets)
// - a pick of a folder of 2,001 scripts (copies of examples/hello.b in 20
//   folders): from the click in the chooser to every option of the list
//   made, and on to the run's end;
// - one script whose table has 1,000,000 #define lines: from its pick to
//   its names read (the source's names coloured), the time said from the
//   run's end.
// For each: the longest task of the page's main thread in wall time and in
// CPU time (Chromium's trace; a task that waits on the browser, as each
// file's size asked in turn did, shows in wall time only), and the wall
// time the whole took. RIVO_COMPARE_WEB_DIR (another build's page folder)
// times that page too, in the same runs. Prints each run and the medians.
const {chromium} = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("../tests/helpers");
const {pages, median, launchOptions: config} = require("./common");

const runs = Number(process.argv[2] || 5);

async function opened(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url);
  // Every worker of the pool started and warmed up.
  await page.waitForTimeout(3000);
  return {context, page};
}

// Runs action() while Chromium traces the page; gives its result, the
// longest task of the page's main thread (wall and CPU milliseconds) and
// the longest call into the page's script (an event handler, a slice:
// wall and CPU), which leaves out what the browser does in a task before
// it calls the page (making the File objects of a pick, say).
async function traced(page, action) {
  const {result, events} = await h.mainThreadEvents(page, "toplevel,devtools.timeline,disabled-by-default-devtools.timeline",
                                                    action);
  const most = (name) => {
    const of = events.filter((e) => e.name === name);
    return [Math.max(0, ...of.map((e) => e.dur / 1000)), Math.max(0, ...of.map((e) => e.tdur / 1000))];
  };
  const [taskWall, taskCpu] = most("RunTask");
  const [scriptWall, scriptCpu] = most("FunctionCall");
  return {result, taskWall, taskCpu, scriptWall, scriptCpu};
}

const said = (t) => "longest task " + t.taskWall.toFixed(0) + " ms (CPU " + t.taskCpu.toFixed(0) + "), of the page's " +
                    "script " + t.scriptWall.toFixed(0) + " ms (CPU " + t.scriptCpu.toFixed(0) + ")";

async function pickRun(browser, url, folder) {
  const {context, page} = await opened(browser, url);
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", {name: "Choose a folder"}).click();
  const files = await chooser;
  const listed = await traced(page, async () => {
    const from = Date.now();
    await files.setFiles(folder);
    await page.waitForFunction(() => document.querySelectorAll("#file-list > li").length === 2001, null, {timeout: 600000});
    return (Date.now() - from) / 1000;
  });
  const ran = await traced(page, () => h.waitForRunEnd(page));
  await context.close();
  return {listed, ran};
}

// Traced from the pick, as the names are read just after the views are
// first drawn.
async function namesRun(browser, url, script) {
  const {context, page} = await opened(browser, url);
  const read = await traced(page, async () => {
    await h.pick(page, "Choose scripts", script);
    await h.waitForRunEnd(page);
    const from = Date.now();
    await page.locator("#source-view .tok-name").first().waitFor({timeout: 600000});
    return (Date.now() - from) / 1000;
  });
  await context.close();
  return read;
}

const KEYS = ["taskWall", "taskCpu", "scriptWall", "scriptCpu"];

(async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-slices-"));
  try {
    const hello = fs.readFileSync(path.join(h.root, "examples", "hello.b"));
    for (let i = 0; i < 2001; ++i) h.writeFile(scratch, path.join("data", "d" + (i % 20), "s" + i + ".b"), hello);
    const table = h.makeScript(path.join(scratch, "names.b"), 0.02, 1000000, 5);
    const browser = await chromium.launch(config);
    const rows = {};
    const note = (key, value) => (rows[key] = rows[key] || []).push(value);
    for (let i = 0; i < runs; ++i) {
      let line = "run " + (i + 1);
      for (const page of pages) {
        const pick = await pickRun(browser, page.url, path.join(scratch, "data"));
        const names = await namesRun(browser, page.url, table);
        note(page.name + "listed", pick.listed.result);
        note(page.name + "names", names.result);
        for (const key of KEYS) {
          note(page.name + "list" + key, pick.listed[key]);
          note(page.name + "run" + key, pick.ran[key]);
          note(page.name + "names" + key, names[key]);
        }
        line += "; " + page.name + ": 2,001 files listed in " + pick.listed.result.toFixed(2) + " s, " + said(pick.listed) +
                "; in the run " + said(pick.ran) + "; names " + names.result.toFixed(2) + " s after the run, " + said(names);
      }
      console.log(line);
    }
    await browser.close();
    console.log("medians of %d runs:", runs);
    for (const page of pages) {
      const m = (key) => median(rows[page.name + key]);
      const medians = (what) => Object.fromEntries(KEYS.map((key) => [key, m(what + key)]));
      console.log("  %s: 2,001 files listed in %s s, %s; during the run %s", page.name, m("listed").toFixed(2),
                  said(medians("list")), said(medians("run")));
      console.log("  %s: 1,000,000 #define lines read %s s after the run, from the pick on %s", page.name,
                  m("names").toFixed(2), said(medians("names")));
    }
  } finally {
    fs.rmSync(scratch, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
