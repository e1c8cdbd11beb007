// What the benchmarks share: the pages timed (the one built here, and with
// RIVO_COMPARE_WEB_DIR another build's, main's say, in the same runs), the
// median of a run's figures, and Chromium's launch options as the tests
// have them (the benchmarks time Chromium); the CPU time and memory of
// Chromium's processes and threads, from /proc.
const {execFileSync} = require("child_process");
const fs = require("fs");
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

const TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString());

// Chromium's processes: {pid: {type, rss (bytes), hwm (bytes), cpu (s)}}.
function browserProcesses(rootPid) {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync("/proc/" + name + "/stat", "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      children.set(Number(name), {parent: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS});
    } catch (e) {
      // gone meanwhile
    }
  }
  const tree = {};
  const add = (pid) => {
    const status = (() => { try { return fs.readFileSync("/proc/" + pid + "/status", "utf8"); } catch (e) { return ""; } })();
    const cmdline = (() => { try { return fs.readFileSync("/proc/" + pid + "/cmdline", "utf8"); } catch (e) { return ""; } })();
    const kib = (key) => Number((status.match(new RegExp("^" + key + ":\\s+(\\d+)", "m")) || [0, 0])[1]) * 1024;
    const type = (cmdline.match(/--type=([\w-]+)/) || [0, "browser"])[1];
    tree[pid] = {type: type, rss: kib("VmRSS"), hwm: kib("VmHWM"), cpu: children.get(pid).cpu};
    for (const [child, info] of children) if (info.parent === pid) add(child);
  };
  if (children.has(rootPid)) add(rootPid);
  return tree;
}

// The CPU seconds of Chromium's threads by process type and thread name:
// {"renderer DedicatedWorker": s, ...}.
function threadCpu(tree) {
  const cpu = {};
  for (const [pid, info] of Object.entries(tree)) {
    let tasks = [];
    try {
      tasks = fs.readdirSync("/proc/" + pid + "/task");
    } catch (e) {
      continue;
    }
    for (const tid of tasks) {
      try {
        const stat = fs.readFileSync("/proc/" + pid + "/task/" + tid + "/stat", "utf8");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")).replace(/[\d:]+$/, "");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const key = info.type + " " + name;
        cpu[key] = (cpu[key] || 0) + (Number(fields[11]) + Number(fields[12])) / TICKS;
      } catch (e) {
        // gone meanwhile
      }
    }
  }
  return cpu;
}

// Where the CPU time went between two readings of threadCpu: the largest
// five, "renderer DedicatedWorker 12.3 s, ...".
function cpuGoes(before, after) {
  return Object.keys(after).map((key) => [key, after[key] - (before[key] || 0)]).sort((a, b) => b[1] - a[1]).slice(0, 5)
    .map(([key, seconds]) => key + " " + seconds.toFixed(1) + " s").join(", ");
}

const sum = (tree, pick, what) => Object.values(tree).filter(pick).reduce((total, p) => total + p[what], 0);

// A persistent context's browser process: the chromium whose command line
// names the profile and no --type.
function findBrowserPid(profile) {
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmdline = fs.readFileSync("/proc/" + name + "/cmdline", "utf8");
      if (cmdline.includes(profile) && !cmdline.includes("--type=")) return Number(name);
    } catch (e) {
      // gone meanwhile
    }
  }
  throw new Error("no browser process found");
}

module.exports = {pages, median, launchOptions, TICKS, browserProcesses, threadCpu, cpuGoes, sum, findBrowserPid};
