// An output a worker can't hold: refused before it is written when its
// least size passes the worker's room, failed cleanly when memory runs out
// as it is written; the page names the size, and the rest of the run goes
// on.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

// 32,767 open braces (the deepest that indents), then `lines` line breaks:
// each line holds 32,767 tabs, so the source grows as the nesting times
// the lines from a script of a few hundred KB.
function deepScript(lines) {
  const code = Buffer.concat([Buffer.alloc(32767, 0x05), Buffer.alloc(lines, h.NEWLINE)]);
  return h.scriptBytes(code, [[[0xAA, 0xBB, 0xCC, 0xDD], "x"]]);
}

test("a source of at least 4.6 GB is refused before a byte is written, its size said; the rest of the run goes on", async ({page}, info) => {
  const top = info.outputPath("pick");
  h.writeFile(top, "data/deep.b", deepScript(140000));
  h.writeFile(top, "data/hello.b", h.hello);
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 2 / 2");
  const deep = page.locator("#file-list li", {hasText: "data/deep.b"});
  await expect(deep.locator(".state")).toHaveText("error");
  await expect(deep.locator(".errors .error")).toHaveText(["-> ERROR:\tCan't decompile to data/deep.bs!"]);
  await expect(deep.locator(".errors .explained"))
    .toHaveText(/^data\/deep\.bs would take at least 4,5\d\d,\d{3},\d{3} bytes \(4\.3 GiB\), more than the [\d,]+ bytes \([34]\.\d GiB\) a worker of this page can still hold: the page did not write it\.$/);
  // Its table is written; the other script is done.
  await deep.click();
  await expect(page.locator("#table-view .row .tx")).toHaveText(["// data/deep.bt", "#define\tAABBCCDD\tx"]);
  await expect(page.locator("#file-list li", {hasText: "data/hello.b"}).locator(".state")).toHaveText("done");
  expect(await h.wcagViolations(page)).toEqual([]);
});

// Before the page loads: each worker's script starts with a Uint8Array
// that can't be made of 16 MiB or more, as in a worker whose memory is
// spent.
test("memory that runs out as a source is written fails that file, said with the size written", async ({page}, info) => {
  const top = info.outputPath("pick");
  h.writeFile(top, "data/deep.b", deepScript(600));
  h.writeFile(top, "data/hello.b", h.hello);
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
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 2 / 2");
  const deep = page.locator("#file-list li", {hasText: "data/deep.b"});
  await expect(deep.locator(".state")).toHaveText("error");
  await expect(deep.locator(".errors .error")).toHaveText(["-> ERROR:\tCan't decompile to data/deep.bs!"]);
  await expect(deep.locator(".errors .explained")).toHaveText(
    "The page ran out of memory for data/deep.bs after 16,777,216 bytes (16.0 MiB) of it: it is too large for this page.");
  await expect(page.locator("#file-list li", {hasText: "data/hello.b"}).locator(".state")).toHaveText("done");
  // Retried where memory is spent still, it fails the same way, no worse.
  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(deep.locator(".errors .explained")).toHaveText(/^The page ran out of memory for data\/deep\.bs after 16,777,216 bytes/);
});
