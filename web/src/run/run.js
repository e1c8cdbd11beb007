// A run: the files given at once, each an item that goes from waiting to
// done (or error, failed, cancelled) as the pool's workers run the tool on
// it; its outputs go to the views, the search and the zip.
import {$, announce, baseName, formatSize, plural} from "../util.js";
import {makeText} from "../output/output.js";
import {errorLinesOf, sentencesOf} from "./console.js";
import {runJobs, startPool, stopJobs} from "./pool.js";
import {makeZip} from "../output/zip.js";
import {initList, showFileList, updateItem} from "../list/list.js";
import {updateListTools} from "../list/tools.js";
import {isFailed, reserveProgressText, updateProgress} from "./progress.js";
import {resetViews, showItem} from "../view/shown.js";
import {resetSearch, searchAgain} from "../search/search.js";
import {countUsesAgain} from "../names/names.js";
import {downloadZip, hideDownloadTrouble} from "../output/download.js";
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
  return startPool({started: jobStarted, progress: jobProgress, result: jobResult, failed: jobFailed,
                    finished: jobFinished});
}

// given: [{path, file, size}], each path as the tool is to be given it
// (size: the file's, when known; else read when needed, inputSize);
// leftOut: how many files the filter left out; commandLine: the one
// command line to run instead of -d and -e (the test seam's); notes: what
// the list says about the paths (a file renamed as another had its name).
export function startRun(given, leftOut, commandLine, notes) {
  cancelRun(true);
  resetViews();
  resetSearch();
  hideDownloadTrouble();
  var runStarted = performance.now();
  var items = given.map(function (entry, index) {
    var args = commandLine || null;
    var item = {
      index: index,
      path: entry.path,
      size: entry.size,
      commands: args ? [args] : [["-d", entry.path], ["-e", entry.path]],
      inputs: entry.file ? [{path: entry.path, file: entry.file}] : [],
      attempt: 0,
      element: null,
    };
    beginAttempt(item);
    return item;
  });
  setRun({items: items, done: 0, errors: 0, left: items.length, firstUnshown: 0, started: runStarted, ended: false,
          notes: notes || [], leftOut: leftOut, zip: makeZip(Date.now(), zipChanged, items), single: items.length === 1});
  $("workbench").hidden = false;
  $("run-bar").hidden = false;
  $("search-panel").hidden = true;
  showRunning();
  showFileList(run);
  reserveProgressText(run);
  updateProgress(run);
  announce(items.length === 1 ? "Running the tool on " + (items[0].path || "no file") + "."
                              : "Running the tool on " + plural(items.length, "file") + ".");
  if (items.length === 0) endRun();
  else runJobs(items);
}

// The run bar while the tool runs: Cancel, and the zip not yet offered.
function showRunning() {
  $("cancel").hidden = false;
  $("cancel").disabled = false;
  $("run-cancelled").hidden = true;
  $("download-all").disabled = true;
  $("zip-info").textContent = "";
}

// An item's attempt: what one try of the tool on it gives, its state,
// outputs, console and error lines. Only here is one begun; item.attempt
// numbers it, so that a job of an older attempt is heard no more, and the
// parts that show an item (the list, the views, the search) are told here.
function beginAttempt(item) {
  item.attempt++;
  Object.assign(item, {state: "waiting", percent: 0, consoles: [], outputs: [], texts: {}, errorLines: null,
                       failure: null, refused: [], unread: null, definitions: null, jobsLeft: 0});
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
  run.items.forEach(function (item) {
    if (item.state === "waiting" || item.state === "running") {
      item.state = "cancelled";
      updateItem(item);
    }
  });
  endRun();
  if (!quietly) announce("Cancelled: " + plural(run.done, "file") + " of " + run.items.length.toLocaleString("en") + " done.");
}

function jobStarted(job) {
  var item = job.item;
  if (!heard(job) || item.state !== "waiting") return;
  item.state = "running";
  item.percent = 0;
  item.started = performance.now();
  updateItem(item);
}

function jobProgress(job, percent) {
  if (!heard(job)) return;
  job.item.percent = percent;
  updateItem(job.item);
  updateProgress(run);
}

// The result of one command line; its place in the item's command lines
// counts, as results of two workers may come in either order.
function jobResult(job, message) {
  if (!heard(job)) return;
  var item = job.item;
  var index = job.first + message.index;
  item.consoles[index] = {args: message.args, pieces: message.console};
  if (index === 0) item.timings = message.timings;
  message.files.forEach(function (file) {
    item.outputs.push(file);
    item.texts[file.path] = makeText(file);
  });
  item.refused = item.refused.concat(message.refused || []);
  if (message.unread) item.unread = message.unread;
}

