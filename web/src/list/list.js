// The list of a run's files: an option per file with its state and its
// error lines (its description), and the file on screen marked as that.
// Its keys are listbox.js's; its order and the tools for failed files,
// tools.js's.
import {$, announce, plural} from "../util.js";
import {explain} from "../run/console.js";
import {stateText} from "../run/progress.js";
import {active, initListbox, reveal, setActive} from "./listbox.js";
import {initListTools, listedItems, noteFailed, startListTools, updateListTools} from "./tools.js";

let marked = null;    // the item the list shows as on screen

// The list's keys and tools. pickItem(item): shows an item;
// retryFailed(): runs the failed files again.
export function initList(pickItem, retryFailed) {
  initListbox(listedItems, pickItem);
  initListTools(retryFailed);
}

export function showFileList(run) {
  var list = $("file-list");
  list.textContent = "";
  setActive(null);
  marked = null;
  startListTools(run);
  var entries = document.createDocumentFragment();
  run.items.forEach(function (item) {
    var entry = document.createElement("li");
    var id = "file-" + item.index;
    entry.id = id;
    entry.className = "item";
    entry.setAttribute("role", "option");
    entry.setAttribute("aria-selected", "false");
    entry.setAttribute("aria-labelledby", id + "-path " + id + "-state");
    entry.innerHTML = '<div class="entry"><span class="path" id="' + id + '-path"></span>' +
                      '<span class="state" id="' + id + '-state"></span></div>';
    entry.firstChild.firstChild.textContent = item.path === undefined ? "(no file)" : item.path;
    if (item.zipNote) {
      // The item's other name in the zip, said before the zip is offered.
      var note = document.createElement("span");
      note.className = "zip-note";
      note.id = id + "-zip";
      note.textContent = item.zipNote;
      entry.firstChild.insertBefore(note, entry.firstChild.lastChild);
      entry.setAttribute("aria-labelledby", id + "-path " + id + "-zip " + id + "-state");
    }
    entry.item = item;
    item.element = entry;
    item.listedFailed = false;
    item.listedErrors = null;
    updateItem(item);
    entries.append(entry);
  });
  list.append(entries);
  var leftOut = $("left-out");
  var notes = (run.leftOut ? [plural(run.leftOut, "file") + " left out by the filter."] : []).concat(run.notes || []);
  leftOut.hidden = notes.length === 0;
  leftOut.textContent = notes.join(" ");
  $("files-heading").textContent = "Files (" + run.items.length.toLocaleString("en") + ")";
  updateListTools();
}

// The entry of the item on screen is marked as that, and scrolled into
// the list's sight; item: null for none.
export function markShown(item) {
  var previous = marked;
  marked = item;
  if (previous) updateItem(previous);
  if (!item) return;
  updateItem(item);
  if (document.activeElement !== $("file-list")) setActive(item);
  else reveal(item);
  // The status line spoke of what was on screen (a name picked in it).
  if (previous && previous !== item) announce("Showing " + (item.path || "(no file)") + ".");
}

export function updateItem(item) {
  var entry = item.element;
  if (!entry) return;
  entry.className = "item " + item.state + (item === marked ? " shown" : "") + (item === active ? " active" : "");
  entry.setAttribute("aria-selected", String(item === marked));
  entry.firstChild.lastChild.textContent = stateText(item);
  if (item.listedErrors !== (item.errorLines || null)) showErrors(item);
  noteFailed(item);
}

// The error lines as the tool wrote them (a tab is a tab), then a plain
// sentence for each kind: the option's description, read after its name.
function showErrors(item) {
  var entry = item.element;
  item.listedErrors = item.errorLines || null;
  var old = entry.querySelector(".errors");
  if (old) old.remove();
  entry.removeAttribute("aria-describedby");
  if (!item.errorLines || !item.errorLines.length) return;
  var errors = document.createElement("div");
  errors.className = "errors";
  errors.id = entry.id + "-errors";
  item.errorLines.concat(explain(item.errorLines)).forEach(function (line, index) {
    var row = document.createElement("div");
    row.className = index < item.errorLines.length ? "error" : "explained";
    row.textContent = line;
    errors.append(row);
  });
  entry.append(errors);
  entry.setAttribute("aria-describedby", errors.id);
}
