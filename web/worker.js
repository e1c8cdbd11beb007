// The worker that runs the tool. It is the tool's operating system in the
// page (platform/wasm.cpp calls Module.rivo): it hands over the input files
// the page gave it, keeps the output files as the bytes the tool wrote, and
// passes on standard output. The compiled tool follows this script in the
// same worker.
//
// From the page: {type: "run", commands: [[option, path, ...], ...],
//                 inputs: [{path, file}]}; file is a File or Blob, and
//                 path the path as typed that names it.
// To the page:   {type: "ready"}
//                {type: "progress", percent}   the tool's own percentage
//                {type: "bell"}                the decompile has ended
//                {type: "result", index, args, console: [[bytes, repeats]],
//                 files: [{path, blob}], timings}   after each command line
//                {type: "text", path, bytes, lineStarts}   for the views
//                {type: "finished"}
//                {type: "failed", reason}      the tool stopped short

var Module = {};
(function () {
  "use strict";
  var inputs = new Map();    // path as typed -> File or Blob
  var outputs = new Map();   // handle -> {path, chunks, used, size, closed}
  var files = new Map();     // path -> the output last opened there
  var nextHandle = 1;
  var consolePieces = [];
  var lastPercent = -1;
  var lastProgressPost = 0;
  var ready = false;
  var timings = {};          // milliseconds: reading the input, the tool's run, the files
  var reading = null;        // {path, bytes}: the input file being read, read whole once
  var queued = [];

  Module.rivo = {
    openOutput: function (path) {
      var output = {path: path, chunks: [], used: 0, size: 0, closed: false};
      var handle = nextHandle++;
      outputs.set(handle, output);
      files.set(path, output);
      return handle;
    },
    // bytes is a view of the tool's memory, valid during the call: copied
    // into blocks that grow to 16 MiB, so that a large file is a few dozen
    // pieces rather than thousands of the tool's buffers.
    writeOutput: function (handle, bytes) {
      var output = outputs.get(handle);
      for (var at = 0; at < bytes.length;) {
        var block = output.chunks[output.chunks.length - 1];
        if (!block || output.used === block.length) {
          block = new Uint8Array(Math.min(16 << 20, Math.max(1 << 16, output.size)));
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
    closeOutput: function (handle) {
      var output = outputs.get(handle);
      var last = output.chunks.length - 1;
      if (last >= 0) output.chunks[last] = output.chunks[last].subarray(0, output.used);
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
    // that.
    readInput: function (path, at, offset, count) {
      try {
        var started = performance.now();
        if (reading === null || reading.path !== path) {
          reading = {path: path, bytes: new Uint8Array(new FileReaderSync().readAsArrayBuffer(inputs.get(path)))};
        }
        timings.read = (timings.read || 0) + performance.now() - started;
        if (offset + count > reading.bytes.length) return 0;
        HEAPU8.set(reading.bytes.subarray(offset, offset + count), at);
        return 1;
      } catch (e) {
        return 0;
      }
    },
    // Each buffer of standard output as it goes out: the percentage for the
    // progress bar comes from its last bytes, "37%\b\b\b\b", and a bell ends
    // a decompile.
    consoleWritten: function (bytes) {
      if (quiet) return;
      var tail = bytes.subarray(Math.max(0, bytes.length - 16));
      if (tail.indexOf(7) >= 0) {
        postMessage({type: "bell"});
        return;
      }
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
        postMessage({type: "progress", percent: percent});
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
  // The script: the code section of examples/hello.b many times over, then
  // its value table. What that run prints and writes is dropped.
  var HELLO = "2316102030400e16aabbccdd0f010501" +
              "16aabbccdd0717020100000901165052" +
              "544e0e1b0c00000048656c6c6f2c2056" +
              "6f726e21000f0901060124012b102030" +
              "404d61696e002baabbccdd78002b5052" +
              "544e5072696e7400";
  var quiet = false;

  function warmUp() {
    var hello = new Uint8Array(HELLO.match(/../g).map(function (hex) {
      return parseInt(hex, 16);
    }));
    var code = hello.subarray(0, 0x3B);  // up to the newline before the value table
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

  Module.onRuntimeInitialized = function () {
    warmUp();
    ready = true;
    postMessage({type: "ready"});
    queued.forEach(run);
    queued = [];
  };

  // Line starts of a text file with CR LF line ends, for the page's views.
  function lineStartsOf(bytes) {
    var starts = [0];
    for (var at = bytes.indexOf(10); at >= 0; at = bytes.indexOf(10, at + 1)) starts.push(at + 1);
    return Uint32Array.from(starts);
  }

  function joined(chunks, size) {
    if (chunks.length === 1) return chunks[0].byteLength === chunks[0].buffer.byteLength ? chunks[0] : chunks[0].slice();
    var bytes = new Uint8Array(size);
    var at = 0;
    chunks.forEach(function (chunk) {
      bytes.set(chunk, at);
      at += chunk.length;
    });
    return bytes;
  }

  function run(message) {
    var waited = performance.now();  // since the worker was made
    inputs = new Map();
    message.inputs.forEach(function (input) {
      inputs.set(input.path, input.file);
    });
    var written = [];
    for (var index = 0; index < message.commands.length; ++index) {
      var args = message.commands[index];
      files = new Map();
      consolePieces = [];
      lastPercent = -1;
      timings = {waited: waited};
      reading = null;
      var started = performance.now();
      try {
        callMain(args);
        reading = null;
        timings.tool = performance.now() - started;
        Module._RivoConsoleFinish();
      } catch (e) {
        postMessage({type: "failed", reason: String(e)});
        return;
      }
      var result = [];
      files.forEach(function (output, path) {
        if (!output.closed) return;
        result.push({path: path, blob: new Blob(output.chunks, {type: "application/octet-stream"})});
        written.push(output);
      });
      timings.files = performance.now() - started - timings.tool;
      postMessage({type: "result", index: index, args: args, console: consolePieces, files: result,
                   timings: timings});
    }
    // The downloads are ready; now the views' copies, which take longer.
    written.forEach(function (output) {
      var bytes = joined(output.chunks, output.size);
      output.chunks = [];
      var lineStarts = lineStartsOf(bytes);
      postMessage({type: "text", path: output.path, bytes: bytes, lineStarts: lineStarts},
                  [bytes.buffer, lineStarts.buffer]);
    });
    postMessage({type: "finished"});
  }

  self.onmessage = function (event) {
    if (event.data.type !== "run") return;
    if (ready) run(event.data);
    else queued.push(event.data);
  };
})();
