// Playwright Test for the page as a person uses it, in two engines:
// Debian's Chromium (over its DevTools pipe) and Debian's firefox-esr (over
// WebDriver BiDi); nothing downloads a browser. The page is the one the
// wasm preset built; the Linux build and the script generator come from the
// default preset.
//   cd web && npx playwright test                      (after npm ci and both presets)
//   npx playwright test --project=firefox tests/x.test.js   one engine, one file
// RIVO_WEB_DIR (the page's folder), RIVO_TOOL, RIVO_MAKE_SCRIPT,
// RIVO_CHROMIUM and RIVO_FIREFOX point elsewhere; RIVO_TEST_OUTPUT is where
// tests leave files.
// Each worker process starts its browser once (Playwright's worker-scoped
// browser fixture) and gives each test a new context of its own.
const {defineConfig} = require("@playwright/test");
require("./tests/firefox-esr");  // firefox-esr's downloads, as Playwright expects them

const viewport = {width: 1280, height: 800};
// The files that test the page's modules in node and open no page: the
// same in either project, so they run once, in Chromium's.
const IN_NODE = ["find.test.js", "highlight.test.js", "modules.test.js", "zip-format.test.js", "archive-format.test.js",
                 "compare.test.js", "patch.test.js", "compare-states.test.js"];

module.exports = defineConfig({
  testDir: "./tests",
  outputDir: process.env.RIVO_TEST_OUTPUT || "../build/playwright",
  timeout: 180000,
  expect: {timeout: 60000},
  workers: 1,  // a run already uses every core
  reporter: [["list"]],
  use: {viewport, acceptDownloads: true},
  projects: [
    {
      name: "chromium",
      use: {
        browserName: "chromium",
        launchOptions: {
          executablePath: process.env.RIVO_CHROMIUM || "/usr/bin/chromium",
          args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage"],
        },
      },
    },
    {
      name: "firefox",
      testIgnore: IN_NODE,
      use: {
        browserName: "firefox",
        channel: "moz-firefox",  // Playwright's WebDriver BiDi driver, not its own patched Firefox
        launchOptions: {
          executablePath: process.env.RIVO_FIREFOX || "/usr/bin/firefox-esr",
          // The tests' own reads and writes of the clipboard (a mark written
          // before a copy, the copy read after it) need no user's gesture,
          // as the clipboard permissions let them in Chromium; Firefox knows
          // no such permission for a page and ends a gesture's grace after
          // 5 s, which a loaded machine passes.
          firefoxUserPrefs: {"dom.events.testing.asyncClipboard": true},
        },
      },
    },
  ],
});
