// Times a large run and its zip, and the memory the browser takes for it:
//   node bench/zip.js [runs]      (after npm ci, the wasm and default presets)
// - a folder of 8 structured scripts of 128 MiB (1 GiB of input, 3.3 GiB of
//   outputs): the Linux build's -d and -e on each, two processes at a time,
//   against the page from its having the files to every script done and its
//   zip ready; then "Download all" from the click to the download written;
// - the CPU time of each (the Linux build's children, all of Chromium's
//   processes, and by thread), the worker's own counts (reading, the
//   tool's pass), and the resident memory of Chromium's renderer and of the whole
//   browser at their peaks (sampled every 100 ms, and the renderer's own
//   high-water mark) and after the download.
// The browser runs with a profile of its own on disk, as a user's does
// (RIVO_BENCH_PRIVATE=1: a private context instead, which keeps every Blob
// in memory). RIVO_BENCH_DIR keeps the generated scripts between runs;
// RIVO_BENCH_MIB and RIVO_BENCH_FILES change their size and number;
// RIVO_BENCH_MANY=n runs n copies of examples/hello.b instead, a hundred
// to a folder (a zip of 2n entries);
// RIVO_BENCH_CHECK=1 has unzip, zipfile, bsdtar and 7z read the downloaded
// zip whole, each entry compared with the Linux build's output. RIVO_WEB_DIR,
// RIVO_TOOL, RIVO_MAKE_SCRIPT and RIVO_CHROMIUM as for the tests;
// RIVO_COMPARE_WEB_DIR times another build's page too, in the same runs.
const {chromium} = require("@playwright/test");
const {execFileSync, spawn} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("../tests/helpers");
const {pages, median, launchOptions: config} = require("./common");
const x = require("../tests/extractors");

const runs = Number(process.argv[2] || 3);
const MIB = Number(process.env.RIVO_BENCH_MIB || 128);
const FILES = Number(process.env.RIVO_BENCH_FILES || 8);
const MANY = Number(process.env.RIVO_BENCH_MANY || 0);
const GiB = 1024 * 1024 * 1024;
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString());

function makeFolder(top) {
  const scripts = [];
  for (let i = 0; i < MANY; ++i) {
    const rel = path.join("big", "d" + Math.floor(i / 100), "h" + i + ".b");
    if (!fs.existsSync(path.join(top, rel))) h.writeFile(top, rel, h.hello);
    scripts.push(rel);
  }
  for (let i = 0; i < (MANY ? 0 : FILES); ++i) {
    const rel = path.join("big", "s" + i + ".b");
    const file = path.join(top, rel);
    for (const suffix of ["s", "t"]) fs.rmSync(file + suffix, {force: true});
    if (!fs.existsSync(file) || fs.statSync(file).size < MIB * 1048576 * 0.9) h.makeScript(file, MIB, 2000 + i, i + 1);
    scripts.push(rel);
  }
  return scripts;
}

// The CPU seconds this process's waited-for children used.
function childrenCpu() {
  const fields = fs.readFileSync("/proc/self/stat", "utf8").split(") ")[1].split(" ");
  return (Number(fields[13]) + Number(fields[14])) / TICKS;
}

// The Linux build's -d and -e on every script, two processes at a time.
async function linuxRun(top, scripts) {
  // In a folder of its own, the inputs linked, so that the page's folder
  // holds no outputs.
  const cwd = path.join(top, "linux");
  fs.rmSync(cwd, {recursive: true, force: true});
  for (const rel of scripts) {
    fs.mkdirSync(path.dirname(path.join(cwd, rel)), {recursive: true});
    fs.linkSync(path.join(top, rel), path.join(cwd, rel));
  }
  const commands = scripts.flatMap((rel) => [["-d", rel], ["-e", rel]]);
  const cpu = childrenCpu();
  const started = process.hrtime.bigint();
  const lane = async () => {
    for (let args; (args = commands.shift());) {
      await new Promise((resolve, reject) => {
        spawn(h.tool, args, {cwd: cwd, stdio: "ignore"}).on("exit", (code) => code === 0 ? resolve() : reject(new Error("the tool failed: " + args)));
      });
    }
  };
  await Promise.all([lane(), lane()]);
  return {seconds: Number(process.hrtime.bigint() - started) / 1e9, cpu: childrenCpu() - cpu, cwd: cwd};
}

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

