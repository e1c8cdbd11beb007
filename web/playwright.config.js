// Playwright Test for the page as a person uses it: Debian's Chromium
// (nothing downloads a browser), the page built by the wasm preset, the
// Linux build and the script generator from the default preset.
//   cd web && npx playwright test            (after npm ci and both presets)
// RIVO_WEB_DIR (the page's folder), RIVO_TOOL, RIVO_MAKE_SCRIPT and
// RIVO_CHROMIUM point elsewhere; RIVO_TEST_OUTPUT is where tests leave files.
const {defineConfig} = require("@playwright/test");

module.exports = defineConfig({
  testDir: "./tests",
  outputDir: process.env.RIVO_TEST_OUTPUT || "../build/playwright",
  timeout: 180000,
  expect: {timeout: 60000},
  workers: 1,  // a run already uses every core
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    viewport: {width: 1280, height: 800},
    acceptDownloads: true,
    launchOptions: {
      executablePath: process.env.RIVO_CHROMIUM || "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage"],
    },
  },
});
