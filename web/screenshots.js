// The README's pictures of the page, made again from the page as built:
//   cd web && node screenshots.js        (after npm ci and the wasm and default presets)
// In Debian's headless Chromium: a folder of generated scripts decompiled
// at 1280x800, with a name clicked and a search (docs/page-room.png); the
// same run with the list hidden and the source alone at 1366x768
// (docs/page-source.png); and a window 420 px wide (docs/page-narrow.png).
// RIVO_SCREENSHOTS names another folder to write them to.
const fs = require("fs");
const os = require("os");
const path = require("path");
const {chromium} = require("playwright-core");
const h = require("./tests/helpers");

const OUT = path.resolve(process.env.RIVO_SCREENSHOTS || path.join(__dirname, "..", "docs"));

// A folder as a game's scripts might stand: a few folders, a dozen scripts.
function makeFolder(top) {
  const names = ["ai/guard.b", "ai/patrol.b", "ai/merchant.b", "levels/harbour.b", "levels/keep.b", "levels/mines.b",
                 "quests/first.b", "quests/lost ring.b", "ui/menu.b", "ui/inventory.b", "main.b"];
  names.forEach((name, i) => h.makeScript(path.join(top, "scripts", name), 0.05 + 0.02 * i, 200 + 10 * i, i + 1));
  h.writeFile(top, "scripts/hello.b", h.hello);
  return path.join(top, "scripts");
}

async function shot(browser, folder, window_, file, steps) {
  const context = await browser.newContext({viewport: {width: window_.width, height: window_.height}, deviceScaleFactor: 1});
  const page = await context.newPage();
  await page.goto(h.pageUrl);
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", {name: "Choose a folder"}).click();
  await (await chooser).setFiles(folder);
  await h.waitForRunEnd(page);
  await steps(page);
  await page.waitForTimeout(300);  // the last drawing settled, for the picture only
  await page.screenshot({path: path.join(OUT, file)});
  await context.close();
  console.log("wrote " + path.join(OUT, file));
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-screenshots-"));
  const browser = await chromium.launch({executablePath: process.env.RIVO_CHROMIUM || "/usr/bin/chromium",
                                         args: ["--no-sandbox", "--disable-gpu"]});
  try {
    const folder = makeFolder(scratch);
    await shot(browser, folder, {width: 1280, height: 800}, "page-room.png", async (page) => {
      await page.locator("#file-list .path", {hasText: "hello.b"}).click();
      await page.locator("#source-view .tok-name", {hasText: "Main"}).click();
      await page.locator("#search").fill("Print");
      await page.locator("#search-results [role=option]").first().waitFor();
    });
    await shot(browser, folder, {width: 1366, height: 768}, "page-source.png", async (page) => {
      await page.getByRole("button", {name: "Files"}).click();
      await page.getByRole("button", {name: "Source", exact: true}).click();
      await page.getByRole("button", {name: "Console"}).click();
      await page.locator("#source-view").focus();
      await page.keyboard.press("Control+G");
      await page.keyboard.type("40-52");
      await page.keyboard.press("Enter");
    });
    await shot(browser, folder, {width: 420, height: 800}, "page-narrow.png", async () => {});
  } finally {
    await browser.close();
    fs.rmSync(scratch, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
