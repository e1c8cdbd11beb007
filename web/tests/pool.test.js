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
