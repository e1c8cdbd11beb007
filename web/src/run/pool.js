// The pool of workers, each an instance of the tool, and the jobs of a run
// given out to them by the worker protocol (web/src/run/worker.js; docs/page.md
// has the messages). What a job's messages mean for its item is the run's
// business: the pool calls the handlers given to startPool.
import {$, MiB} from "../util.js";
import {inputSize} from "../item/item.js";

const workerUrl = URL.createObjectURL(new Blob([$("worker-source").textContent], {type: "text/javascript"}));

const pool = [];      // {worker, ready, job, memory, started, markStarted}
let warmed = null;    // resolves when the first worker has started
let current = null;   // the run's jobs: {items, waiting}
let handlers = null;  // {started, progress, result, failed, finished}(job, ...)
let nextJobId = 1;
let growing = true;   // false once a worker failed to start in this run

// The first worker starts (and warms up) while the page loads, so that a
// picked file runs at once; the others for the cores once it has. Returns
// a promise of the first worker's start.
export function startPool(jobHandlers) {
  handlers = jobHandlers;
  spawnWorker();
  warmed = pool[0].started;
  warmed.then(function () {
    var cores = Math.min(navigator.hardwareConcurrency || 2, 4);
    while (pool.length < cores) spawnWorker();
  });
  return warmed;
}

function spawnWorker() {
  var slot = {worker: new Worker(workerUrl), ready: false, job: null, memory: 0};
  slot.started = new Promise(function (resolve) { slot.markStarted = resolve; });
  slot.worker.onmessage = function (event) { fromWorker(slot, event.data); };
  slot.worker.onerror = function (event) {
    event.preventDefault();
    failed(slot, event.message || "the worker stopped");
  };
  pool.push(slot);
  return slot;
}

// A worker that stopped: before it was ready, it could not start; after,
// it failed in its job.
function failed(slot, reason) {
  if (slot.ready) workerFailed(slot, reason);
  else startFailed(slot, reason);
}

// A worker that can't start (no WebAssembly, no memory for the tool's
// instance, whether its script says so at once or later) is not started
// again and again: the pool goes on with the workers it has, and grows no
// more in this run. Only when no worker is left to take them do the
// waiting jobs fail, with the reason.
function startFailed(slot, reason) {
  slot.markStarted();
  slot.worker.terminate();
  pool.splice(pool.indexOf(slot), 1);
  growing = false;
  dispatch();
  if (current && pool.length === 0) current.waiting.splice(0).forEach(function (job) { handlers.failed(job, reason); });
}

// A worker that failed in its job is replaced, and the job fails. A job
// that waited for the failed one to read the input waits no more: no
// reading is left to share the disk with.
function workerFailed(slot, reason) {
  var job = slot.job;
  slot.job = null;
  replaceWorker(slot);
  if (job) {
    job.read = true;
    handlers.failed(job, reason);
  }
  dispatch();
}

function replaceWorker(slot) {
  slot.worker.terminate();
  var index = pool.indexOf(slot);
  if (index >= 0) pool.splice(index, 1);
  spawnWorker();
}

// As many workers as the cores allow, each with an instance of the tool,
// within a memory budget: a worker needs about three times its largest
// input (the input, the tool's copy and its tables) and 64 MiB besides.
// largest: the largest input given out in the run so far (sizes are read
// as the jobs are given out, not for a whole folder at once).
function poolSize(count, largest) {
  var cores = navigator.hardwareConcurrency || 2;
  var budget = (navigator.deviceMemory || 4) * 1024 * MiB / 2;
  var fits = Math.floor(budget / (64 * MiB + 3 * largest));
  return Math.max(1, Math.min(cores, fits, count));
}

function fromWorker(slot, message) {
  var job = slot.job && slot.job.id === message.id ? slot.job : null;
  switch (message.type) {
    case "ready":
      slot.ready = true;
      slot.markStarted();
      dispatch();
      return;
    case "read":
      if (job) {
        job.read = true;
        dispatch();
      }
      return;
    case "progress":
      if (job) handlers.progress(job, message.percent);
      return;
    case "result":
      if (job) handlers.result(job, message);
      return;
    case "failed":
      if (job || !slot.ready) failed(slot, message.reason);
      return;
    case "finished":
      slot.memory = message.memory;
      slot.job = null;
      if (job) handlers.finished(job);
      // A worker's memory grows with its largest script and never shrinks:
      // one that holds much is replaced by a fresh one.
      if (slot.memory > 512 * MiB) replaceWorker(slot);
      dispatch();
      return;
  }
}

// A job: command lines of one item's attempt for one worker ({id, item,
// attempt, first, commands, after, read, left}). A run of many scripts
// gives each worker a script (its -d and -e) at a time; a run of one gives
// its -d and its -e to two workers at once, the -e once the -d's worker
// has read the input, as two readings at once slow both. left: {jobs}, the
// jobs of the item's attempt not yet finished, shared by them.
function jobsOf(items) {
  var jobs = [];
  items.forEach(function (item) {
    var split = items.length === 1 ? item.commands.length : 1;
    var each = item.commands.length / split;
    var left = {jobs: split};
    for (var first = 0; first < item.commands.length; first += each) {
      jobs.push({id: nextJobId++, item: item, attempt: item.attempt, first: first,
                 commands: item.commands.slice(first, first + each), after: first > 0 ? jobs[jobs.length - 1] : null,
                 read: false, left: left});
    }
  });
  return jobs;
}

function canStart(job) {
  return !job.after || job.after.read;
}

// Jobs to the ready workers, as many busy at once as the run wants: any
// ready worker takes one, wherever it stands in the pool (one that never
// started may stand before it). The next job's input counts in the memory
// budget before it is given out.
function dispatch() {
  if (!current) return;
  var items = current.items;
  var wanted = function () {
    var split = items.length === 1 ? Math.min(2, items[0].commands.length) : 0;
    return Math.max(poolSize(items.length, current.largest), split);
  };
  while (growing && pool.length < wanted()) spawnWorker();
  var busy = pool.filter(function (slot) { return slot.job; }).length;
  pool.forEach(function (slot) {
    if (!current || !slot.ready || slot.job) return;
    var next = current.waiting.findIndex(canStart);
    if (next < 0) return;
    current.largest = Math.max(current.largest, inputSize(current.waiting[next].item));
    if (busy >= wanted()) return;
    var job = current.waiting.splice(next, 1)[0];
    slot.job = job;
    busy++;
    handlers.started(job);
    slot.worker.postMessage({type: "run", id: job.id, commands: job.commands, inputs: job.item.inputs});
  });
}

// The items' command lines, given out as workers are free; while jobs are
// given out, these join them (files added to a run that goes on).
export function runJobs(items) {
  if (current) {
    current.items = current.items.concat(items);
    current.waiting = current.waiting.concat(jobsOf(items));
  } else {
    current = {items: items, waiting: jobsOf(items), largest: items.length ? inputSize(items[0]) : 0};
    growing = true;
  }
  dispatch();
}

// Nothing more is given out; a busy worker is ended and a fresh one
// started in its place.
export function stopJobs() {
  current = null;
  pool.slice().forEach(function (slot) {
    if (slot.job) {
      slot.job = null;
      replaceWorker(slot);
    }
  });
}
