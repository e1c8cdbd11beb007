// A worker of the page's pool: one instance of the tool, run on one script at
// a time, through platform/wasm.js, the one glue between JavaScript and the
// tool (the npm package's library uses it too), which keeps the files in
// memory. This script hands it the input files the page gave, takes the
// output files as the bytes the tool wrote, and passes on standard output.
//
// The protocol, one message at a time in each direction; docs/page.md has
// it with the page's side.
// From the page: {type: "run", id, commands: [[option, path, ...], ...],
//                 inputs: [{path, file}]}; file is a File or Blob, or a
//                 file in a zip (files/entry.js), and path the path as
//                 typed that names it.
// To the page:   {type: "ready"}                       started, warmed up
//                {type: "read", id}                    the input is read
//                {type: "progress", id, percent}       the tool's own percentage
//                {type: "result", id, index, args, console: [[bytes, repeats]],
//                 files: [{path, chunks, size, lineStarts}], refused, timings,
//                 unread}
//                    after each command line; chunks (Uint8Arrays that
//                    joined are the file) are handed over, not copied;
//                    refused: [{path, least, room}] for an output too large
//                    to begin, [{path, written}] for one that ran out of
//                    memory as it was written; unread: why the input
//                    could not be read, where it can say (a file in a zip)
//                {type: "finished", id, memory}        ready for the next run
//                {type: "failed", id, reason}          the tool stopped short
//                                                      (before "ready": it can't start)
import HELLO from "build:hello";
import createTool from "build:tool";
import WASM from "build:wasm";
import {loadTool} from "../../../platform/wasm.js";
import {readableFile} from "../files/entry.js";

let tool = null;
let runId = null;
let lastPercent = -1;
let lastProgressPost = 0;
let ready = false;
let timings = {};          // milliseconds: reading the input, the tool's run
let reading = null;        // {path, bytes}: the input file being read, read whole once
let unread = undefined;    // why the input could not be read, in plain words
let queued = [];

// The tool reads its input front to back, a piece at a time; the glue asks
// for the whole file at its first piece. The command lines of one run (-d,
// then -e) share that reading, and one read ahead (readAhead) is taken as
// it is.
function inputOf(path, file) {
  return {
    size: file.size,
    read: function () {
      var started = performance.now();
      if (reading === null || reading.path !== path) {
        reading = {path: path, bytes: new Uint8Array(new FileReaderSync().readAsArrayBuffer(file))};
      }
      timings.read += performance.now() - started;
      return reading.bytes;
    },
  };
}

// Each buffer of standard output as it goes out: the percentage for the
// progress bar comes from its last bytes, "37%\b\b\b\b".
function watchConsole(bytes) {
  var tail = bytes.subarray(Math.max(0, bytes.length - 16));
  var sign = tail.lastIndexOf(37);
  if (sign < 0) return;
  var percent = 0;
  var digits = 0;
  for (var i = sign - 1; i >= 0 && tail[i] >= 48 && tail[i] <= 57; --i) {
    percent += (tail[i] - 48) * Math.pow(10, digits++);
  }
  var now = performance.now();
  if (digits > 0 && percent !== lastPercent && now - lastProgressPost > 40) {
    lastPercent = percent;
    lastProgressPost = now;
    postMessage({type: "progress", id: runId, percent: percent});
  }
}

// A browser runs a long call of WebAssembly in the code of its quick first
// compile; the optimized code made meanwhile serves only the calls after.
// So the worker decompiles a small script of its own as soon as it starts,
// before any file is given to it, and the user's run is such a later call.
// The script: the code section of examples/hello.b (HELLO, its bytes as
// hex, put in by the build) many times over, then its value table. What
// that run prints and writes is dropped.

