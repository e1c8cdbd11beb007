// A search's walk through the run's outputs, a window at a time: forward
// from a place to the end of the run or back to its start, as many windows
// in a slice as the slice's time allows, so that the page never waits on
// it. The count and the steps of Enter and Shift+Enter both walk.
import {$, nextTurn} from "../util.js";
import {windowAfter, windowBefore, windowHolding} from "./find.js";

export const SLICE_MS = 10;    // the main thread's time for one slice, give or take a window

// Goes through the search's files from a position ({file, offset}: after
// it with step 1, before it with -1), a window at a time, as many windows
// in a slice as its time allows (a regular expression's: two at a time in
// its worker). visit(window, pairs) gets each window's matches in order and
// returns true to stop; ended(stopped) is called once, at the end of the
// files or when visit stopped. A search that a new one replaced
// (s.stopped) walks no further, and hears nothing more.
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
  var waiting = 0;
  var over = false;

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

  function finish(stopped) {
    over = true;
    ended(stopped);
  }

  function pump() {
    if (over || s.stopped) return;
    s.slices++;
    var until = performance.now() + SLICE_MS;
    do {
      var window = nextWindow();
      if (!window) {
        if (waiting === 0) finish(false);
        return;
      }
      waiting++;
      engine.find(files[window.file].text, window.start, window.end, taken.bind(null, window));
    } while (!over && (engine.async ? waiting < 2 : performance.now() < until));
    if (!over && !engine.async) nextTurn(pump);
  }

  function taken(window, pairs, failure) {
    waiting--;
    if (over || s.stopped) return;
    if (failure) {
      over = true;
      failed(s, failure);
    } else if (visit(window, pairs)) {
      finish(true);
    } else if (engine.async) {
      pump();
    }
  }

  pump();
}

function failed(s, reason) {
  if (!s.engine) return;
  s.engine.stop();
  s.engine = null;
  $("search-progress").textContent = "";
  $("search-info").textContent = "The search stopped: " + reason + ".";
}
