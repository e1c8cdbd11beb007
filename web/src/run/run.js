// A run: the files given at once, and the files added to it later, each an
// item (item/item.js) that goes from waiting to done (or error, failed,
// cancelled) as the pool's workers run the tool on it; its outputs go to
// the views, the search and the zip, and are kept in the browser
// (keep/keep.js) as they come.
import {$, announce, baseName, formatSize, plural} from "../util.js";
import {beginAttempt, cancelItem, endAttempt, isFailed, isUnderway, makeItem, noteFailure, restoreAttempt,
        sentencesOf, setPercent, startRunning, takeResult} from "../item/item.js";
import {runJobs, startPool, stopJobs} from "./pool.js";
import {makeZip} from "../output/zip.js";
import {initList, listAdded, showFileList} from "../list/list.js";
import {updateListTools} from "../list/tools.js";
import {reserveProgressText, updateProgress} from "./progress.js";
import {resetViews, showItem} from "../view/shown.js";
import {resetSearch} from "../search/search.js";
import {downloadZip, hideDownloadTrouble} from "../output/download.js";
import {keepNewRun, keepRunGrown} from "../keep/keep.js";
import {hidePickAgain, initPickAgain, offerPickAgain, readAgain} from "../files/again.js";
import {run, setRun, shownItem} from "../state.js";

let onRunEnd = function () {};

// The pool started, and the buttons of the run bar. ended(run): called
// when a run ends. Returns the pool's promise of its first worker's start.
export function initRuns(ended) {
  onRunEnd = ended;
  $("download-all").addEventListener("click", function () {
    if (!run || !run.zip.ready) return;
    var first = run.items[0] && run.items[0].path;
    var name = run.items.length === 1 && first ? baseName(first) + ".zip" : (run.top || "rivoreriruru") + ".zip";
    downloadZip(name, run.zip);
  });
  $("cancel").addEventListener("click", function () {
    // Cancel hides itself: the focus goes to the list, which shows what
    // was done and what was cancelled.
    var focused = document.activeElement === $("cancel");
    cancelRun(false);
    if (focused) $("file-list").focus();
  });
  $("run-cancelled").addEventListener("click", function () {
    var focused = document.activeElement === $("run-cancelled");
    continueRun(run && run.items.filter(function (item) { return item.state === "cancelled"; }));
    if (focused) $("file-list").focus();
  });
  initList(showItem, function () { continueRun(run && run.items.filter(isFailed)); });
  initPickAgain(function (items) { continueRun(items, true); });
  return startPool({started: jobStarted, progress: jobProgress, result: jobResult, failed: jobFailed,
                    finished: jobFinished});
}

// given: [{path, file, handle, size}], each path as the tool is to be
// given it (size: the file's, when known; else read when needed); leftOut:
// how many files the filter left out; commandLine: the one command line to
// run instead of -d and -e (the test seam's); notes: what the list says
// about the paths (a file renamed as another had its name).
export function startRun(given, leftOut, commandLine, notes) {
  beginRun(given, leftOut, commandLine, notes, false);
}

// restored: the run is one kept before a reload, whose items are not run.
function beginRun(given, leftOut, commandLine, notes, restored) {
  cancelRun(true);
  hidePickAgain();
  resetViews();
  resetSearch();
  hideDownloadTrouble();
  var items = given.map(function (entry, index) {
    return makeItem(index, entry, commandLine ? [commandLine] : commandsFor(entry.path));
  });
  setRun({items: items, done: 0, errors: 0, left: items.length, firstUnshown: 0, started: performance.now(),
          ended: false, notes: notes || [], leftOut: leftOut, zip: makeZip(Date.now(), zipChanged, items),
          single: items.length === 1, seam: !!commandLine});
  $("workbench").hidden = false;
  $("run-bar").hidden = false;
  $("search-panel").hidden = true;
  showRunning();
  showFileList(run);
  reserveProgressText(run);
  updateProgress(run);
  if (restored) return;
  keepNewRun(run);
  announce(items.length === 1 ? "Running the tool on " + (items[0].path || "no file") + "."
                              : "Running the tool on " + plural(items.length, "file") + ".");
  if (items.length === 0) endRun();
  else runJobs(items);
}

function commandsFor(path) {
  return [["-d", path], ["-e", path]];
}