// Samples the browser's memory every 100 ms until stopped: the peaks.
function sampleMemory(rootPid) {
  const peaks = {renderer: 0, all: 0};
  const timer = setInterval(() => {
    const tree = browserProcesses(rootPid);
    peaks.renderer = Math.max(peaks.renderer, ...Object.values(tree).filter((p) => p.type === "renderer").map((p) => p.rss));
    peaks.all = Math.max(peaks.all, sum(tree, () => true, "rss"));
  }, 100);
  peaks.stop = () => clearInterval(timer);
  return peaks;
}

const HOOK = "window.rivoTestHook = function (page) { page.onRunEnd = function (run) { window.lastRun = run; }; };";

async function pageRun(url, folder, linuxDir) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-bench-profile-"));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-bench-downloads-"));
  let context, browser;
  if (process.env.RIVO_BENCH_PRIVATE) {
    browser = await chromium.launch({...config, downloadsPath: downloads});
    context = await browser.newContext({acceptDownloads: true});
  } else {
    context = await chromium.launchPersistentContext(profile, {...config, acceptDownloads: true, downloadsPath: downloads});
    browser = context.browser();
  }
  try {
    const rootPid = process.env.RIVO_BENCH_PRIVATE ? browser.process().pid : findBrowserPid(profile);
    await context.addInitScript(HOOK);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForTimeout(3000);
    const peaks = sampleMemory(rootPid);
    const before = browserProcesses(rootPid);
    const threadsBefore = threadCpu(before);
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", {name: "Choose a folder"}).click();
    await (await chooser).setFiles(folder);
    await page.waitForFunction(() => window.lastRun && window.lastRun.zip.ready, null, {timeout: 900000, polling: 100});
    const ran = await page.evaluate(() => {
      const run = window.lastRun;
      const timings = {read: 0, tool: 0};
      run.items.forEach((item) => {
        for (const key in timings) timings[key] += (item.timings && item.timings[key]) || 0;
      });
      return {done: run.seconds, zipAfter: (run.zip.readyAt - run.started) / 1000 - run.seconds,
              failed: run.items.filter((item) => item.state !== "done").length, outputs: run.zip.size,
              timings: timings};
    });
    if (ran.failed) throw new Error("the page's run went wrong: " + JSON.stringify(ran));
    const afterRun = browserProcesses(rootPid);
    const threadsAfterRun = threadCpu(afterRun);
    const runPeaks = {renderer: peaks.renderer, all: peaks.all};
    const clicked = Date.now();
    const downloading = page.waitForEvent("download", {timeout: 900000});
    await page.getByRole("button", {name: /^Download all/}).click();
    const download = await downloading;
    const file = await download.path();
    const zipSeconds = (Date.now() - clicked) / 1000;
    const zipBytes = fs.statSync(file).size;
    const afterZip = browserProcesses(rootPid);
    const threadsAfterZip = threadCpu(afterZip);
    if (linuxDir) checkZip(file, linuxDir);
    peaks.stop();
    const renderers = Object.values(afterZip).filter((p) => p.type === "renderer");
    return {
      done: ran.done, zipAfter: ran.zipAfter, timings: ran.timings, zipSeconds: zipSeconds, zipBytes: zipBytes,
      runCpu: sum(afterRun, () => true, "cpu") - sum(before, () => true, "cpu"),
      zipCpu: sum(afterZip, () => true, "cpu") - sum(afterRun, () => true, "cpu"),
      runThreads: cpuGoes(threadsBefore, threadsAfterRun), zipThreads: cpuGoes(threadsAfterRun, threadsAfterZip),
      rendererPeakRun: runPeaks.renderer, allPeakRun: runPeaks.all,
      rendererPeak: peaks.renderer, rendererHwm: Math.max(...renderers.map((p) => p.hwm)), allPeak: peaks.all,
      rendererAfter: Math.max(...renderers.map((p) => p.rss)), allAfter: sum(afterZip, () => true, "rss"),
    };
  } finally {
    await context.close();
    if (browser && process.env.RIVO_BENCH_PRIVATE) await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
    fs.rmSync(downloads, {recursive: true, force: true});
  }
}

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

