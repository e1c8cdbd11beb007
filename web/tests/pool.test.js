// The pool's edges: a worker that can't start (no memory for it, no
// WebAssembly) fails only what no other worker can take.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// Before the page loads: as many cores as window.testCores says, and the
// next window.brokenStarts workers made from a script that fails at once,
// as a worker does that can't start.
async function controlWorkers(page, cores, brokenStarts) {
  await page.addInitScript(([cores, brokenStarts]) => {
    window.testCores = cores;
    window.brokenStarts = brokenStarts;
    Object.defineProperty(Navigator.prototype, "hardwareConcurrency", {get: () => window.testCores});
    const RealWorker = window.Worker;
    window.Worker = function (url, options) {
      if (window.brokenStarts > 0) {
        window.brokenStarts--;
        url = URL.createObjectURL(new Blob(["throw new Error('no memory for a worker')"], {type: "text/javascript"}));
      }
      return new RealWorker(url, options);
    };
  }, [cores, brokenStarts]);
}

test("a worker that can't start: the ready workers take every waiting script", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 12; ++i) h.makeScript(path.join(top, "data", "s" + i + ".b"), 1, 3000, i + 1);
  await controlWorkers(page, 1, 0);
  await h.openPage(page);
  // A first run, so that the workers there are have started.
  await h.pick(page, "Choose scripts", path.join(top, "data", "s0.b"));
  await h.waitForRunEnd(page);
  // Now two more workers are wanted, and neither can start.
  await page.evaluate(() => { window.testCores = 4; window.brokenStarts = 2; });
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  expect(await page.evaluate(() => window.brokenStarts)).toBe(0);
  await expect(page.locator("#progress-text")).toHaveText("done, 12 / 12");
  await expect(page.locator("#file-list .item.done")).toHaveCount(12);
});

test("no worker can start: every script fails with the reason, and the run ends", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 3; ++i) h.makeScript(path.join(top, "data", "s" + i + ".b"), 0.01, 100, i + 1);
  await controlWorkers(page, 2, 1000);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 3 / 3");
  await expect(page.locator("#file-list .item.failed")).toHaveCount(3);
  await expect(page.locator("#file-list .item.failed .errors").first()).toContainText("The tool stopped short in the page: ");
  await expect(page.locator("#file-list .item.failed .errors").first()).toContainText("no memory for a worker");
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

// Before the page loads: as many cores as given, and the workers made at
// the places in `broken` (0 for the first) from the page's own worker
// script with a WebAssembly that can't find memory for the tool: they run,
// then fail as the tool's instance is made, as a worker does when memory
// runs short.
async function breakLateStarts(page, cores, broken) {
  await page.addInitScript(([cores, broken]) => {
    Object.defineProperty(Navigator.prototype, "hardwareConcurrency", {get: () => cores});
    const RealWorker = window.Worker;
    let made = 0;
    const noMemory = "WebAssembly.instantiate = function () { return Promise.reject(new RangeError(" +
      "'WebAssembly.instantiate(): Out of memory: Cannot allocate Wasm memory for new instance')); };\n";
    window.Worker = function (url, options) {
      if (broken === "all" || broken.includes(made++)) {
        const source = document.getElementById("worker-source").textContent;
        url = URL.createObjectURL(new Blob([noMemory, source], {type: "text/javascript"}));
      }
      return new RealWorker(url, options);
    };
  }, [cores, broken]);
}

// [cores, which workers break]: the first (the one that warms up while the
// page loads), one of those started after it, the one core's only worker.
for (const [cores, broken] of [[2, [0]], [3, [1]], [1, [0]]]) {
  test("a run always ends: worker " + broken + " of " + cores + " fails as its WebAssembly starts, the others take its scripts", async ({page}, info) => {
    const top = info.outputPath("pick");
    for (let i = 0; i < 8; ++i) h.writeFile(top, "data/s" + i + ".b", h.hello);
    await breakLateStarts(page, cores, broken);
    await h.openPage(page);
    await h.pick(page, "Choose a folder", path.join(top, "data"));
    await h.waitForRunEnd(page);
    await expect(page.locator("#progress-text")).toHaveText("done, 8 / 8");
    await expect(page.locator("#file-list .item.done")).toHaveCount(8);
  });
}

test("a run always ends: no worker's WebAssembly can start, every file fails saying why", async ({page}, info) => {
  const top = info.outputPath("pick");
  for (let i = 0; i < 8; ++i) h.writeFile(top, "data/s" + i + ".b", h.hello);
  await breakLateStarts(page, 2, "all");
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 8 / 8");
  await expect(page.locator("#file-list .item.failed")).toHaveCount(8);
  await expect(page.locator("#file-list .item.failed .errors").first())
    .toContainText("Cannot allocate Wasm memory for new instance");
});
