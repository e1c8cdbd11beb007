// What the page's tests share: where the builds are, scripts made for a
// test, and the Linux build's outputs to compare the page's with.
const {execFileSync} = require("child_process");
const fs = require("fs");
const path = require("path");
const {unzipSync} = require("fflate");

const root = path.resolve(__dirname, "..", "..");
const webDir = path.resolve(process.env.RIVO_WEB_DIR || path.join(root, "build", "wasm"));
const linuxBuild = path.join(root, "build", "default");
const pageUrl = "file://" + path.join(webDir, "index.html");
const tool = process.env.RIVO_TOOL || path.join(linuxBuild, "rivoreriruru");
const makeScriptTool = process.env.RIVO_MAKE_SCRIPT || path.join(linuxBuild, "bench", "make_script");
const hello = fs.readFileSync(path.join(root, "examples", "hello.b"));

function makeScript(file, mib, entries, seed, layout) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  execFileSync(makeScriptTool, [file, String(mib), String(entries), String(seed), layout || "structured"],
               {stdio: "ignore"});
  return file;
}

// A compiled script from its code section and value table entries
// ([key, name]): the table is 0x01, then 0x2B, the key's 4 bytes and the
// name ended by 0x00 for each entry.
function scriptBytes(code, entries) {
  const table = [Buffer.from([0x01])];
  for (const [key, name] of entries) {
    table.push(Buffer.from([0x2B]), Buffer.from(key), Buffer.from(name, "latin1"), Buffer.from([0]));
  }
  return Buffer.concat([Buffer.from(code), ...table]);
}

const NAME = 0x16;
const NEWLINE = 0x01;

// 32,767 open braces (the deepest that indents), then `lines` line breaks:
// each line holds 32,767 tabs, so the source grows as the nesting times the
// lines (32 KB each) from a script of a few hundred KB.
function deepScript(lines) {
  const code = Buffer.concat([Buffer.alloc(32767, 0x05), Buffer.alloc(lines, NEWLINE)]);
  return scriptBytes(code, [[[0xAA, 0xBB, 0xCC, 0xDD], "x"]]);
}

// What the Linux build writes for `-d rel` and `-e rel` run in folder `cwd`.
function linuxOutputs(cwd, rel) {
  const scratch = fs.mkdtempSync(path.join(require("os").tmpdir(), "rivo-linux-"));
  try {
    fs.mkdirSync(path.join(scratch, path.dirname(rel)), {recursive: true});
    fs.copyFileSync(path.join(cwd, rel), path.join(scratch, rel));
    const out = {};
    for (const option of ["-d", "-e"]) {
      out[option + "stdout"] = execFileSync(tool, [option, rel], {cwd: scratch, stdio: ["ignore", "pipe", "ignore"],
                                                                  maxBuffer: 1 << 30});
    }
    for (const suffix of ["s", "t"]) {
      const file = path.join(scratch, rel + suffix);
      if (fs.existsSync(file)) out[rel + suffix] = fs.readFileSync(file);
    }
    return out;
  } finally {
    fs.rmSync(scratch, {recursive: true, force: true});
  }
}

function unzipFile(file) {
  return unzipSync(new Uint8Array(fs.readFileSync(file)));
}

// The page, loaded: goto waits for its load event, by which its one inline
// script has run and every control answers (a file picked before the first
// worker has started waits for it). Nothing more is waited for: the load
// event is the document complete, in either engine, and a wait that asks
// the page again only adds a step that hangs the test whole when the
// driver can't reach the page's script (docs/page.md, "Firefox").
async function openPage(page) {
  await page.goto(pageUrl);
}

// The engine a page runs in: "chromium" or "firefox".
const engine = (page) => page.context().browser().browserType().name();

// Skips the rest of the running test where the engine can't be driven to
// do what it needs, with the reason in the report. (Asked only there, so
// that a benchmark, outside any test, may use what calls it.)
function skipIn(page, name, reason) {
  if (engine(page) === name) require("@playwright/test").test.skip(true, reason);
}

// count presses of the left button at (x, y) as one gesture: a double
// click (2), a triple click (3), each press's detail counting up. Firefox
// counts presses within one chain of BiDi actions only, and Playwright
// sends each press and release as a chain of its own: there the presses
// go as one chain (tests/firefox-esr.js).
async function clickTimes(page, x, y, count) {
  if (engine(page) !== "firefox") return page.mouse.click(x, y, {clickCount: count});
  await page.mouse.move(x, y);
  const presses = [];
  for (let i = 0; i < count; ++i) presses.push({type: "pointerDown", button: 0}, {type: "pointerUp", button: 0});
  await require("./firefox-esr").pressChain(presses);
}