function warmUp() {
  var hello = new Uint8Array(HELLO.match(/../g).map(function (hex) {
    return parseInt(hex, 16);
  }));
  var table = 0;  // the value table starts at the first 0x01 0x2B
  while (table + 1 < hello.length && !(hello[table] === 0x01 && hello[table + 1] === 0x2B)) ++table;
  var code = hello.subarray(0, table);
  var copies = 50000;
  var script = new Uint8Array(code.length * copies + hello.length - code.length);
  for (var i = 0; i < copies; ++i) script.set(code, i * code.length);
  script.set(hello.subarray(code.length), code.length * copies);
  try {
    tool.run(["-d", "warm-up.b"], new Map([["warm-up.b", script]]));
  } catch (e) {
    // The user's run will meet the same failure and report it.
  }
}

// A tool that can't start (its WebAssembly instance finds no memory) fails
// after this script has run, where no error reaches the page: it is said,
// and the pool gives the scripts to other workers.
// Said once, whether the tool's abort or the failed load says it first.
var saidFailed = false;
function onAbort(what) {
  if (ready || saidFailed) return;
  saidFailed = true;
  postMessage({type: "failed", id: null, reason: String(what)});
}

loadTool(createTool, Uint8Array.from(atob(WASM), function (c) { return c.charCodeAt(0); }), {onAbort: onAbort})
  .then(function (loaded) {
    tool = loaded;
    warmUp();
    ready = true;
    postMessage({type: "ready"});
    queued.forEach(run);
    queued = [];
  }, onAbort);

// The line starts as offsets: past 4 GiB the 32-bit ones wrap, and as
// they only grow, each wrap adds 4 GiB.
function wideLineStarts(low, size) {
  if (size < 4294967296) return low;
  var wide = new Float64Array(low.length);
  var high = 0;
  for (var i = 0; i < low.length; ++i) {
    if (i > 0 && low[i] < low[i - 1]) high += 4294967296;
    wide[i] = high + low[i];
  }
  return wide;
}

// The input is read ahead, without blocking, which a browser does faster
// than a reading that waits; a file that can't be read so is left to the
// tool's own reading, which meets the same failure and reports it.
function readAhead(message) {
  if (message.inputs.length !== 1) return Promise.resolve();
  var input = message.inputs[0];
  var started = performance.now();
  return input.file.arrayBuffer().then(function (buffer) {
    reading = {path: input.path, bytes: new Uint8Array(buffer), took: performance.now() - started};
  }, function (error) {
    unread = error && error.sentence;
  });
}

function run(message) {
  runId = message.id;
  var waited = performance.now();  // since the worker was made
  var inputs = new Map();
  message.inputs.forEach(function (input) {
    inputs.set(input.path, inputOf(input.path, input.file));
  });
  for (var index = 0; index < message.commands.length; ++index) {
    var args = message.commands[index];
    lastPercent = -1;
    timings = {waited: waited, read: reading && index === 0 ? reading.took : 0};
    var started = performance.now();
    var ran;
    try {
      ran = tool.run(args, inputs, watchConsole);
      timings.tool = performance.now() - started;
    } catch (e) {
      postMessage({type: "failed", id: runId, reason: String(e)});
      return;
    }
    var result = [];
    var moved = [];
    ran.files.forEach(function (output) {
      var lineStarts = wideLineStarts(output.lineStarts, output.size);
      result.push({path: output.path, chunks: output.chunks, size: output.size, lineStarts: lineStarts});
      output.chunks.forEach(function (chunk) { moved.push(chunk.buffer); });
      moved.push(lineStarts.buffer);
    });
    postMessage({type: "result", id: runId, index: index, args: args, console: ran.console,
                 files: result, refused: ran.refused, timings: timings, unread: unread}, moved);
  }
  reading = null;
  unread = undefined;
  postMessage({type: "finished", id: runId, memory: tool.memory()});
}

self.onmessage = function (event) {
  if (event.data.type !== "run") return;
  var message = event.data;
  message.inputs.forEach(function (input) { input.file = readableFile(input.file); });
  readAhead(message).then(function () {
    postMessage({type: "read", id: message.id});
    if (ready) run(message);
    else queued.push(message);
  });
};
