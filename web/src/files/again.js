// Files read again for a retry. Where the browser gave a handle to a file
// (Chromium's File System Access API, for a dropped file or folder), the
// file is read again through it, as it is on disk now. Elsewhere the page
// holds a File, which is a snapshot: a file changed on disk since it was
// picked can't be read through it (Chromium refuses it, Firefox gives the
// old bytes), so the page says so and offers to pick the failed files
// again; a file of a run restored after a reload has no copy left at all.
import {$, announce, baseName, plural} from "../util.js";
import {giveInput} from "../item/item.js";

let offered = [];           // the items the offer to pick again is for
let runPicked = null;       // (items) -> runs the items picked again

// runItems(items): tries the items again, with their new inputs.
export function initPickAgain(runItems) {
  runPicked = runItems;
  var input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.hidden = true;
  input.id = "pick-again-input";
  document.body.append(input);
  $("pick-again").addEventListener("click", function () { input.click(); });
  input.addEventListener("change", function () {
    var files = [].slice.call(input.files);
    input.value = "";
    if (files.length) pickedAgain(files);
  });
}

// Each item's file read again through its handle, where it has one.
export function readAgain(items) {
  return Promise.all(items.map(function (item) {
    if (!item.handle) return null;
    return item.handle.getFile().then(function (file) { giveInput(item, file); }, function () {});
  }));
}

// Items about to be tried again: those the page can't read again from the
// disk are said, with the offer to pick them again (hidden when there are
// none).
export function offerPickAgain(items) {
  offered = items.filter(function (item) { return !item.handle; });
  var offer = $("pick-again-offer");
  offer.hidden = offered.length === 0;
  if (offer.hidden) return;
  var lost = offered.filter(function (item) { return item.inputs.length === 0; });
  var names = listOf(offered);
  $("pick-again-text").textContent = lost.length === offered.length ?
    "The page holds no copy of " + names + " since the reload: pick " + (offered.length === 1 ? "it" : "them") +
      " again to run " + (offered.length === 1 ? "it" : "them") + "." :
    "This browser gave the page " + (offered.length === 1 ? "a copy" : "copies") + " of " + names +
      " as it was given: a change made on disk since is not read. To read " + (offered.length === 1 ? "it" : "them") +
      " as " + (offered.length === 1 ? "it is" : "they are") + " now, pick " + (offered.length === 1 ? "it" : "them") +
      " again.";
  $("pick-again").textContent = offered.length === 1 ? "Pick " + baseName(offered[0].path || "") + " again\u2026" :
    "Pick the " + plural(offered.length, "file") + " again\u2026";
}

// "data/a.b", "data/a.b and b.b", "3 files" past a few.
function listOf(items) {
  var paths = items.map(function (item) { return item.path || "(no file)"; });
  if (paths.length > 3) return plural(paths.length, "file");
  return paths.length === 1 ? paths[0] : paths.slice(0, -1).join(", ") + " and " + paths[paths.length - 1];
}

// The files picked matched to the offered items by name (the item first
// in the run for a name two share), given to them, and run.
function pickedAgain(files) {
  var waiting = offered.slice();
  var matched = [];
  files.forEach(function (file) {
    var at = waiting.findIndex(function (item) { return baseName(item.path || "") === file.name; });
    if (at < 0) return;
    var item = waiting.splice(at, 1)[0];
    giveInput(item, file);
    matched.push(item);
  });
  if (matched.length === 0) {
    announce("None of the files picked is named as a file to pick again (" + listOf(offered) + ").");
    return;
  }
  offered = waiting;
  $("pick-again-offer").hidden = waiting.length === 0;
  announce("Picked again: " + plural(matched.length, "file") +
           (waiting.length ? "; still to pick: " + listOf(waiting) : "") + ".");
  runPicked(matched);
}

// The offer is for a run's files: a new run ends it.
export function hidePickAgain() {
  offered = [];
  $("pick-again-offer").hidden = true;
}