// Picks files (or a folder) as a user does, through the visible button.
// answer: the button to press when the page asks what to do with them (a
// run is on screen): "Add to this run" or "Start a new run".
async function pick(page, button, files, answer) {
  const folder = [].concat(files).find((file) => fs.statSync(file).isDirectory());
  if (folder && engine(page) === "firefox") await pickFolderInFirefox(page, folder);
  else {
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", {name: button}).click();
    await (await chooser).setFiles(files);
  }
  if (answer) await page.getByRole("dialog").getByRole("button", {name: answer}).click();
}

// firefox-esr's WebDriver BiDi can't give a folder to a folder input
// (input.setFiles: "Is directory"). The folder input is given instead
// what a folder picker gives it: each regular file below the folder, with
// its path from the folder that holds it (the folder's name first) as its
// webkitRelativePath; the page then reads it as a picked folder's files.
// Up to 4 MiB in all, the files' bytes are carried in; a larger folder's
// files come from the disk through a file input of the test's own, a path
// each: the protocol carries bytes slowly, a path costs it next to
// nothing.
async function pickFolderInFirefox(page, folder) {
  const found = [];
  const walk = (dir, rel) => {
    for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full, rel + "/" + entry.name);
      else if (entry.isFile()) found.push({full, rel: rel + "/" + entry.name, size: fs.statSync(full).size});
    }
  };
  walk(folder, path.basename(folder));
  const small = found.reduce((sum, file) => sum + file.size, 0) <= 4 * 1048576;
  const carrier = await page.evaluateHandle((carried) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    input.hidden = true;
    input.carried = carried && carried.map(([name, base64]) =>
      new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    document.body.append(input);
    return input;
  }, small ? found.map((file) => [path.basename(file.full), fs.readFileSync(file.full).toString("base64")]) : null);
  if (!small) await carrier.setInputFiles(found.map((file) => file.full));
  await carrier.evaluate((input, rels) => {
    const files = input.carried || [...input.files];
    input.remove();
    files.forEach((file, i) => {
      if (rels[i].slice(rels[i].lastIndexOf("/") + 1) !== file.name) throw new Error("files out of order: " + file.name);
      Object.defineProperty(file, "webkitRelativePath", {value: rels[i]});
    });
    const folderInput = document.getElementById("folder");
    Object.defineProperty(folderInput, "files", {value: files, configurable: true});
    folderInput.dispatchEvent(new Event("change"));
    delete folderInput.files;
  }, found.map((file) => file.rel));
  await carrier.dispose();
}

async function waitForRunEnd(page) {
  await page.waitForFunction(() => {
    const text = document.getElementById("progress-text").textContent;
    return /^(done|cancelled|no file written|error|stopped short)/.test(text);
  }, null, {timeout: 170000});
}

// Tab pressed until the element with the id has the focus (at most 40
// times): how many presses it took.
async function tabsUntil(page, id) {
  let presses = 0;
  while (presses < 40 && await page.evaluate(() => document.activeElement.id) !== id) {
    await page.keyboard.press("Tab");
    ++presses;
  }
  return presses;
}

// Window sizes and zooms the page is tried in; reflow: where the page must
// reflow into a narrow window (the list above the views).
const LAYOUTS = [
  {name: "1280x800 at 200% zoom", width: 640, height: 400, scale: 2, reflow: true},
  {name: "a phone held sideways", width: 844, height: 390, scale: 3, reflow: false},
  {name: "420 px wide", width: 420, height: 800, scale: 1, reflow: true},
  {name: "1280x800", width: 1280, height: 800, scale: 1, reflow: false},
];

// A page in a context of its own with a layout's window size and zoom:
// {context, page}; the test closes the context.
async function pageInLayout(browser, layout) {
  const context = await browser.newContext({viewport: {width: layout.width, height: layout.height},
                                            deviceScaleFactor: layout.scale});
  return {context, page: await context.newPage()};
}

// Files dropped on the page, made in it: {name: bytes}.
async function dropFiles(page, named) {
  const transfer = await page.evaluateHandle((files) => {
    const data = new DataTransfer();
    for (const [name, bytes] of files) data.items.add(new File([new Uint8Array(bytes)], name));
    return data;
  }, Object.entries(named).map(([name, bytes]) => [name, [...bytes]]));
  await page.dispatchEvent("body", "drop", {dataTransfer: transfer});
}

