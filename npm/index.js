// The library: the tool's -d and -e on bytes in memory, with no file system.
//
//   import {decompile, extractTable} from "rivoreriruru";
//   const {source, messages} = await decompile(bytes, {path: "data/a.b"});
//
// The same tool as the command's and the Linux build's (the page's build,
// platform/wasm.cpp, through platform/wasm.js, the glue the page's workers
// use too). source (or table) is the bytes the command writes, CR LF line
// ends and all, or null where it writes none; messages are the tool's
// "-> ERROR:" lines as text. A damaged input gives its messages, never a
// throw; the tool's memory running out (a trap) rejects the call, and the
// next call loads a fresh instance.
import createTool from "./tool/rivoreriruru.js";
import wasmBinary from "./tool/wasm-bytes.js";
import {loadTool} from "../platform/wasm.js";

// WebAssembly memory never shrinks: an instance that grew past this is
// dropped after its call and a new one loaded for the next.
const KEPT_MEMORY = 256 << 20;

let loading = null;

// The instance, loaded at the first call; one that failed to load is tried
// again at the next.
function tool() {
  if (loading === null) {
    loading = loadTool(createTool, wasmBinary()).catch((error) => {
      loading = null;
      throw error;
    });
  }
  return loading;
}

function bytesOf(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError("rivoreriruru: the script must be a Uint8Array, an ArrayBuffer or a view of one");
}

function joined(chunks, size) {
  if (chunks.length === 1) return chunks[0];
  const whole = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.length;
  }
  return whole;
}

// The "-> ERROR:" lines of standard output, each to its line's end.
function messagesOf(console) {
  const text = new TextDecoder().decode(joined(console.map(([bytes]) => bytes),
                                               console.reduce((size, [bytes]) => size + bytes.length, 0)));
  const messages = [];
  for (let at = text.indexOf("-> ERROR:"); at >= 0; at = text.indexOf("-> ERROR:", at + 1)) {
    const end = text.indexOf("\n", at);
    messages.push(text.slice(at, end < 0 ? text.length : end));
  }
  return messages;
}

async function runAction(option, bytes, options, suffix) {
  const path = options && options.path !== undefined ? String(options.path) : "script.b";
  const input = bytesOf(bytes);
  const loaded = await tool();
  let result;
  try {
    result = loaded.run([option, path], new Map([[path, input]]));
  } catch (error) {
    loading = null;
    throw new Error("rivoreriruru: the tool stopped short: " + (error && error.message ? error.message : error));
  }
  if (loaded.memory() > KEPT_MEMORY) loading = null;
  const output = result.files.find((file) => file.path === path + suffix);
  return {output: output ? joined(output.chunks, output.size) : null, messages: messagesOf(result.console)};
}

export async function decompile(bytes, options) {
  const {output, messages} = await runAction("-d", bytes, options, "s");
  return {source: output, messages};
}

export async function extractTable(bytes, options) {
  const {output, messages} = await runAction("-e", bytes, options, "t");
  return {table: output, messages};
}
