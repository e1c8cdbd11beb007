// The browser's own words inside the page's sentences: one stop at the end,
// not two.
const {test, expect} = require("@playwright/test");
const h = require("./helpers");

// Before the page loads: a Blob can't be read, with the words Chromium
// gives when a file changed after it was picked.
test("a download the browser can't read: its reason said with one stop", async ({page}, info) => {
  await page.addInitScript(() => {
    Blob.prototype.arrayBuffer = function () {
      return Promise.reject(new DOMException("The requested file could not be read, typically due to permission " +
        "problems that have occurred after a reference to a file was acquired.", "NotReadableError"));
    };
  });
  await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
  await page.getByRole("button", {name: "Download hello.bs"}).click();
  const trouble = page.getByRole("alert");
  await expect(trouble).toContainText("a reference to a file was acquired. A private window");
  await expect(trouble).not.toContainText("..");
});
