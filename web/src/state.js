// What the parts of the page share about the moment: the run (its items,
// their states and outputs) and the item shown in the views. Read them
// here. Who changes them:
// - run: made, replaced and ended by run/run.js (setRun), files added to it
//   there too; files/files.js notes on it the folder that held what was
//   given (run.top, the zip's name). Its items are item/item.js's, the one
//   module that changes them (output/zip.js notes on an item why its name
//   in the zip differs, zipNote).
// - shownItem: view/shown.js (setShownItem); who follows it (the list marks
//   it, a search of the script on screen goes with it) is told here.

export let run = null;        // {items, waiting, done, errors, started, ended, zip, single, cancelled, ...}
export let shownItem = null;  // the item in the views

const shownFollowers = [];

export function setRun(value) { run = value; }

export function setShownItem(value) {
  shownItem = value;
  shownFollowers.forEach(function (fn) { fn(value); });
}

// fn(item): told each time an item is put on screen (null: none).
export function followShown(fn) {
  shownFollowers.push(fn);
}
