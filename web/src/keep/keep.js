// A run kept in the browser's origin-private file system (OPFS) as its
// outputs are made, so that a reload, a crash or a closed tab loses
// nothing: the page offers to restore the last run with every output, its
// list and its search. One run is kept, the last: a new run replaces it,
// and "Forget this run" clears it. The browser keeps it as it keeps a
// site's data (best effort: it may clear it when the disk runs low, and
// does when the user clears the site's data); estimate() says how much it
// grants.
//
// In the folder rivoreriruru-run: run.json (the run: its files' paths in
// order, its notes, the search typed), and for each item whose attempt
// ended, item-N.json (its state, console, error lines and outputs) and its
// outputs' bytes, out-N-0, out-N-1. An item's outputs are written before
// its record, and a new attempt removes both, so that a record always
// names outputs written whole.
import {$, announce, formatSize, plural} from "../util.js";
import {follow} from "../item/item.js";
import {run} from "../state.js";

const FOLDER = "rivoreriruru-run";
const PIECE = 16 << 20;  // an output is read back in pieces of this size, as the worker made it

let keeping = null;      // {run, folder (a promise), queue, pending, failed, kept: item index -> bytes of outputs}
let refusal = null;      // why the browser gives the page no storage, once asked
let restoring = null;    // (data) -> makes the run again (run.js)

// restore(data): makes a kept run again (see run.js's restoreRun).
export function initKeep(restore) {
  restoring = restore;
  follow(itemChanged);
  $("forget-run").addEventListener("click", forgetRun);
  $("kept-forget").addEventListener("click", forgetRun);
  $("kept-restore").addEventListener("click", restoreKept);
  ["search", "match-case", "whole-word", "use-regex", "search-scope"].forEach(function (id) {
    $(id).addEventListener(id === "search" ? "input" : "change", function () { if (keeping) saveRunSoon(); });
  });
  offerKept();
}

function storageRoot() {
  if (!navigator.storage || !navigator.storage.getDirectory) {
    return Promise.reject(new Error("this browser has no storage of its own for a page"));
  }
  return navigator.storage.getDirectory();
}

// The kept run, if there is one, offered: how many files, how large, when.
function offerKept() {
  storageRoot().then(function (root) {
    return root.getDirectoryHandle(FOLDER).then(function (folder) {
      return readJson(folder, "run.json").then(function (saved) {
        return keptSize(folder).then(function (size) {
          if (run) return;  // a run began meanwhile: it replaces the kept one
          $("kept-offer-text").textContent = "The last run is kept in this browser: " + plural(saved.paths.length, "file") +
            ", " + formatSize(size) + " of outputs, from " + new Date(saved.saved).toLocaleString("en") + ".";
          $("kept-offer").hidden = false;
        });
      });
    });
  }).catch(function () {});
}

function keptSize(folder) {
  var size = 0;
  return eachEntry(folder, function (name, handle) {
    if (name.startsWith("out-")) return handle.getFile().then(function (file) { size += file.size; });
  }).then(function () { return size; });
}

function eachEntry(folder, fn) {
  var waits = [];
  var iterator = folder.entries();
  return (function next() {
    return iterator.next().then(function (step) {
      if (step.done) return Promise.all(waits);
      waits.push(fn(step.value[0], step.value[1]));
      return next();
    });
  })();
}

function readJson(folder, name) {
  return folder.getFileHandle(name).then(function (handle) { return handle.getFile(); })
    .then(function (file) { return file.text(); }).then(JSON.parse);
}

// A new run: the kept one is cleared, and this one kept as it goes.
export function keepNewRun(theRun) {
  $("kept-offer").hidden = true;
  keeping = null;
  if (theRun.seam) {
    showKept();
    return;
  }
  keeping = {run: theRun, queue: Promise.resolve(), pending: 0, failed: null, kept: new Map(), saving: false};
  var mine = keeping;
  keeping.folder = storageRoot().then(function (root) {
    return root.removeEntry(FOLDER, {recursive: true}).catch(function () {}).then(function () {
      return root.getDirectoryHandle(FOLDER, {create: true});
    });
  });
  keeping.folder.catch(function (error) {
    refusal = error;
    if (keeping === mine) keeping = null;
    showKept();
  });
  saveRunSoon();
  showKept();
}

// Files added to the run: its list of paths kept anew.
export function keepRunGrown(theRun) {
  if (keeping && keeping.run === theRun) saveRunSoon();
}

// Whether every output of the run on screen is kept: nothing is lost by
// leaving the page then.
export function keptWhole() {
  return !!keeping && keeping.run === run && run.ended && keeping.pending === 0 && !keeping.failed;
}