// WCAG 2.0, 2.1 and 2.2, levels A and AA: every rule axe has for them,
// those it calls experimental too (label-content-name-mismatch, WCAG
// 2.5.3, is one), which tags alone leave out. axe-core is the one
// @axe-core/playwright depends on.
const axe = require("axe-core");
const WCAG_RULES = axe.getRules(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"]).map((rule) => rule.ruleId);

// What axe finds on the page as it is now, one line each: by the rules
// given (null: every rule), in the part a selector gives (null: the whole
// page), every violation or (serious) only the serious and critical ones.
// axe runs in the page (which has no frames) and hands out only these
// lines: every result handed out of the page crosses the protocol, which
// for a page of hundreds of files is slow (Firefox's WebDriver BiDi
// carries large results slowest).
async function axeViolations(page, rules, serious, part) {
  if (!await page.evaluate(() => typeof window.axe === "object")) await page.evaluate(axe.source);
  return page.evaluate(async ({rules, serious, part}) => {
    const options = {resultTypes: ["violations"]};
    if (rules) options.runOnly = {type: "rule", values: rules};
    const results = await window.axe.run(part ? {include: [part]} : document, options);
    return results.violations.filter((v) => !serious || v.impact === "serious" || v.impact === "critical")
      .map((v) => v.id + " (" + v.impact + "): " + v.nodes.map((node) => node.target.join(" ")).join(", "));
  }, {rules, serious, part});
}

// Every violation axe finds of WCAG 2.0, 2.1 and 2.2, levels A and AA, in
// the page or the part a selector gives.
const wcagViolations = (page, part) => axeViolations(page, WCAG_RULES, false, part);
// The serious and critical ones among them.
const axeSerious = (page) => axeViolations(page, WCAG_RULES, true);
// The serious and critical violations of any of axe's rules.
const seriousViolations = (page) => axeViolations(page, null, true);

// Before the page loads: a count of the work each of the page's tasks
// hands the browser to style and lay out, the elements it puts into the
// document and the characters of text it puts there, the most of each in
// one task kept. A task's changes come to a MutationObserver together,
// once its script has run; a node is counted once in them, however many
// of its ancestors came in the same task. domWork(page) gives {elements,
// characters} and starts the count again.
async function countDomWork(page) {
  await page.addInitScript(() => {
    const most = window.rivoDomWork = {elements: 0, characters: 0};
    const observer = new MutationObserver((records) => {
      const seen = new Set();
      let elements = 0;
      let characters = 0;
      const count = (node) => {
        if (seen.has(node)) return;
        seen.add(node);
        if (node.nodeType === Node.ELEMENT_NODE) elements++;
        else if (node.nodeType === Node.TEXT_NODE) characters += node.data.length;
      };
      for (const record of records) {
        if (record.type === "characterData") count(record.target);
        for (const node of record.addedNodes) {
          count(node);
          if (node.nodeType !== Node.ELEMENT_NODE) continue;
          const walker = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
          while (walker.nextNode()) count(walker.currentNode);
        }
      }
      most.elements = Math.max(most.elements, elements);
      most.characters = Math.max(most.characters, characters);
    });
    observer.observe(document, {childList: true, subtree: true, characterData: true});
  });
}

async function domWork(page) {
  return page.evaluate(() => {
    const most = {...window.rivoDomWork};
    Object.assign(window.rivoDomWork, {elements: 0, characters: 0});
    return most;
  });
}

// For the benchmarks (web/bench/), which time what the tests count: runs
// action() while Chromium traces the page with the categories given;
// gives its result and the trace's complete events ("X", each with its
// wall "dur" and CPU "tdur" in microseconds) on the page's main thread.
async function mainThreadEvents(page, categories, action) {
  skipIn(page, "firefox", "a trace of the main thread comes from Chromium, over its DevTools protocol");
  const client = await page.context().newCDPSession(page);
  await client.send("Tracing.start", {categories: categories, transferMode: "ReturnAsStream"});
  const result = await action();
  const complete = new Promise((resolve) => client.once("Tracing.tracingComplete", resolve));
  await client.send("Tracing.end");
  const {stream} = await complete;
  let data = "";
  for (;;) {
    const chunk = await client.send("IO.read", {handle: stream});
    data += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString() : chunk.data;
    if (chunk.eof) break;
  }
  await client.send("IO.close", {handle: stream});
  await client.detach();
  const parsed = JSON.parse(data);
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const named = (e, what, name) => e.ph === "M" && e.name === what && e.args && e.args.name === name;
  const renderers = new Set(events.filter((e) => named(e, "process_name", "Renderer")).map((e) => e.pid));
  const mains = new Set(events.filter((e) => named(e, "thread_name", "CrRendererMain") && renderers.has(e.pid))
    .map((e) => e.pid + ":" + e.tid));
  return {result, events: events.filter((e) => e.ph === "X" && "tdur" in e && mains.has(e.pid + ":" + e.tid))};
}

// For the benchmarks: runs action() while Chromium traces the page; gives
// its result and the CPU milliseconds of each task of the page's main
// thread meanwhile.
async function mainThreadTasks(page, action) {
  const {result, events} = await mainThreadEvents(page, "toplevel,disabled-by-default-devtools.timeline", action);
  return {result, tasks: events.filter((e) => e.name === "RunTask").map((e) => e.tdur / 1000)};
}

// Writes bytes to dir/rel, making its folders; gives the file's path.
function writeFile(dir, rel, bytes) {
  fs.mkdirSync(path.dirname(path.join(dir, rel)), {recursive: true});
  fs.writeFileSync(path.join(dir, rel), bytes);
  return path.join(dir, rel);
}

// The page opened, the files picked with "Choose scripts", the run ended.
async function runFiles(page, files) {
  await openPage(page);
  await pick(page, "Choose scripts", files);
  await waitForRunEnd(page);
}

// A module of the page's script (web/src) for a test in node: the page's
// modules are ES modules, bundled here by esbuild as CommonJS.
function pageModule(name) {
  const esbuild = require("esbuild");
  const built = esbuild.buildSync({entryPoints: [path.join(__dirname, "..", "src", name)], bundle: true,
                                   format: "cjs", platform: "neutral", write: false, logLevel: "warning"});
  const module = {exports: {}};
  new Function("module", "exports", built.outputFiles[0].text)(module, module.exports);
  return module.exports;
}

// pageModule for a module that imports "build:keywords" (the source's
// colours): bundled with the page build's keywords.txt rows as web/build.mjs
// makes them. esbuild takes a plugin only when it builds asynchronously.
async function pageModuleWithKeywords(name) {
  const esbuild = require("esbuild");
  const rows = fs.readFileSync(path.join(webDir, "keywords.txt"), "latin1").split(/\r?\n/)
    .filter((line) => /^[0-9]/.test(line)).map((line) => {
      const [, word, glued] = /^[0-9]+ ([A-Za-z]+)( glued)?$/.exec(line);
      return [word, Boolean(glued)];
    });
  const keywords = {name: "keywords", setup(build) {
    build.onResolve({filter: /^build:keywords$/}, (args) => ({path: args.path, namespace: "generated"}));
    build.onLoad({filter: /.*/, namespace: "generated"}, () => ({contents: "export default " + JSON.stringify(rows) + ";"}));
  }};
  const built = await esbuild.build({entryPoints: [path.join(__dirname, "..", "src", name)], bundle: true, format: "cjs",
                                     platform: "neutral", write: false, logLevel: "warning", plugins: [keywords]});
  const module = {exports: {}};
  new Function("module", "exports", built.outputFiles[0].text)(module, module.exports);
  return module.exports;
}

// The bytes the page's JavaScript holds, after a full garbage collection.
async function heapUsed(page) {
  skipIn(page, "firefox", "the heap is measured over Chromium's DevTools protocol");
  const session = await page.context().newCDPSession(page);
  try {
    await session.send("HeapProfiler.collectGarbage");
    return (await session.send("Runtime.getHeapUsage")).usedSize;
  } finally {
    await session.detach();
  }
}

// The page served over HTTP on the loopback address, for what a page
// opened from a file can't have (Chromium gives a file:// page no
// origin-private storage): {url, close()}. Only the page's one file is
// served: it asks for nothing else.
async function servePage() {
  const http = require("http");
  const server = http.createServer((request, response) => {
    if (request.url !== "/") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {"content-type": "text/html; charset=utf-8"});
    response.end(fs.readFileSync(path.join(webDir, "index.html")));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {url: "http://127.0.0.1:" + server.address().port + "/", close: () => new Promise((done) => server.close(done))};
}

// The run's zip, from "Download all": {name: bytes}.
async function downloadZip(page, info, name) {
  const {expect} = require("@playwright/test");
  await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
  const downloading = page.waitForEvent("download");
  await page.getByRole("button", {name: "Download all (.zip)"}).click();
  const file = info.outputPath(name || "run.zip");
  await (await downloading).saveAs(file);
  return unzipFile(file);
}

module.exports = {root, webDir, pageUrl, servePage, downloadZip, tool, hello, makeScript, scriptBytes, deepScript, NAME, NEWLINE, linuxOutputs,
                  unzipFile, openPage, pick, waitForRunEnd, dropFiles, axeViolations, wcagViolations, axeSerious,
                  seriousViolations, mainThreadEvents, mainThreadTasks, heapUsed, pageModule, pageModuleWithKeywords,
                  writeFile, runFiles, engine, skipIn, clickTimes, tabsUntil, LAYOUTS, pageInLayout,
                  countDomWork, domWork};
