// A seam for tests: web/run-headless runs the tool with a command line of
// its own. It reaches the page through window.rivoTestHook, which it
// defines before the page loads; the page hands it {ready(), expect(args,
// withFile), onRunEnd}, and the facts of the last search and of the last
// count of a name's uses (search(), uses()) for the page's tests, and the
// items' one table of states with a way to put an item in a state
// (states, setState(index, state)). A command line waits for the next
// picked file.
import {startRun} from "./run/run.js";
import {STATES, setState} from "./item/item.js";
import {run} from "./state.js";
import {searchFacts} from "./search/search.js";
import {usesFacts} from "./names/names.js";

let pendingCommandLine = null;

const seam = {
  ready: null,
  expect: function (args, withFile) {
    pendingCommandLine = args;
    if (!withFile) startCommandLine(null);
  },
  onRunEnd: null,
  search: searchFacts,
  uses: usesFacts,
  states: STATES,
  setState: function (index, state) { setState(run.items[index], state); },
};

// warmed: the promise of the pool's first worker's start.
export function offerSeam(warmed) {
  seam.ready = function () { return warmed; };
  if (typeof window.rivoTestHook === "function") window.rivoTestHook(seam);
}

export function runEnded(run) {
  if (seam.onRunEnd) seam.onRunEnd(run);
}

// Files a chooser handed over: taken for the waiting command line, if one
// waits.
export function takenBySeam(files) {
  if (!pendingCommandLine) return false;
  startCommandLine(files[0]);
  return true;
}

function startCommandLine(file) {
  var args = pendingCommandLine;
  pendingCommandLine = null;
  var path = args.length > 1 ? args[1] : undefined;
  startRun([{path: path, file: file && path !== undefined ? file : null, size: file ? file.size : 0}], 0, args);
}
