// An output a worker can't hold: refused before it is written when its
// least size passes the worker's room, failed cleanly when memory runs out
// as it is written; the page names the size, and the rest of the run goes
// on.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// A folder of deep.b (h.deepScript(lines)) and hello.b run: hello.b done,
// deep.b an error for its source alone. Gives deep.b's option.
async function runDeepAndHello(page, top, lines) {
  h.writeFile(top, "data/deep.b", h.deepScript(lines));
  h.writeFile(top, "data/hello.b", h.hello);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 2 / 2");
  await expect(page.locator("#file-list .item", {hasText: "data/hello.b"}).locator(".state")).toHaveText("done");
  const deep = page.locator("#file-list .item", {hasText: "data/deep.b"});
  await expect(deep.locator(".state")).toHaveText("error");
  await expect(deep.locator(".errors .error")).toHaveText(["-> ERROR:\tCan't decompile to data/deep.bs!"]);
  return deep;
}

test("a source of at least 4.6 GB is refused before a byte is written, its size said; the rest of the run goes on", async ({page}, info) => {
  const deep = await runDeepAndHello(page, info.outputPath("pick"), 140000);
  await expect(deep.locator(".errors .explained"))
    .toHaveText(/^data\/deep\.bs would take at least 4,5\d\d,\d{3},\d{3} bytes \(4\.3 GiB\), more than the [\d,]+ bytes \([34]\.\d GiB\) a worker of this page can still hold: the page did not write it\.$/);
  // Its table is written.
  await deep.click();
  await expect(page.locator("#table-view .row .tx")).toHaveText(["// data/deep.bt", "#define\tAABBCCDD\tx"]);
  expect(await h.wcagViolations(page)).toEqual([]);
});

// Before the page loads: each worker's script starts with a Uint8Array
// that can't be made of 16 MiB or more, as in a worker whose memory is
// spent.
test("memory that runs out as a source is written fails that file, said with the size written", async ({page}, info) => {
  await page.addInitScript(() => {
    const RealWorker = window.Worker;
    const spent = "self.Uint8Array = new Proxy(Uint8Array, {construct(target, args) {" +
      " if (typeof args[0] === 'number' && args[0] >= 16777216) throw new RangeError('Array buffer allocation failed');" +
      " return Reflect.construct(target, args); }});\n";
    window.Worker = function (url, options) {
      const source = document.getElementById("worker-source").textContent;
      return new RealWorker(URL.createObjectURL(new Blob([spent, source], {type: "text/javascript"})), options);
    };
  });
  const deep = await runDeepAndHello(page, info.outputPath("pick"), 600);
  await expect(deep.locator(".errors .explained")).toHaveText(
    "The page ran out of memory for data/deep.bs after 16,777,216 bytes (16.0 MiB) of it: it is too large for this page.");
  // Retried where memory is spent still, it fails the same way, no worse.
  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(deep.locator(".errors .explained")).toHaveText(/^The page ran out of memory for data\/deep\.bs after 16,777,216 bytes/);
});
