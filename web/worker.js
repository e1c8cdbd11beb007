// The worker that runs the tool. It is the tool's operating system in the
// page (platform/wasm.cpp calls Module.rivo): it hands over the input files
// the page gave it, keeps the output files as the bytes the tool wrote, and
// passes on standard output. The compiled tool follows this script in the
// same worker.
//
// From the page: {type: "run", commands: [[option, path, ...], ...],
//                 inputs: [{path, file}]}; file is a File or Blob, or null
//                 for a path the page was given that is no file.
// To the page:   {type: "ready"}
//                {type: "progress", percent}   the tool's own percentage
//                {type: "bell"}                the decompile has ended
//                {type: "result", index, args, console: [[bytes, repeats]],
//                 files: [{path, blob}]}       after each command line
//                {type: "text", path, bytes, lineStarts}   for the views
//                {type: "finished"}
//                {type: "failed", reason}      the tool stopped short

var Module = {};
(function () {
  "use strict";
  var inputs = new Map();    // path as typed -> File, Blob or null
  var outputs = new Map();   // handle -> {path, chunks, closed}
  var files = new Map();     // path -> the output last opened there
  var nextHandle = 1;
  var consolePieces = [];
  var lastPercent = -1;
  var lastProgressPost = 0;
  var ready = false;
  var queued = [];

  Module.rivo = {
    openOutput: function (path) {
      var output = {path: path, chunks: [], size: 0, closed: false};
      var handle = nextHandle++;
      outputs.set(handle, output);
      files.set(path, output);
      return handle;
    },
    writeOutput: function (handle, bytes) {
      var output = outputs.get(handle);
      output.chunks.push(bytes);
      output.size += bytes.length;
      return 1;
    },
    closeOutput: function (handle) {
      outputs.get(handle).closed = true;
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
    readInput: function (path, at, size) {
      try {
        var bytes = new FileReaderSync().readAsArrayBuffer(inputs.get(path));
        if (bytes.byteLength !== size) return 0;
        HEAPU8.set(new Uint8Array(bytes), at);
        return 1;
      } catch (e) {
        return 0;
      }
    },
    // Each buffer of standard output as it goes out: the percentage for the
    // progress bar comes from its last bytes, "37%\b\b\b\b", and a bell ends
    // a decompile.
    consoleWritten: function (bytes) {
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

  Module.onRuntimeInitialized = function () {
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
    var bytes = new Uint8Array(size);
    var at = 0;
    chunks.forEach(function (chunk) {
      bytes.set(chunk, at);
      at += chunk.length;
    });
    return bytes;
  }

  function run(message) {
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
      try {
        callMain(args);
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
      postMessage({type: "result", index: index, args: args, console: consolePieces, files: result});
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