function jobFinished(job) {
  if (heard(job) && --job.item.jobsLeft === 0) itemFinished(job.item);
}

function jobFailed(job, reason) {
  if (!heard(job)) return;
  var item = job.item;
  item.failure = item.failure || reason;
  jobFinished(job);
}

function itemFinished(item) {
  if (item.failure) {
    itemFailed(item, item.failure);
    return;
  }
  item.consoles = item.consoles.filter(Boolean);
  item.errorLines = errorLinesOf(item);
  item.state = item.errorLines.length ? "error" : "done";
  if (item.outputs.length === 0 && item.state === "done") item.state = "nothing";
  if (item.state !== "done") run.errors++;
  item.outputs.forEach(function (file) { run.zip.add(file); });
  if (item.outputs.length) $("search-panel").hidden = false;
  itemEnded(item);
}

// An item's end, whichever way it went: counted, and shown again where it
// is on screen (a retried file shows its new attempt).
function itemEnded(item) {
  run.done++;
  updateItem(item);
  updateProgress(run);
  if (run.single || item === shownItem) showItem(item);
  else if (!shownItem) showFirstFinished();
  if (--run.left === 0) endRun();
}

// Until something is on screen: the first item in the list's order that
// wrote a file, once every item before it has finished, so that what shows
// first does not depend on which worker was quicker.
function showFirstFinished() {
  while (run.firstUnshown < run.items.length) {
    var item = run.items[run.firstUnshown];
    if (item.state === "waiting" || item.state === "running") return;
    if (item.outputs.length) {
      showItem(item);
      return;
    }
    run.firstUnshown++;
  }
}

function itemFailed(item, reason) {
  item.state = "failed";
  item.errorLines = ["The tool stopped short in the page: " + reason];
  run.errors++;
  itemEnded(item);
}

function endRun() {
  if (run.ended) return;
  run.ended = true;
  stopJobs();
  run.seconds = (performance.now() - run.started) / 1000;
  $("cancel").hidden = true;
  run.zip.end();
  updateProgress(run);
  if (!run.cancelled) announce(run.single && run.items.length === 1 ? singleSummary(run.items[0]) : summary(run));
  $("run-cancelled").hidden = true;
  var cancelled = run.items.filter(function (item) { return item.state === "cancelled"; }).length;
  if (cancelled) {
    $("run-cancelled").textContent = "Run the " + (cancelled === 1 ? "cancelled file" : plural(cancelled, "cancelled file"));
    $("run-cancelled").hidden = false;
  }
  updateListTools();
  if (run.continued) outputsChanged();
  onRunEnd(run);
}

function summary(run) {
  var count = function (state) { return run.items.filter(function (item) { return item.state === state; }).length; };
  var cancelled = count("cancelled");
  return "Done: " + plural(run.items.length, "file") + ", " + count("done").toLocaleString("en") + " decompiled" +
         (run.errors ? ", " + plural(run.errors, "file") + " with errors" : "") +
         (cancelled ? ", " + cancelled.toLocaleString("en") + " cancelled" : "") + ".";
}

// Files of the run tried again (the failed ones, or the cancelled): each
// begins a new attempt whose state, outputs and error lines replace the
// old, the zip is made again with every file, the search starts again over
// the outputs as they are, and the run ends again when they have finished.
function continueRun(again) {
  if (!run || !run.ended || !again || again.length === 0) return;
  again.forEach(function (item) {
    if (item.state !== "cancelled") run.done--;
    if (isFailed(item)) run.errors--;
    beginAttempt(item);
    updateItem(item);
    if (item === shownItem) showItem(item);
  });
  run.left = again.length;
  run.ended = false;
  run.cancelled = false;
  run.continued = true;
  run.started = performance.now();
  run.firstUnshown = 0;
  // Every output the run holds now: the files tried again have none yet.
  run.zip = makeZip(Date.now(), zipChanged, run.items);
  run.items.forEach(function (item) {
    item.outputs.forEach(function (file) { run.zip.add(file); });
  });
  showRunning();
  updateListTools();
  updateProgress(run);
  outputsChanged();
  announce("Running the tool again on " + plural(again.length, "file") + ".");
  runJobs(again);
}

// What reads the run's outputs starts again over them as they are now, so
// that no result, step or count points at an output that is gone.
function outputsChanged() {
  searchAgain();
  countUsesAgain();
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
