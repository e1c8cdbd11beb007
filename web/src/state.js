// What the parts of the page share about the moment: the run (its items,
// their states and outputs) and the item shown in the views. Read them
// here. Who changes them:
// - run: made, replaced and ended by run/run.js (setRun), the one owner of
//   its items' states, outputs and error lines; files/files.js notes on it
//   the folder that held what was given (run.top, the zip's name).
// - an item's own notes, each by the module that keeps them: list/list.js
//   and list/tools.js what the list shows of it (element, listed...),
//   run/pool.js its jobs left, names/definitions.js its #define lines read,
//   output/zip.js why its name in the zip differs (zipNote), util.js its
//   input size, read once.
// - shownItem: view/shown.js (setShownItem).

export let run = null;        // {items, waiting, done, errors, started, ended, zip, single, cancelled, ...}
export let shownItem = null;  // the item in the views

export function setRun(value) { run = value; }
export function setShownItem(value) { shownItem = value; }
