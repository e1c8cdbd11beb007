// What the parts of the page share about the moment: the run (its items,
// their states and outputs) and the item shown in the views. Read them
// here; run.js and shown.js alone change them.

export let run = null;        // {items, waiting, done, errors, started, ended, zip, single, cancelled, ...}
export let shownItem = null;  // the item in the views

export function setRun(value) { run = value; }
export function setShownItem(value) { shownItem = value; }
