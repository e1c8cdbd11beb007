// The library of the installed package gives the bytes the Linux build
// writes, and its "-> ERROR:" lines as messages, on the same inputs: in
// Node, and bundled by esbuild into a page of Debian's Chromium (through
// Playwright) that may fetch nothing.
//   RIVO_NPM_PREFIX=DIR RIVO_TOOL=rivoreriruru RIVO_MAKE_SCRIPT=make_script \
//     RIVO_EXAMPLE=examples/hello.b node --test npm/tests/library_test.mjs
// DIR is where npm/tests/install.sh installed the tarball.
import {execFileSync} from "node:child_process";
import {existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import {createRequire} from "node:module";
import {tmpdir} from "node:os";
import {dirname, join} from "node:path";
import {pathToFileURL} from "node:url";
import assert from "node:assert/strict";
import {after, before, test} from "node:test";

const prefix = process.env.RIVO_NPM_PREFIX;
const linuxTool = process.env.RIVO_TOOL;
const makeScript = process.env.RIVO_MAKE_SCRIPT;
const example = readFileSync(process.env.RIVO_EXAMPLE);
const work = mkdtempSync(join(tmpdir(), "rivo-npm-library-"));
after(() => rmSync(work, {recursive: true, force: true}));

// A run of bytes from a fixed seed, so that a failure happens again.
function seeded(count, seed) {
  const bytes = new Uint8Array(count);
  for (let i = 0; i < count; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  return bytes;
}

function generated(name, ...args) {
  const file = join(work, name);
  execFileSync(makeScript, [file, ...args], {stdio: "ignore"});
  return readFileSync(file);
}

const tableAt = example.findIndex((byte, i) => byte === 0x01 && example[i + 1] === 0x2B);

// [what, path as typed, the script's bytes]
const cases = [
  ["the example", "hello.b", example],
  ["a path in a folder, beyond ASCII", "data/日本 café.b", example],
  ["a generated script", "generated.b", generated("generated.b", "2", "3000", "7")],
  ["a generated structured script", "structured.b", generated("structured.b", "1", "2000", "5", "structured")],
  ["an empty file", "empty.b", new Uint8Array(0)],
  ["no value table", "code.b", example.subarray(0, tableAt)],
  ["a table cut short in an entry", "cut.b", example.subarray(0, example.length - 3)],
  ["random bytes", "random.b", seeded(4096, 7)],
  ["random bytes after a value table's start", "marked.b", Uint8Array.from([1, 0x2B, ...seeded(600, 11)])],
  ["a path holding a line end", "a\nb.b", example],
];

// What the Linux build prints and writes for each case and option:
// {output: bytes or null, messages}.
function linuxRun(option, path, bytes) {
  const dir = mkdtempSync(join(work, "linux-"));
  mkdirSync(dirname(join(dir, path)), {recursive: true});
  writeFileSync(join(dir, path), bytes);
  const printed = execFileSync(linuxTool, [option, path],
                               {cwd: dir, encoding: "latin1", stdio: ["ignore", "pipe", "inherit"], maxBuffer: 1 << 30});
  const output = join(dir, path + (option === "-d" ? "s" : "t"));
  const text = Buffer.from(printed, "latin1").toString("utf8");
  const messages = [];
  for (const line of text.split("\n")) {
    const at = line.indexOf("-> ERROR:");
    if (at >= 0) messages.push(line.slice(at));
  }
  return {output: existsSync(output) ? readFileSync(output) : null, messages};
}

function expected() {
  return cases.map(([what, path, bytes]) => ({what, path, d: linuxRun("-d", path, bytes), e: linuxRun("-e", path, bytes)}));
}

function compare(what, option, got, want) {
  assert.deepEqual(got.messages, want.messages, what + " " + option + ": messages");
  if (want.output === null) {
    assert.equal(got.output, null, what + " " + option + ": an output where the command writes none");
  } else {
    assert.ok(got.output !== null, what + " " + option + ": no output where the command writes one");
    assert.ok(Buffer.from(want.output).equals(Buffer.from(got.output)),
              what + " " + option + ": " + got.output.length + " bytes, the command's " + want.output.length);
  }
}

let wanted;
before(() => {
  wanted = expected();
  // The table covers both: scripts that decompile and ones refused with messages.
  assert.ok(wanted.some((row) => row.d.output !== null) && wanted.some((row) => row.d.messages.length > 0));
});

test("the library in Node gives the command's bytes and messages", async () => {
  // Resolved as an import from the install folder would be, through the
  // package's exports.
  const entry = createRequire(join(prefix, "package.json")).resolve("rivoreriruru");
  const library = await import(pathToFileURL(entry));
  for (const [index, [what, path, bytes]] of cases.entries()) {
    const d = await library.decompile(bytes, {path});
    const e = await library.extractTable(bytes, {path});
    compare(what, "-d", {output: d.source, messages: d.messages}, wanted[index].d);
    compare(what, "-e", {output: e.table, messages: e.messages}, wanted[index].e);
  }
});

test("the library takes an ArrayBuffer and a view, and refuses what is no bytes", async () => {
  const entry = createRequire(join(prefix, "package.json")).resolve("rivoreriruru");
  const library = await import(pathToFileURL(entry));
  const copy = new ArrayBuffer(example.length);
  new Uint8Array(copy).set(example);
  const fromBuffer = await library.decompile(copy, {path: "hello.b"});
  compare("an ArrayBuffer", "-d", {output: fromBuffer.source, messages: fromBuffer.messages}, wanted[0].d);
  const view = new DataView(copy);
  const fromView = await library.extractTable(view, {path: "hello.b"});
  compare("a DataView", "-e", {output: fromView.table, messages: fromView.messages}, wanted[0].e);
  await assert.rejects(library.decompile("not bytes"), TypeError);
});

test("the library bundled by esbuild gives the same bytes in Chromium, in a page and a worker, and fetches nothing", async () => {
  const esbuild = await import("esbuild");
  const {chromium} = await import("playwright-core");
  const bundled = await esbuild.build({
    stdin: {
      contents: 'import {decompile, extractTable} from "rivoreriruru";\n' +
                "globalThis.runLibrary = async (cases) => {\n" +
                "  const b64 = (bytes) => bytes === null ? null : btoa(Array.from(bytes, (c) => String.fromCharCode(c)).join(''));\n" +
                "  const out = [];\n" +
                "  for (const [path, base64] of cases) {\n" +
                "    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));\n" +
                "    const d = await decompile(bytes, {path});\n" +
                "    const e = await extractTable(bytes, {path});\n" +
                "    out.push({d: {output: b64(d.source), messages: d.messages}, e: {output: b64(e.table), messages: e.messages}});\n" +
                "  }\n" +
                "  return out;\n" +
                "};\n" +
                "if (typeof WorkerGlobalScope !== 'undefined') {\n" +
                "  onmessage = async (event) => postMessage(await runLibrary(event.data));\n" +
                "}\n",
      resolveDir: prefix,
    },
    bundle: true,
    write: false,
    format: "iife",
    platform: "browser",
    logLevel: "error",
  });
  const browser = await chromium.launch({
    executablePath: process.env.RIVO_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"],
  });
  try {
    const page = await browser.newPage();
    const requests = [];
    await page.route("**/*", (route) => {
      requests.push(route.request().url());
      return route.abort();
    });
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.setContent("<!doctype html><title>library</title>");
    await page.addScriptTag({content: bundled.outputFiles[0].text});
    const given = cases.map(([, path, bytes]) => [path, Buffer.from(bytes).toString("base64")]);
    const inPage = await page.evaluate((rows) => window.runLibrary(rows), given);
    // The same bundle as a Web Worker's script.
    const inWorker = await page.evaluate(([script, rows]) => new Promise((resolve, reject) => {
      const worker = new Worker(URL.createObjectURL(new Blob([script], {type: "text/javascript"})));
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => reject(new Error(event.message));
      worker.postMessage(rows);
    }), [bundled.outputFiles[0].text, given]);
    const bytesOf = (base64) => base64 === null ? null : Buffer.from(base64, "base64");
    for (const [where, results] of [["a page of Chromium", inPage], ["a worker of Chromium", inWorker]]) {
      for (const [index, [what]] of cases.entries()) {
        const got = results[index];
        compare(what + " (" + where + ")", "-d", {output: bytesOf(got.d.output), messages: got.d.messages}, wanted[index].d);
        compare(what + " (" + where + ")", "-e", {output: bytesOf(got.e.output), messages: got.e.messages}, wanted[index].e);
      }
    }
    assert.deepEqual(errors, []);
    assert.deepEqual(requests, [], "the page fetched");
  } finally {
    await browser.close();
  }
});
