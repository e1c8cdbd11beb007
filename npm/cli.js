#!/usr/bin/env node
// The command: npx rivoreriruru -d a.b, the same tool as the Linux build's,
// compiled to WebAssembly with platform/node.cpp as its platform layer.
// The main thread starts the tool in a worker thread of this same script
// and stays free for what comes from outside while the tool works: a stop
// signal (the temporary file removed, the process ended by the signal) and
// the key wait after the usage text. It exits with the worker's status, 0
// wherever the tool runs to its end.
import {readFileSync} from "node:fs";
import {createRequire} from "node:module";
import {isMainThread, parentPort, Worker, workerData} from "node:worker_threads";

import {catchStopSignals, makeSystem, sharedState, waitForKeyOnTerminal} from "../platform/node.js";

function startTool() {
  const shared = sharedState();
  catchStopSignals(shared);
  // The umask is read here: a worker thread may not touch it.
  const worker = new Worker(new URL(import.meta.url), {
    workerData: {shared, args: process.argv.slice(2), umask: process.umask()},
    stdin: false,
    stdout: false,
    stderr: false,
  });
  worker.on("message", (message) => {
    if (message.type === "key") waitForKeyOnTerminal(shared);
  });
  worker.on("error", (error) => {
    process.stderr.write("rivoreriruru: the tool stopped short: " + (error && error.message) + "\n");
    process.exitCode = 1;
  });
  worker.on("exit", (code) => {
    if (process.exitCode === undefined) process.exitCode = code;
  });
}

// The compiled tool's factory and its .wasm beside this script, read here:
// the factory would fetch it, which node can't do for a file.
async function runTool() {
  const createTool = createRequire(import.meta.url)("./rivoreriruru-node.cjs");
  const wasmBinary = readFileSync(new URL("./rivoreriruru-node.wasm", import.meta.url));
  const system = makeSystem(workerData.shared, {umask: workerData.umask, parentPort});
  const tool = await createTool({system, wasmBinary});
  tool.callMain(workerData.args);
}

if (isMainThread) startTool();
else await runTool();
