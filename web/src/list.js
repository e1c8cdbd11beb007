// The list of a run's files: one entry per item with its state and its
// error lines; a click shows the item in the views.
import {$, plural} from "./util.js";
import {explain} from "./console.js";
import {stateText} from "./progress.js";

let marked = null;  // the item the list shows as on screen

// pick(item): called when an entry is clicked.
export function showFileList(run, pick) {
  var list = $("file-list");
  list.textContent = "";
  marked = null;
  run.items.forEach(function (item) {
    var entry = document.createElement("li");
    var button = document.createElement("button");
    button.type = "button";
    button.className = "file";
    var path = document.createElement("span");
    path.className = "path";
    path.textContent = item.path === undefined ? "(no file)" : item.path;
    var state = document.createElement("span");
    state.className = "state";
    button.append(path);
    if (item.zipNote) {
      var note = document.createElement("span");
      note.className = "zip-note";
      note.textContent = item.zipNote;
      button.append(note);
    }
    button.append(state);
    button.addEventListener("click", function () { pick(item); });
    entry.append(button);
    list.append(entry);
    item.element = entry;
    updateItem(item);
  });
  var leftOut = $("left-out");
  var notes = (run.leftOut ? [plural(run.leftOut, "file") + " left out by the filter."] : []).concat(run.notes || []);
  leftOut.hidden = notes.length === 0;
  leftOut.textContent = notes.join(" ");
  $("files-heading").textContent = "Files (" + run.items.length + ")";
}

// The entry of the item on screen is marked as that; item: null for none.
export function markShown(item) {
  var previous = marked;
  marked = item;
  if (previous) updateItem(previous);
  if (item) updateItem(item);
}

export function updateItem(item) {
  var entry = item.element;
  if (!entry) return;
  entry.className = "item " + item.state + (item === marked ? " shown" : "");
  var button = entry.firstChild;
  button.lastChild.textContent = stateText(item);
  if (item === marked) button.setAttribute("aria-current", "true");
  else button.removeAttribute("aria-current");
  var old = entry.querySelector(".errors");
  if (old) old.remove();
  if (item.errorLines && item.errorLines.length) {
    var errors = document.createElement("div");
    errors.className = "errors";
    item.errorLines.concat(explain(item.errorLines)).forEach(function (line, index) {
      var row = document.createElement("div");
      row.className = index < item.errorLines.length ? "error" : "explained";
      row.textContent = line;
      errors.append(row);
    });
    entry.append(errors);
  }
}