// Files added to the run (given as to startRun, their paths apart from
// the run's): listed, run as the others are (at once when the run has
// ended), and taken into the zip, the search and what is kept.
export function addToRun(given, leftOut, notes) {
  if (!run || given.length === 0) return;
  var first = run.items.length;
  var added = given.map(function (entry, index) { return makeItem(first + index, entry, commandsFor(entry.path)); });
  run.items = run.items.concat(added);
  run.single = false;
  run.leftOut += leftOut;
  run.notes = run.notes.concat(notes || []);
  run.left += added.length;
  remakeZip();
  listAdded(run);
  reserveProgressText(run);
  keepRunGrown(run);
  announce("Adding " + plural(added.length, "file") + " to the run.");
  if (run.ended) {
    run.ended = false;
    run.cancelled = false;
    run.started = performance.now();
    showRunning();
  }
  updateListTools();
  updateProgress(run);
  runJobs(added);
}

// A run kept in the browser before a reload, made again: data is
// keep.js's ({paths, notes, leftOut, top, records, files}), records[i]
// the i-th item's kept attempt (or none: it had not ended), files[i] its
// outputs as {path, chunks, size, lineStarts, crc}.
export function restoreRun(data) {
  beginRun(data.paths.map(function (path) { return {path: path, file: null, size: 0}; }), data.leftOut, undefined,
           data.notes, true);
  run.top = data.top;
  run.restored = true;
  run.items.forEach(function (item, index) {
    var record = data.records[index];
    if (record) restoreAttempt(item, record, data.files[index]);
    else cancelItem(item);
    item.outputs.forEach(function (file) { run.zip.add(file); });
    if (item.outputs.length) $("search-panel").hidden = false;
    if (item.state === "cancelled") return;
    run.done++;
    if (item.state !== "done") run.errors++;
  });
  run.left = 0;
  run.cancelled = run.items.some(function (item) { return item.state === "cancelled"; });
  endRun(true);
  showFirstFinished();
}

// The run bar while the tool runs: Cancel, and the zip not yet offered.
function showRunning() {
  $("cancel").hidden = false;
  $("cancel").disabled = false;
  $("run-cancelled").hidden = true;
  $("download-all").disabled = true;
  $("zip-info").textContent = "";
}

// A job's messages count while its item is the run's and the job is of the
// item's attempt now.
function heard(job) {
  return !!run && run.items[job.item.index] === job.item && job.attempt === job.item.attempt;
}

function cancelRun(quietly) {
  if (!run || run.ended) return;
  run.cancelled = true;
  stopJobs();
  run.items.forEach(cancelItem);
  endRun();
  if (!quietly) announce("Cancelled: " + plural(run.done, "file") + " of " + run.items.length.toLocaleString("en") + " done.");
}

function jobStarted(job) {
  if (heard(job) && job.item.state === "waiting") startRunning(job.item);
}

function jobProgress(job, percent) {
  if (!heard(job)) return;
  setPercent(job.item, percent);
  updateProgress(run);
}

// The result of one command line; its place in the item's command lines
// counts, as results of two workers may come in either order.
function jobResult(job, message) {
  if (heard(job)) takeResult(job.item, job.first + message.index, message);
}

function jobFinished(job) {
  if (heard(job) && --job.left.jobs === 0) itemFinished(job.item);
}

function jobFailed(job, reason) {
  if (!heard(job)) return;
  noteFailure(job.item, reason);
  jobFinished(job);
}

// An item's end, whichever way it went: counted, its outputs into the zip,
// and (until something is on screen) the first file shown. Who shows the
// item follows it (item.js tells them).
function itemFinished(item) {
  run.done++;
  --run.left;
  endAttempt(item);
  if (item.state !== "done") run.errors++;
  item.outputs.forEach(function (file) { run.zip.add(file); });
  if (item.outputs.length) $("search-panel").hidden = false;
  updateProgress(run);
  if (!shownItem && run.single) showItem(item);
  else if (!shownItem) showFirstFinished();
  if (run.left === 0) endRun();
}

