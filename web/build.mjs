// Puts the page together: web/index.html with the style sheet, the page's
// script and the worker's script written into it, one self-contained file.
//   node web/build.mjs --tool rivoreriruru.js --wasm rivoreriruru.wasm --hello examples/hello.b
//                      --keywords keywords.txt --out index.html
// The page's script is web/src/main.js and what it imports, bundled by
// esbuild; the worker's is web/src/run/worker.js and what it imports, the
// compiled tool among them. Four modules come from here: "build:keywords",
// the words the decompiler writes (--keywords, which the build prints from
// the token table) as [word, glued] rows, "build:hello", the example
// script as hex for the worker's warm-up, "build:tool", the compiled tool's
// factory (--tool), and "build:wasm", its .wasm's bytes (--wasm). The Content-Security-Policy lets
// in the page's own inline script by its SHA-256 and nothing else inline.
// Needs nothing but node and web/node_modules (npm ci): no network.
import {createHash} from "node:crypto";
import {readFileSync, writeFileSync, renameSync} from "node:fs";
import {dirname, join} from "node:path";
import {fileURLToPath} from "node:url";
import {parseArgs} from "node:util";
import * as esbuild from "esbuild";

const web = dirname(fileURLToPath(import.meta.url));
const {values: options} = parseArgs({options: {tool: {type: "string"}, wasm: {type: "string"},
                                              hello: {type: "string"}, keywords: {type: "string"},
                                              out: {type: "string"}}});
for (const name of ["tool", "wasm", "hello", "keywords", "out"]) {
  if (!options[name]) {
    fail("--" + name + " is missing: node build.mjs --tool FILE --wasm FILE --hello FILE --keywords FILE --out FILE");
  }
}

function fail(message) {
  console.error("build.mjs: " + message);
  process.exit(1);
}

// The keywords: "opcode word" or "opcode word glued" per line; other lines
// (comments) don't start with a digit.
function keywordRows() {
  const rows = [];
  for (const line of readFileSync(options.keywords, "latin1").split(/\r?\n/)) {
    if (!/^[0-9]/.test(line)) continue;
    const matched = /^([0-9]+) ([A-Za-z]+)( glued)?$/.exec(line);
    if (!matched) fail("keywords.txt: can't read the line \"" + line + "\"");
    rows.push([matched[2], Boolean(matched[3])]);
  }
  return rows;
}

const generated = {
  "build:keywords": () => "export default " + JSON.stringify(keywordRows()) + ";",
  "build:hello": () => "export default " + JSON.stringify(readFileSync(options.hello).toString("hex")) + ";",
  "build:wasm": () => "export default " + JSON.stringify(readFileSync(options.wasm).toString("base64")) + ";",
};

const generatedModules = {
  name: "generated",
  setup(build) {
    build.onResolve({filter: /^build:/}, (args) => {
      if (args.path === "build:tool") return {path: options.tool};
      if (!generated[args.path]) return {errors: [{text: "no module " + args.path}]};
      return {path: args.path, namespace: "generated"};
    });
    build.onLoad({filter: /.*/, namespace: "generated"}, (args) => ({contents: generated[args.path](), loader: "js"}));
  },
};

async function bundle(entry) {
  const result = await esbuild.build({
    entryPoints: [join(web, "src", entry)],
    absWorkingDir: web,
    bundle: true,
    write: false,
    format: "iife",
    platform: "browser",
    target: "es2020",
    legalComments: "inline",
    // The page stays within its 320 KiB: whitespace, syntax and local names
    // made short (the modules as written are the source to read).
    minifyWhitespace: true,
    minifySyntax: true,
    minifyIdentifiers: true,
    plugins: [generatedModules],
    logLevel: "warning",
  });
  return result.outputFiles[0].text;
}

// The text of an inline element must come through the HTML parser as it is
// written: its SHA-256 is taken of this very text.
function checkInline(name, text, closing) {
  if (text.toLowerCase().includes(closing)) fail("the " + name + " holds " + closing + " and can't stand inside the page");
  if (/[\r\0]/.test(text)) fail("the " + name + " holds a CR or a NUL, which the HTML parser changes");
}

function sha256(text) {
  return "'sha256-" + createHash("sha256").update(text, "utf8").digest("base64") + "'";
}

// Each placeholder replaced once, by a function: a part's own "$&" stays.
function put(page, placeholder, text) {
  if (page.split(placeholder).length !== 2) fail("index.html must hold " + placeholder + " once");
  return page.replace(placeholder, () => text);
}

const script = await bundle("main.js");
const worker = await bundle("run/worker.js");
const style = readFileSync(join(web, "page.css"), "utf8");
checkInline("page's script", script, "</script");
checkInline("worker's script", worker, "</script");
checkInline("style sheet", style, "</style");

let page = readFileSync(join(web, "index.html"), "utf8");
page = put(page, "/*@SCRIPT_HASHES@*/", sha256(script));
page = put(page, "/*@STYLE@*/", style);
page = put(page, "/*@WORKER@*/", worker);
page = put(page, "/*@SCRIPT@*/", script);
const partial = options.out + ".part";
writeFileSync(partial, page);
renameSync(partial, options.out);
const size = Buffer.byteLength(page);
console.log("index.html: %d bytes (%d KiB): page's script %d, worker's script %d, style %d", size,
            Math.ceil(size / 1024), Buffer.byteLength(script), Buffer.byteLength(worker), Buffer.byteLength(style));
