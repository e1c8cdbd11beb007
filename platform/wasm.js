// The JavaScript half of platform/wasm.cpp: the one glue between JavaScript
// and the tool built with it, for the page's workers (web/src/run/worker.js)
// and the npm package's library (npm/index.js) alike. Files live in memory:
// the inputs are the bytes given for each path as typed, and each output is
// kept as the bytes the tool wrote, in pieces. No file system, no network:
// it runs in a browser's worker or page, and in Node.js.
//
//   const tool = await loadTool(createTool, wasmBinary, {onAbort});
//   const result = tool.run(["-d", "a.b"], new Map([["a.b", bytes]]), watch);
//
// createTool: the compiled tool's factory (emscripten's MODULARIZE output);
// wasmBinary: its .wasm's bytes. inputs: path -> Uint8Array, or
// {size, read()} whose read() gives the bytes when the tool first reads
// them. watch(bytes), if given, sees each buffer of standard output as the
// tool writes it (a view, valid during the call). The result:
//   {console: [[bytes, repeats], ...],   standard output, the repeated
//                                        percentages folded (wasm.cpp)
//    files: [{path, chunks, size, lineStarts}, ...],   each output written
//                                        and closed, as pieces of at most
//                                        PIECE bytes; lineStarts, the offset
//                                        of each line (low 32 bits)
//    refused: [{path, least, room}] or [{path, written}]}   outputs not kept
//                                        for want of memory: refused before a
//                                        byte was written, or run out of it
// A tool that stops short (a trap, memory that can't be had) throws from
// run(); its instance is then spent, and a new one is loaded.

// The largest piece an output file is kept in. An ArrayBuffer can't pass
// 2 GiB (less in some browsers), and an output can: so it is kept as
// pieces from the start and never joined here.
export const PIECE = 16 << 20;

export async function loadTool(createTool, wasmBinary, {onAbort} = {}) {
  let inputs = new Map();   // path as typed -> Uint8Array or {size, read()}
  let read = new Map();     // path -> the bytes read in this command line
  let outputs = new Map();  // handle -> {path, chunks, used, size, closed, lineStarts}
  let files = new Map();    // path -> the output last opened there
  let nextHandle = 1;
  let consolePieces = [];
  let refused = [];
  let watch = null;

  const bytesOf = (path) => {
    let bytes = read.get(path);
    if (bytes === undefined) {
      const input = inputs.get(path);
      bytes = input instanceof Uint8Array ? input : input.read();
      read.set(path, bytes);
    }
    return bytes;
  };

  const rivo = {
    openOutput(path) {
      const handle = nextHandle++;
      const output = {path, chunks: [], used: 0, size: 0, closed: false, lineStarts: null};
      outputs.set(handle, output);
      files.set(path, output);
      return handle;
    },
    // The tool's least size for an output passed the memory's room: it
    // writes nothing, and the caller may say how large it would be.
    refuseOutput(path, least, room) {
      refused.push({path, least, room});
    },
    // bytes is a view of the tool's memory, valid during the call: copied
    // into pieces that grow to PIECE, so that a large file is a few dozen
    // pieces rather than thousands of the tool's buffers. A piece that
    // can't be had fails the write (0), as a full disk would.
    writeOutput(handle, bytes) {
      const output = outputs.get(handle);
      for (let at = 0; at < bytes.length;) {
        let block = output.chunks[output.chunks.length - 1];
        if (!block || output.used === block.length) {
          try {
            block = new Uint8Array(Math.min(PIECE, Math.max(1 << 16, output.size)));
          } catch {
            refused.push({path: output.path, written: output.size});
            return 0;
          }
          output.chunks.push(block);
          output.used = 0;
        }
        const count = Math.min(bytes.length - at, block.length - output.used);
        block.set(bytes.subarray(at, at + count), output.used);
        output.used += count;
        output.size += count;
        at += count;
      }
      return 1;
    },
    // lineStarts: the offsets of the file's lines, noted by wasm.cpp as the
    // bytes went by (a copy; the low 32 bits of each offset).
    closeOutput(handle, lineStarts) {
      const output = outputs.get(handle);
      const last = output.chunks.length - 1;
      if (last >= 0) output.chunks[last] = output.chunks[last].subarray(0, output.used);
      output.lineStarts = lineStarts;
      output.closed = true;
      outputs.delete(handle);
      return 1;
    },
    removeOutput(path) {
      files.delete(path);
    },
    // -1: no such file; -2: it can't be read.
    inputSize(path) {
      const input = inputs.get(path);
      if (input === undefined) return -1;
      return input instanceof Uint8Array ? input.length : input.size;
    },
    // Reads into the view of the tool's memory from offset on; 0 when the
    // bytes are not all there (or the input can't be read).
    readInput(path, into, offset) {
      let bytes;
      try {
        bytes = bytesOf(path);
      } catch {
        return 0;
      }
      if (offset + into.length > bytes.length) return 0;
      into.set(bytes.subarray(offset, offset + into.length));
      return 1;
    },
    consoleWritten(bytes) {
      if (watch !== null) watch(bytes);
    },
    consolePiece(bytes, repeats) {
      consolePieces.push([bytes, repeats]);
    },
    // Node 18 has no crypto of the web's among its globals: the seed of the
    // name index's hash then comes from Math.random.
    randomFill(view) {
      if (globalThis.crypto && globalThis.crypto.getRandomValues) {
        globalThis.crypto.getRandomValues(view);
      } else {
        for (let i = 0; i < view.length; ++i) view[i] = Math.floor(Math.random() * 256);
      }
    },
  };

  // locateFile: the factory would otherwise make a URL of the .wasm's name
  // as it loads, which a bundle without import.meta can't.
  const module = await createTool({rivo, wasmBinary, onAbort, locateFile: (name) => name});

  return {
    run(args, given, watchConsole = null) {
      inputs = given;
      read = new Map();
      files = new Map();
      consolePieces = [];
      refused = [];
      watch = watchConsole;
      try {
        module.callMain(args);
        module._RivoConsoleFinish();
        const done = [];
        files.forEach((output, path) => {
          if (output.closed) done.push({path, chunks: output.chunks, size: output.size, lineStarts: output.lineStarts});
        });
        return {console: consolePieces, files: done, refused};
      } finally {
        inputs = new Map();
        read = new Map();
        files = new Map();
        outputs = new Map();
        consolePieces = [];
        watch = null;
      }
    },
    // The bytes of WebAssembly memory the tool holds now (it never shrinks).
    memory() {
      return module.HEAPU8.length;
    },
  };
}
