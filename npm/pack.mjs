// Makes the npm package's folder and its tarball from the wasm build:
//   node npm/pack.mjs --version 1.0.0 --tool rivoreriruru.js --wasm rivoreriruru.wasm
//                     --node-tool rivoreriruru-node.js --node-wasm rivoreriruru-node.wasm --out DIR
// DIR/package/ holds the package as it is packed: index.js (the library,
// npm/index.js with platform/wasm.js, the compiled tool's factory and its
// .wasm as base64, bundled by esbuild, readable), index.d.ts, cli.js (the
// command, npm/cli.js with platform/node.js), the command's compiled tool
// (rivoreriruru-node.cjs and its .wasm), README.md, LICENSE and
// package.json (npm/package.json with the project's version and without
// its devDependencies). Then `npm pack` writes DIR/rivoreriruru-VERSION.tgz.
// Needs node, npm and npm/node_modules (npm ci): no network.
import {execFileSync} from "node:child_process";
import {copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import {dirname, join} from "node:path";
import {fileURLToPath} from "node:url";
import {parseArgs} from "node:util";
import * as esbuild from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const names = ["version", "tool", "wasm", "node-tool", "node-wasm", "out"];
const {values: options} = parseArgs({options: Object.fromEntries(names.map((name) => [name, {type: "string"}]))});
for (const name of names) {
  if (!options[name]) {
    console.error("pack.mjs: --" + name + " is missing");
    process.exit(1);
  }
}

const folder = join(options.out, "package");
rmSync(folder, {recursive: true, force: true});
mkdirSync(folder, {recursive: true});

// The library's compiled tool: its factory, and its .wasm as base64 in a
// module of its own, decoded when first asked for, so that the library
// needs no file and nothing fetched in Node, a worker or a browser's bundle.
const libraryTool = {
  name: "library-tool",
  setup(build) {
    build.onResolve({filter: /^\.\/tool\//}, (args) => ({path: args.path, namespace: "tool"}));
    build.onLoad({filter: /rivoreriruru\.js$/, namespace: "tool"}, () => ({
      contents: readFileSync(options.tool, "utf8"), loader: "js", resolveDir: here}));
    build.onLoad({filter: /wasm-bytes\.js$/, namespace: "tool"}, () => ({
      contents: "const BASE64 = " + JSON.stringify(readFileSync(options.wasm).toString("base64")) + ";\n" +
                "export default function wasmBytes() {\n" +
                "  return Uint8Array.from(atob(BASE64), (c) => c.charCodeAt(0));\n" +
                "}\n",
      loader: "js"}));
  },
};

async function bundle(entry, platform, plugins) {
  await esbuild.build({
    entryPoints: [join(here, entry)],
    outfile: join(folder, entry),
    bundle: true,
    format: "esm",
    platform,
    target: "es2022",
    packages: "external",
    plugins,
    logLevel: "warning",
  });
}

await bundle("index.js", "neutral", [libraryTool]);
await bundle("cli.js", "node", []);
copyFileSync(options["node-tool"], join(folder, "rivoreriruru-node.cjs"));
copyFileSync(options["node-wasm"], join(folder, "rivoreriruru-node.wasm"));
copyFileSync(join(here, "index.d.ts"), join(folder, "index.d.ts"));
copyFileSync(join(here, "README.md"), join(folder, "README.md"));
copyFileSync(join(here, "..", "LICENSE"), join(folder, "LICENSE"));

const manifest = JSON.parse(readFileSync(join(here, "package.json"), "utf8"));
manifest.version = options.version;
delete manifest.devDependencies;
writeFileSync(join(folder, "package.json"), JSON.stringify(manifest, null, 2) + "\n");

const packed = execFileSync("npm", ["pack", "--pack-destination", options.out, "--json"],
                            {cwd: folder, encoding: "utf8", env: {...process.env, npm_config_offline: "true"}});
const [{filename, size}] = JSON.parse(packed);
console.log("%s: %d bytes", filename, size);
