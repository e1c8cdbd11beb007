// The pool's edges: a worker that can't start (no memory for it, no
// WebAssembly) fails only what no other worker can take.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// Before the page loads: as many cores as window.testCores says, and the
// workers made at the places in `broken` (0 for the first, "all" for
// every one) can't start, in one of two ways (how):
// AT_ONCE, their script fails as it starts, as a worker's does when there
// is no memory for the worker itself; AS_WEBASSEMBLY_STARTS, the page's own
// worker script runs, then its WebAssembly finds no memory for the tool's
// instance. window.brokenMade counts the workers broken so far.
const AT_ONCE = "at once";
const AS_WEBASSEMBLY_STARTS = "as its WebAssembly starts";

async function breakWorkers(page, {cores, broken, how}) {
  await page.addInitScript(({cores, broken, how, AT_ONCE}) => {
    window.testCores = cores;
    window.brokenMade = 0;
    Object.defineProperty(Navigator.prototype, "hardwareConcurrency", {get: () => window.testCores});
    const RealWorker = window.Worker;
    let made = 0;
    const noMemory = "WebAssembly.instantiate = function () { return Promise.reject(new RangeError(" +
      "'WebAssembly.instantiate(): Out of memory: Cannot allocate Wasm memory for new instance')); };\n";
    window.Worker = function (url, options) {
      if (broken === "all" || broken.includes(made++)) {
        window.brokenMade++;
        const source = how === AT_ONCE ? "throw new Error('no memory for a worker')"
                                       : noMemory + document.getElementById("worker-source").textContent;
        url = URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
      }
      return new RealWorker(url, options);
    };
  }, {cores, broken, how, AT_ONCE});
}

// A run always ends, whichever workers can't start: the others take their
// scripts, and only when none is left do the scripts fail, with the reason.
// [cores, which workers break, how]: the first (the one that warms up while
// the page loads), one of those started after it, the one core's only
// worker, every worker.
const ENDINGS = [
  {cores: 2, broken: [0], how: AS_WEBASSEMBLY_STARTS},
  {cores: 3, broken: [1], how: AS_WEBASSEMBLY_STARTS},
  {cores: 1, broken: [0], how: AS_WEBASSEMBLY_STARTS},
  {cores: 3, broken: [1], how: AT_ONCE},
  {cores: 2, broken: "all", how: AT_ONCE, reason: "no memory for a worker"},
  {cores: 2, broken: "all", how: AS_WEBASSEMBLY_STARTS, reason: "Cannot allocate Wasm memory for new instance"},
];
for (const ending of ENDINGS) {
  const which = ending.broken === "all" ? "every worker" : "worker " + ending.broken + " of " + ending.cores;
  test("a run always ends: " + which + " fails " + ending.how + (ending.reason ? ", every file fails saying why"
                                                                            : ", the others take its scripts"),
       async ({page}, info) => {
    const top = info.outputPath("pick");
    for (let i = 0; i < 8; ++i) h.writeFile(top, "data/s" + i + ".b", h.hello);
    await breakWorkers(page, ending);
    await h.openPage(page);
    await h.pick(page, "Choose a folder", path.join(top, "data"));
    await h.waitForRunEnd(page);
    await expect(page.locator("#progress-text")).toHaveText("done, 8 / 8");
    if (!ending.reason) {
      await expect(page.locator("#file-list .item.done")).toHaveCount(8);
      return;
    }
    await expect(page.locator("#file-list .item.failed")).toHaveCount(8);
    const errors = page.locator("#file-list .item.failed .errors").first();
    await expect(errors).toContainText("The tool stopped short in the page: ");
    await expect(errors).toContainText(ending.reason);
  });
}

test("workers wanted once a run has begun, none of which can start: the ready workers take every waiting script", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 12; ++i) h.makeScript(path.join(top, "data", "s" + i + ".b"), 1, 3000, i + 1);
  await breakWorkers(page, {cores: 1, broken: [1, 2], how: AT_ONCE});
  await h.openPage(page);
  // A first run, so that the workers there are have started.
  await h.pick(page, "Choose scripts", path.join(top, "data", "s0.b"));
  await h.waitForRunEnd(page);
  // Now two more workers are wanted, and neither can start.
  await page.evaluate(() => { window.testCores = 4; });
  await h.pick(page, "Choose a folder", path.join(top, "data"), "Start a new run");
  await h.waitForRunEnd(page);
  expect(await page.evaluate(() => window.brokenMade)).toBe(2);
  await expect(page.locator("#progress-text")).toHaveText("done, 12 / 12");
  await expect(page.locator("#file-list .item.done")).toHaveCount(12);
});

// One script is given to two workers, its -e once the -d's worker has read
// the input. The -d's worker fails before it reads (here: it is handed no
// file): the -e runs all the same, and the run ends with the script failed.
test("one script whose first worker fails before reading: the other command runs, and the run ends", async ({page}, info) => {
  const script = h.makeScript(path.join(info.outputPath("pick"), "one.b"), 0.01, 100, 1);
  await page.addInitScript(() => {
    window.commandsRun = [];
    let spoiled = false;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.type === "run") {
        message.commands.forEach((args) => window.commandsRun.push(args.join(" ")));
        if (!spoiled) {
          spoiled = true;
          message = {...message, inputs: [{...message.inputs[0], file: null}]};
        }
      }
      return post.call(this, message, ...rest);
    };
  });
  await h.openPage(page);
  await h.pick(page, "Choose scripts", script);
  await h.waitForRunEnd(page);
  expect(await page.evaluate(() => window.commandsRun)).toEqual(["-d one.b", "-e one.b"]);
  await expect(page.locator("#file-list .item.failed .errors")).toContainText("The tool stopped short in the page: ");
});