// Writes go one after another; one that fails stops the keeping of the
// run (what was written stays, and is restored).
function queue(work) {
  var mine = keeping;
  mine.pending++;
  mine.queue = mine.queue.then(function () {
    if (keeping !== mine || mine.failed) return null;
    return mine.folder.then(function (folder) { return work(folder, mine); });
  }).catch(function (error) {
    mine.failed = error;
  }).then(function () {
    mine.pending--;
    if (keeping === mine) showKept();
  });
}

function saveRunSoon() {
  var mine = keeping;
  if (!mine || mine.saving) return;
  mine.saving = true;
  queue(function (folder) {
    mine.saving = false;
    var theRun = mine.run;
    return writeFile(folder, "run.json", [encode(JSON.stringify({
      version: 1, saved: Date.now(), paths: theRun.items.map(function (item) { return item.path; }),
      notes: theRun.notes, leftOut: theRun.leftOut, top: theRun.top || null, search: searchTyped(),
    }))]);
  });
}

function itemChanged(item, change) {
  if (!keeping || keeping.run.items[item.index] !== item || change === "state") return;
  var index = item.index;
  if (change === "attempt") {
    queue(function (folder, mine) {
      mine.kept.delete(index);
      return removeItem(folder, index);
    });
    return;
  }
  var attempt = item.attempt;
  var outputs = item.outputs.slice();
  queue(function (folder, mine) {
    if (item.attempt !== attempt) return null;
    var written = [];
    return outputs.reduce(function (done, file, n) {
      return done.then(function () {
        var name = "out-" + index + "-" + n;
        written.push({path: file.path, size: file.size, crc: file.crc, file: name});
        return writeFile(folder, name, file.chunks);
      });
    }, Promise.resolve()).then(function () {
      return writeFile(folder, "item-" + index + ".json", [encode(JSON.stringify(recordOf(item, written)))]);
    }).then(function () {
      mine.kept.set(index, outputs.reduce(function (sum, file) { return sum + file.size; }, 0));
    });
  });
}

function recordOf(item, outputs) {
  return {path: item.path, state: item.state, errorLines: item.errorLines, refused: item.refused, unread: item.unread,
          failure: item.failure, outputs: outputs,
          consoles: item.consoles.map(function (entry) {
            return {args: entry.args, pieces: entry.pieces.map(function (piece) { return [base64(piece[0]), piece[1]]; })};
          })};
}

function removeItem(folder, index) {
  var names = [];
  return eachEntry(folder, function (name) {
    if (name === "item-" + index + ".json" || name.startsWith("out-" + index + "-")) names.push(name);
  }).then(function () {
    return Promise.all(names.map(function (name) { return folder.removeEntry(name).catch(function () {}); }));
  });
}

function writeFile(folder, name, chunks) {
  return folder.getFileHandle(name, {create: true}).then(function (handle) {
    if (!handle.createWritable) throw new Error("this browser can't write a file of the page's storage here");
    return handle.createWritable();
  }).then(function (writable) {
    return chunks.reduce(function (done, chunk) {
      return done.then(function () { return writable.write(chunk); });
    }, Promise.resolve()).then(function () { return writable.close(); }, function (error) {
      // Not waited for: a stream whose write failed may never answer.
      writable.abort().catch(function () {});
      throw error;
    });
  });
}

const encoder = new TextEncoder();
function encode(text) { return encoder.encode(text); }

function base64(bytes) {
  var text = "";
  for (var at = 0; at < bytes.length; at += 32768) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
  return btoa(text);
}

