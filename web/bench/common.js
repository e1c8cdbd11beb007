// What the benchmarks share: the pages timed (the one built here, and with
// RIVO_COMPARE_WEB_DIR another build's, main's say, in the same runs), the
// median of a run's figures, and Chromium's launch options as the tests
// have them (the benchmarks time Chromium).
const path = require("path");
const h = require("../tests/helpers");

const pages = [{name: "page", url: h.pageUrl}];
if (process.env.RIVO_COMPARE_WEB_DIR) {
  pages.push({name: "compared", url: "file://" + path.join(path.resolve(process.env.RIVO_COMPARE_WEB_DIR), "index.html")});
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const launchOptions = require("../playwright.config.js").projects.find((p) => p.name === "chromium").use.launchOptions;

module.exports = {pages, median, launchOptions};
