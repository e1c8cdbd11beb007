// A worker of the page's pool: one instance of the tool, run on one script at
// a time. It is the tool's operating system in the page (platform/wasm.cpp
// calls Module.rivo): it hands over the input files the page gave it, keeps
// the output files as the bytes the tool wrote, and passes on standard
// output. The compiled tool follows this script in the same worker.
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
import {readableFile} from "../files/entry.js";

// The compiled tool's own settings and hooks, read by its script, which
// follows this one in the worker: a global of that name.
const Module = self.Module = {};

// The largest piece an output file is kept in. An ArrayBuffer can't pass
// 2 GiB (less in some browsers), and an output can: so it is kept as
// pieces from the start and never joined.
const PIECE = 16 << 20;
let inputs = new Map();    // path as typed -> File or Blob
let outputs = new Map();   // handle -> {path, chunks, used, size, closed, lineStarts}
let files = new Map();     // path -> the output last opened there
let nextHandle = 1;
let consolePieces = [];
let refused = [];          // the outputs of this command line not kept for want of memory
let runId = null;
let lastPercent = -1;
let lastProgressPost = 0;
let ready = false;
let timings = {};          // milliseconds: reading the input, the tool's run
let reading = null;        // {path, bytes}: the input file being read, read whole once
let unread = undefined;    // why the input could not be read, in plain words
let queued = [];
let quiet = false;         // the warm-up run: nothing is posted

Module.rivo = {
  openOutput: function (path) {
    var output = {path: path, chunks: [], used: 0, size: 0, closed: false, lineStarts: null};
    var handle = nextHandle++;
    outputs.set(handle, output);
    files.set(path, output);
    return handle;
  },
  // The tool's least size for an output passed the worker's room: it
  // writes nothing, and the page says how large the output would be.
  refuseOutput: function (path, least, room) {
    refused.push({path: path, least: least, room: room});
  },
  // bytes is a view of the tool's memory, valid during the call: copied
  // into pieces that grow to PIECE, so that a large file is a few dozen
  // pieces rather than thousands of the tool's buffers. A piece the
  // browser can't give fails the write (0), as a full disk would.
  writeOutput: function (handle, bytes) {
    var output = outputs.get(handle);
    for (var at = 0; at < bytes.length;) {
      var block = output.chunks[output.chunks.length - 1];
      if (!block || output.used === block.length) {
        try {
          block = new Uint8Array(Math.min(PIECE, Math.max(1 << 16, output.size)));
        } catch (e) {
          refused.push({path: output.path, written: output.size});
          return 0;
        }
        output.chunks.push(block);
        output.used = 0;
      }
      var count = Math.min(bytes.length - at, block.length - output.used);
      block.set(bytes.subarray(at, at + count), output.used);
      output.used += count;
      output.size += count;
      at += count;
    }
    return 1;
  },
  // lineStarts: the offsets of the file's lines, noted by wasm.cpp as the
  // bytes went by (a copy; the low 32 bits of each offset).
  closeOutput: function (handle, lineStarts) {
    var output = outputs.get(handle);
    var last = output.chunks.length - 1;
    if (last >= 0) output.chunks[last] = output.chunks[last].subarray(0, output.used);
    output.lineStarts = lineStarts;
    output.closed = true;
    outputs.delete(handle);
    return 1;
  },
  removeOutput: function (path) {
    files.delete(path);
  },
  inputSize: function (path) {
    var file = inputs.get(path);
    if (!file) return -1;
    return file.size;
  },
  // The tool reads its input front to back, a piece at a time. A
  // FileReaderSync call per piece costs far more than the copy, so the
  // file is read whole at its first piece and the pieces are copied from
  // that; the command lines of one run (-d, then -e) share that reading.
  readInput: function (path, at, offset, count) {
    try {
      var started = performance.now();
      if (reading === null || reading.path !== path) {
        reading = {path: path, bytes: new Uint8Array(new FileReaderSync().readAsArrayBuffer(inputs.get(path)))};
      }
      timings.read += performance.now() - started;
      if (offset + count > reading.bytes.length) return 0;
      HEAPU8.set(reading.bytes.subarray(offset, offset + count), at);
      return 1;
    } catch (e) {
      return 0;
    }
  },
  // Each buffer of standard output as it goes out: the percentage for the
  // progress bar comes from its last bytes, "37%\b\b\b\b".
  consoleWritten: function (bytes) {
    if (quiet) return;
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
  },
  consolePiece: function (bytes, repeats) {
    consolePieces.push([bytes, repeats]);
  },
};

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
  inputs = new Map([["warm-up.b", new Blob([script])]]);
  quiet = true;
  try {
    callMain(["-d", "warm-up.b"]);
    Module._RivoConsoleFinish();
  } catch (e) {
    // The user's run will meet the same failure and report it.
  }
  quiet = false;
  inputs = new Map();
  files = new Map();
  consolePieces = [];
}

// A tool that can't start (its WebAssembly instance finds no memory) fails
// after this script has run, where no error reaches the page: it is said,
// and the pool gives the scripts to other workers.
Module.onAbort = function (what) {
  if (!ready) postMessage({type: "failed", id: null, reason: String(what)});
};

Module.onRuntimeInitialized = function () {
  warmUp();
  ready = true;
  postMessage({type: "ready"});
  queued.forEach(run);
  queued = [];
};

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
  inputs = new Map();
  message.inputs.forEach(function (input) {
    inputs.set(input.path, input.file);
  });
  for (var index = 0; index < message.commands.length; ++index) {
    var args = message.commands[index];
    files = new Map();
    consolePieces = [];
    refused = [];
    lastPercent = -1;
    timings = {waited: waited, read: reading && index === 0 ? reading.took : 0};
    var started = performance.now();
    try {
      callMain(args);
      timings.tool = performance.now() - started;
      Module._RivoConsoleFinish();
    } catch (e) {
      postMessage({type: "failed", id: runId, reason: String(e)});
      return;
    }
    var result = [];
    var moved = [];
    files.forEach(function (output, path) {
      if (!output.closed) return;
      var lineStarts = wideLineStarts(output.lineStarts, output.size);
      result.push({path: path, chunks: output.chunks, size: output.size, lineStarts: lineStarts});
      output.chunks.forEach(function (chunk) { moved.push(chunk.buffer); });
      moved.push(lineStarts.buffer);
    });
    files = new Map();
    postMessage({type: "result", id: runId, index: index, args: args, console: consolePieces,
                 files: result, refused: refused, timings: timings, unread: unread}, moved);
  }
  inputs = new Map();
  reading = null;
  unread = undefined;
  postMessage({type: "finished", id: runId, memory: HEAPU8.length});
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