// The downloaded zip read whole by unzip, zipfile, bsdtar and 7z: every
// name the Linux build's output's, every entry's size and CRC-32 its file's.
function checkZip(file, linuxDir) {
  const {crc32} = h.pageModule("output/crc.js");
  const read = x.readAll(file);
  const expected = {};
  const outputs = fs.readdirSync(path.join(linuxDir, "big"), {recursive: true}).filter((name) => /\.b[st]$/.test(name));
  for (const name of outputs) {
    const fd = fs.openSync(path.join(linuxDir, "big", name), "r");
    const buffer = Buffer.alloc(16 << 20);
    let crc = 0, size = 0;
    for (let got; (got = fs.readSync(fd, buffer, 0, buffer.length, null)) > 0; size += got) crc = crc32(crc, buffer.subarray(0, got));
    fs.closeSync(fd);
    expected["big/" + name] = {size, crc};
  }
  const total = Object.values(expected).reduce((sum, each) => sum + each.size, 0);
  for (const tool of x.TOOLS) {
    if (read[tool].names.slice().sort().join("\n") !== Object.keys(expected).sort().join("\n") || read[tool].bytes !== total) {
      throw new Error(tool + " read other names or sizes: " + JSON.stringify(read[tool].names) + " " + read[tool].bytes);
    }
  }
  for (const entry of read.zipfile.entries) {
    const want = expected[entry.name];
    if (entry.size !== want.size || entry.crc !== want.crc) throw new Error(entry.name + " differs from the Linux build's");
  }
  console.log("  the zip (%s) read whole by %s: every name, size and CRC-32 the Linux build's", g(fs.statSync(file).size),
              x.TOOLS.join(", "));
}

const g = (bytes) => (bytes / GiB).toFixed(2) + " GiB";

(async () => {
  const top = process.env.RIVO_BENCH_DIR || fs.mkdtempSync(path.join(os.tmpdir(), "rivo-bench-zip-"));
  fs.mkdirSync(top, {recursive: true});
  try {
    const scripts = makeFolder(top);
    const input = scripts.reduce((total, rel) => total + fs.statSync(path.join(top, rel)).size, 0);
    console.log("folder: %d scripts, %s of input", scripts.length, g(input));
    const rows = {};
    const note = (key, value) => (rows[key] = rows[key] || []).push(value);
    for (let i = 0; i < runs; ++i) {
      const linux = await linuxRun(top, scripts);
      note("linux", linux.seconds);
      note("linuxCpu", linux.cpu);
      let line = "run " + (i + 1) + ": Linux, 2 processes: " + linux.seconds.toFixed(2) + " s (CPU " + linux.cpu.toFixed(2) + " s)";
      for (const page of pages) {
        const r = await pageRun(page.url, path.join(top, "big"), process.env.RIVO_BENCH_CHECK ? linux.cwd : null);
        for (const key of Object.keys(r)) if (typeof r[key] === "number") note(page.name + key, r[key]);
        line += "\n  " + page.name + ": done " + r.done.toFixed(2) + " s (CPU " + r.runCpu.toFixed(2) + " s; workers: read " +
                (r.timings.read / 1000).toFixed(2) + " s, tool " + (r.timings.tool / 1000).toFixed(2) + " s), zip ready " + r.zipAfter.toFixed(2) + " s after; outputs " +
                g(r.zipBytes) + " zipped; download " + r.zipSeconds.toFixed(2) + " s (CPU " + r.zipCpu.toFixed(2) +
                " s); renderer peak " + g(r.rendererPeakRun) + " in the run, " + g(r.rendererPeak) + " with the zip (high-water " +
                g(r.rendererHwm) + "), " + g(r.rendererAfter) + " after; all of Chromium peak " + g(r.allPeak) + ", " +
                g(r.allAfter) + " after\n    CPU in the run: " + r.runThreads + "\n    CPU for the zip: " + r.zipThreads;
      }
      console.log(line);
      fs.rmSync(linux.cwd, {recursive: true, force: true});
    }
    console.log("medians of %d runs: Linux %s s (CPU %s s)", runs, median(rows.linux).toFixed(2), median(rows.linuxCpu).toFixed(2));
    for (const page of pages) {
      const m = (key) => median(rows[page.name + key]);
      console.log("  %s: done %s s (%s× Linux; CPU %s s), download %s s (CPU %s s); zip %s; renderer peak %s (high-water %s, %s× the zip), %s after; all of Chromium peak %s",
                  page.name, m("done").toFixed(2), (m("done") / median(rows.linux)).toFixed(2), m("runCpu").toFixed(2),
                  m("zipSeconds").toFixed(2), m("zipCpu").toFixed(2), g(m("zipBytes")), g(m("rendererPeak")), g(m("rendererHwm")),
                  (m("rendererHwm") / m("zipBytes")).toFixed(2), g(m("rendererAfter")), g(m("allPeak")));
    }
  } finally {
    if (!process.env.RIVO_BENCH_DIR) fs.rmSync(top, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
