// A search's walk through the run's outputs, a window at a time: forward
// from a place to the end of the run or back to its start, as many windows
// in a slice as the slice's time and work allow, so that the page never
// waits on it, until it ends or Stop halts it. The count and the steps of
// Enter and Shift+Enter both walk.
import {nextTurn} from "../util.js";
import {windowAfter, windowBefore, windowHolding} from "./find.js";

export const SLICE_MS = 10;          // the main thread's time for one slice, give or take a window
export const SLICE_WORK = 4194304;  // and its work, as findIn counts it: about 4 MiB read byte by byte

// Goes through the search's files from a position ({file, offset}: after
// it with step 1, before it with -1), a window at a time, as many windows
// in a slice as its time and work allow (a regular expression's: two at
// a time in its worker). visit(window, pairs) gets each window's matches
// in order and returns true to stop; ended(how, reason) is called once:
// "end" at the end of the files, "found" when visit stopped, "halted" by
// haltWalks (Stop), "failed" with the reason when the engine failed (and
// s.place where it did, when the engine knows). A
// search that a new one replaced (s.stopped) walks no further, and hears
// nothing more. s.walks holds the walks under way; s.place, the window
// the walk works on (for a regular expression, the one it waits for).
export function walk(s, step, from, visit, ended) {
  var files = s.files;
  var engine = s.engine;
  var file = from.file;
  var cursor = 0;  // the next window's start (forward) or end (back)
  if (step > 0) {
    if (from.offset >= 0) cursor = windowHolding(files[file].text, from.offset, engine.step);
  } else if (from.offset < 0) {
    file = from.file - 1;
    cursor = file >= 0 ? files[file].text.size : 0;
  } else {
    var text = files[file].text;
    cursor = windowAfter(text, windowHolding(text, from.offset, engine.step), engine.step);
  }
  var waiting = [];  // windows sent to a regular expression's worker, oldest first
  var over = false;
  var handle = {halt: function () { finish("halted"); }};
  s.walks.add(handle);
  s.walksChanged(s);

  function nextWindow() {
    if (step > 0) {
      for (; file < files.length; ++file, cursor = 0) {
        if (cursor < files[file].text.size) {
          var end = windowAfter(files[file].text, cursor, engine.step);
          var forward = {file: file, start: cursor, end: end};
          cursor = end;
          return forward;
        }
      }
      return null;
    }
    for (; file >= 0; --file, cursor = file >= 0 ? files[file].text.size : 0) {
      if (cursor > 0) {
        var start = windowBefore(files[file].text, cursor, engine.step);
        var back = {file: file, start: start, end: cursor};
        cursor = start;
        return back;
      }
    }
    return null;
  }

  function finish(how, reason) {
    if (over) return;
    over = true;
    s.walks.delete(handle);
    s.walksChanged(s);
    if (!s.stopped) ended(how, reason);
  }

  function pump() {
    if (over || s.stopped) return;
    s.slices++;
    var until = performance.now() + SLICE_MS;
    var work = 0;
    do {
      var window = nextWindow();
      if (!window) {
        if (waiting.length === 0) finish("end");
        break;
      }
      waiting.push(window);
      s.place = waiting[0];
      work += engine.find(files[window.file].text, window.start, window.end, taken.bind(null, window)) || 0;
    } while (!over && (engine.async ? waiting.length < 2 : work < SLICE_WORK && performance.now() < until));
    s.work += work;
    if (work > s.mostSliceWork) s.mostSliceWork = work;
    if (!over && !engine.async) nextTurn(pump);
  }

  function taken(window, pairs, failure, at) {
    waiting.splice(waiting.indexOf(window), 1);
    if (over || s.stopped) return;
    if (failure && at !== undefined) s.place = {file: window.file, start: at, end: at};
    if (failure) finish("failed", failure);
    else if (visit(window, pairs)) finish("found");
    else if (engine.async) pump();
  }

  pump();
}

// Stops every walk of the search (Stop, Escape): each ends "halted".
export function haltWalks(s) {
  Array.from(s.walks).forEach(function (handle) { handle.halt(); });
}