function unbase64(text) {
  var raw = atob(text);
  var bytes = new Uint8Array(raw.length);
  for (var i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// What the search box and its options hold.
function searchTyped() {
  return {query: $("search").value, matchCase: $("match-case").checked, wholeWord: $("whole-word").checked,
          regex: $("use-regex").checked, scope: $("search-scope").value};
}

// The line under the run bar: what is kept, and what the browser grants
// (its numbers, as estimate() gives them), or why nothing is.
let estimating = false;
function showKept() {
  var info = $("kept-info");
  if (!run || run.seam) {
    info.hidden = true;
    return;
  }
  info.hidden = false;
  var text = $("kept-text");
  if (!keeping || keeping.run !== run) {
    $("forget-run").hidden = true;
    text.title = text.textContent = refusal ? "This run is not kept in the browser: it gives this page no storage (" +
      refusal.message + "). Opened from a web server (http://localhost too), the page keeps its runs." :
      "This run is no longer kept in the browser.";
    return;
  }
  $("forget-run").hidden = false;
  var mine = keeping;
  var bytes = 0;
  mine.kept.forEach(function (size) { bytes += size; });
  var said = mine.failed ? "Not all of this run is kept: the browser refused to store more (" + mine.failed.message +
    "). A reload restores the " + plural(mine.kept.size, "file") + " kept." :
    "Kept in this browser as it is made: " + plural(mine.kept.size, "file") + ", " + formatSize(bytes) +
    (mine.pending ? " (writing\u2026)" : "") + ".";
  text.title = text.textContent = said;
  if (estimating || !navigator.storage.estimate) return;
  estimating = true;
  navigator.storage.estimate().then(function (estimate) {
    estimating = false;
    if (keeping !== mine) return;
    text.title = text.textContent = said + " The browser lets this page keep up to " + storageSize(estimate.quota) +
      " (" + storageSize(estimate.usage) + " used).";
  }, function () { estimating = false; });
}

// Storage is granted in GiB.
function storageSize(bytes) {
  var GiB = 1073741824;
  return bytes >= GiB ? (bytes / GiB).toFixed(1) + " GiB" : formatSize(bytes);
}

// "Forget this run": nothing of it is left in the browser's storage.
function forgetRun() {
  var wasKept = !!keeping;
  keeping = null;
  $("kept-offer").hidden = true;
  storageRoot().then(function (root) {
    return root.removeEntry(FOLDER, {recursive: true});
  }).catch(function () {}).then(function () {
    if (run && !run.seam) showKept();
    announce(wasKept || !run ? "The run kept in this browser is forgotten: nothing of it is stored." : "");
  });
}

// The kept run read back and made again: every item whose attempt ended
// with its record and outputs, the others as cancelled; the search typed.
function restoreKept() {
  $("kept-offer").hidden = true;
  announce("Restoring the last run\u2026");
  var data = null;
  var folder = null;
  storageRoot().then(function (root) { return root.getDirectoryHandle(FOLDER); }).then(function (found) {
    folder = found;
    return readJson(folder, "run.json");
  }).then(function (saved) {
    data = {paths: saved.paths, notes: saved.notes || [], leftOut: saved.leftOut || 0, top: saved.top || undefined,
            search: saved.search, records: [], files: []};
    return Promise.all(saved.paths.map(function (path, index) {
      return readJson(folder, "item-" + index + ".json").then(function (record) {
        return Promise.all(record.outputs.map(function (output) { return readOutput(folder, output); }))
          .then(function (files) {
            record.consoles = record.consoles.map(function (entry) {
              return {args: entry.args, pieces: entry.pieces.map(function (piece) { return [unbase64(piece[0]), piece[1]]; })};
            });
            data.records[index] = record;
            data.files[index] = files;
          });
      }, function () {});
    }));
  }).then(function () {
    restoring(data);
    // What is restored stays kept as it is: the run goes on from here.
    keeping = {run: run, queue: Promise.resolve(), pending: 0, failed: null, saving: false, kept: new Map(),
               folder: Promise.resolve(folder)};
    data.records.forEach(function (record, index) {
      if (record) keeping.kept.set(index, data.files[index].reduce(function (sum, file) { return sum + file.size; }, 0));
    });
    showKept();
    var restored = data.records.filter(Boolean).length;
    announce("Restored the last run: " + plural(restored, "file") + " of " + data.paths.length.toLocaleString("en") +
             (restored < data.paths.length ? "; the others had not ended, and are listed as cancelled." : "."));
    restoreSearch(data.search);
  }).catch(function (error) {
    announce("The kept run could not be read back: " + error.message);
  });
}

// An output read back in pieces, its line starts found again (the offset
// after each line feed), as the worker gave them.
function readOutput(folder, output) {
  return folder.getFileHandle(output.file).then(function (handle) { return handle.getFile(); }).then(function (file) {
    if (file.size !== output.size) throw new Error(output.path + " is not kept whole");
    var pieces = [];
    for (var at = 0; at < file.size; at += PIECE) pieces.push(file.slice(at, Math.min(file.size, at + PIECE)));
    return Promise.all(pieces.map(function (piece) { return piece.arrayBuffer(); })).then(function (buffers) {
      var chunks = buffers.map(function (buffer) { return new Uint8Array(buffer); });
      if (chunks.length === 0) chunks.push(new Uint8Array(0));
      var restored = {path: output.path, chunks: chunks, size: file.size, lineStarts: lineStartsOf(chunks, file.size)};
      if (output.crc !== undefined && output.crc !== null) restored.crc = output.crc;
      return restored;
    });
  });
}

function lineStartsOf(chunks, size) {
  var starts = [0];
  var base = 0;
  chunks.forEach(function (chunk) {
    for (var at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10, at + 1)) starts.push(base + at + 1);
    base += chunk.length;
  });
  return size < 4294967296 ? Uint32Array.from(starts) : Float64Array.from(starts);
}

function restoreSearch(search) {
  if (!search || !search.query) return;
  $("match-case").checked = search.matchCase;
  $("whole-word").checked = search.wholeWord;
  $("use-regex").checked = search.regex;
  $("search-scope").value = search.scope;
  $("search").value = search.query;
  $("search").dispatchEvent(new Event("input"));
}
