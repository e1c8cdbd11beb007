// Long work of a comparison, done a slice at a time: a generator that adds
// what it does to job.work (a byte read, a line looked at, two lines
// compared: a unit each) and yields once job.work reaches job.until. A
// slice is one step of it, so no slice does much more than SLICE_WORK
// units, whatever the input; the work is counted, not timed, so the
// bound holds on a busy machine as on a quiet one.

export const SLICE_WORK = 2097152;

// A job from start(job), a generator function: step() runs one slice and
// says whether the job has ended (its value is then job.result); stop()
// ends it where it is. job.slices and job.mostSliceWork are what the
// tests bound.
export function makeJob(start) {
  var job = {work: 0, until: 0, slices: 0, mostSliceWork: 0, done: false, stopped: false, result: undefined};
  var steps = start(job);
  job.step = function () {
    if (job.done || job.stopped) return true;
    var before = job.work;
    job.until = before + SLICE_WORK;
    var next = steps.next();
    job.slices++;
    job.mostSliceWork = Math.max(job.mostSliceWork, job.work - before);
    if (next.done) {
      job.done = true;
      job.result = next.value;
    }
    return job.done;
  };
  job.stop = function () {
    if (job.done || job.stopped) return;
    job.stopped = true;
    steps.return();
  };
  return job;
}

// Runs a job a slice a turn (later(fn): the page's nextTurn) until it
// ends, then done(result); a stopped job calls nothing more.
export function runJob(job, later, done) {
  (function slice() {
    if (job.stopped) return;
    if (job.step()) done(job.result);
    else later(slice);
  })();
}

// Runs a job to its end at once: for tests and for work known to be small.
export function finishJob(job) {
  while (!job.step()) continue;
  return job.result;
}