// Until something is on screen: the first item in the list's order that
// wrote a file, once every item before it has finished, so that what shows
// first does not depend on which worker was quicker.
function showFirstFinished() {
  while (run.firstUnshown < run.items.length) {
    var item = run.items[run.firstUnshown];
    if (isUnderway(item)) return;
    if (item.outputs.length) {
      showItem(item);
      return;
    }
    run.firstUnshown++;
  }
}

// quietly: a run restored, which says so itself.
function endRun(quietly) {
  if (run.ended) return;
  run.ended = true;
  run.left = 0;  // after Cancel too: the files that were to come are cancelled
  stopJobs();
  run.seconds = (performance.now() - run.started) / 1000;
  $("cancel").hidden = true;
  run.zip.end();
  updateProgress(run);
  if (!run.cancelled && !quietly) {
    announce(run.single && run.items.length === 1 ? singleSummary(run.items[0]) : summary(run));
  }
  $("run-cancelled").hidden = true;
  var cancelled = run.items.filter(function (item) { return item.state === "cancelled"; }).length;
  if (cancelled) {
    $("run-cancelled").textContent = "Run the " + (cancelled === 1 ? "cancelled file" : plural(cancelled, "cancelled file"));
    $("run-cancelled").hidden = false;
  }
  updateListTools();
  onRunEnd(run);
}

function summary(run) {
  var count = function (state) { return run.items.filter(function (item) { return item.state === state; }).length; };
  var cancelled = count("cancelled");
  return "Done: " + plural(run.items.length, "file") + ", " + count("done").toLocaleString("en") + " decompiled" +
         (run.errors ? ", " + plural(run.errors, "file") + " with errors" : "") +
         (cancelled ? ", " + cancelled.toLocaleString("en") + " cancelled" : "") + ".";
}

// Files of the run tried again (the failed ones, the cancelled, or files
// picked again): each begins a new attempt whose state, outputs and error
// lines replace the old, the zip is made again with every file, and the
// run ends again when they have finished. A file the browser keeps a
// handle to is read again first (a file fixed on disk); one it gave as a
// copy is run as that copy, and the page offers to pick it again; one with
// no copy left (a run restored after a reload) waits to be picked again.
// picked: the files were just picked again (one may still be running its
// copy: its new attempt takes the place of that one), and are not offered
// again. The offer is for the files that failed, or that have no copy.
function continueRun(again, picked) {
  if (!run || !again || again.length === 0) return;
  if (!picked) offerPickAgain(again.filter(function (item) { return isFailed(item) || item.inputs.length === 0; }));
  var runnable = again.filter(function (item) { return item.inputs.length || item.handle; });
  if (runnable.length === 0) return;
  var theRun = run;
  readAgain(runnable).then(function () {
    if (run !== theRun) return;
    runnable.forEach(function (item) {
      if (!isUnderway(item)) {
        if (item.state !== "cancelled") run.done--;
        if (isFailed(item)) run.errors--;
        run.left++;
      }
      beginAttempt(item);
    });
    if (run.ended) {
      run.ended = false;
      run.cancelled = false;
      run.started = performance.now();
      showRunning();
    }
    run.firstUnshown = 0;
    remakeZip();
    updateListTools();
    updateProgress(run);
    announce("Running the tool again on " + plural(runnable.length, "file") + ".");
    runJobs(runnable);
  });
}

// The zip made again from every output the run holds now, under names
// chosen for every item (a file tried again has no outputs yet; a file
// added takes a name no earlier file has).
function remakeZip() {
  run.zip = makeZip(Date.now(), zipChanged, run.items);
  run.items.forEach(function (item) {
    item.outputs.forEach(function (file) { run.zip.add(file); });
  });
}

function singleSummary(item) {
  if (item.state === "done") return "Done: " + (item.path || "") + " decompiled.";
  var said = sentencesOf(item);
  return (item.errorLines || []).join(" ") + (said.length ? " " + said.join(" ") : "");
}

function zipChanged(zip) {
  if (!run || run.zip !== zip) return;
  if (zip.error) {
    $("zip-info").textContent = "The zip could not be made: " + zip.error.message;
    return;
  }
  if (zip.ready) {
    $("download-all").disabled = zip.files === 0;
    $("zip-info").textContent = zip.files === 0 ? "no file to zip" :
      plural(zip.files, "file") + ", " + formatSize(zip.size);
  } else {
    $("zip-info").textContent = "the zip is being made\u2026";
  }
}
