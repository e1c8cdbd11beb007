// The list of a run's files: an option per file, named by all it shows
// (its path, its state and its error lines), and the file on screen marked
// as that. Its keys are listbox.js's; its order, its filter and the tools
// for failed files, tools.js's.
import {$, announce, nextTurn, plural} from "../util.js";
import {followShown} from "../state.js";
import {follow, sentencesOf, stateClass, stateText} from "../item/item.js";
import {active, initListbox, reveal, setActive} from "./listbox.js";
import {appendOptions} from "./chunks.js";
import {visiblePathHtml} from "../output/text.js";
import {elementOf, noteOf, setNote} from "./options.js";
import {initListTools, listMade, listedItems, noteState, startListTools, updateListTools} from "./tools.js";

// The options are made a slice at a time, so that a run of thousands of
// files starts without a long wait: each option is some DOM and its share
// of the list's layout.
export const OPTIONS_PER_SLICE = 200;

let marked = null;    // the item the list shows as on screen
let making = null;    // the run whose options are made: {run, made, busy}

// The list's keys and tools. pickItem(item): shows an item;
// retryFailed(): runs the failed files again. The list follows its
// items: an option shows each change of its item.
export function initList(pickItem, retryFailed) {
  initListbox(listedItems, pickItem, elementOf);
  initListTools(retryFailed);
  follow(function (item) { updateItem(item); });
  followShown(markShown);
}

// The run's list, empty at first: its options come a slice at a time
// (an item's state changes are drawn once its option is made).
export function showFileList(run) {
  var list = $("file-list");
  list.textContent = "";
  setActive(null);
  marked = null;
  startListTools(run);
  making = {run: run, items: run.items.slice().sort(byPath), made: 0, busy: true};
  makeOptions(making);
  showNotes(run);
  updateListTools();
}

// Items added to the run listed (run.items grew): their options are made
// as the first ones were, then put in the list's order.
export function listAdded(run) {
  if (!making || making.run !== run) return;
  making.items = making.items.concat(run.items.slice(making.items.length));
  startListTools(run, true);
  showNotes(run);
  if (!making.busy) {
    making.busy = true;
    makeOptions(making);
  }
}

// A run's files are given sorted by path; files added to it, or a run
// kept from before a reload, may be in another order.
function byPath(a, b) {
  var x = a.path || "", y = b.path || "";
  return x < y ? -1 : x > y ? 1 : a.index - b.index;
}

function showNotes(run) {
  var leftOut = $("left-out");
  var notes = (run.leftOut ? [plural(run.leftOut, "file") + " left out by the filter."] : []).concat(run.notes || []);
  leftOut.hidden = notes.length === 0;
  leftOut.textContent = notes.join(" ");
}

function makeOptions(state) {
  if (making !== state) return;
  var items = state.items;
  var end = Math.min(items.length, state.made + OPTIONS_PER_SLICE);
  var entries = [];
  for (; state.made < end; ++state.made) entries.push(optionOf(items[state.made]));
  appendOptions($("file-list"), entries);
  if (state.made < items.length) {
    nextTurn(function () { makeOptions(state); });
    return;
  }
  state.busy = false;
  listMade();
}

// An option: its path, the zip's other name where it has one, its state,
// and under them its error lines and their sentences: all that it shows
// is its name (from its content), so that what is read out, and what a
// user of speech says to pick it, is what is seen.
function optionOf(item) {
  var entry = document.createElement("div");
  var id = "file-" + item.index;
  entry.id = id;
  entry.className = "item";
  entry.setAttribute("role", "option");
  entry.setAttribute("aria-selected", "false");
  // The space between the two is what a name from content reads there.
  entry.innerHTML = '<div class="entry"><span class="path"></span> <span class="state"></span></div>';
  entry.firstChild.firstChild.innerHTML = item.path === undefined ? "(no file)" : visiblePathHtml(item.path);
  if (item.zipNote) {
    // The item's other name in the zip, said before the zip is offered.
    var note = document.createElement("span");
    note.className = "zip-note";
    note.textContent = item.zipNote;
    entry.firstChild.insertBefore(note, entry.firstChild.lastChild);
    entry.firstChild.insertBefore(document.createTextNode(" "), entry.firstChild.lastChild);
  }
  entry.item = item;
  setNote(item, {element: entry, state: null, failed: false, errors: null});
  updateItem(item);
  return entry;
}

// The entry of the item on screen is marked as that, and scrolled into
// the list's sight; item: null for none.
export function markShown(item) {
  var previous = marked;
  marked = item;
  if (previous) updateItem(previous);
  if (!item || !elementOf(item)) return;
  updateItem(item);
  if (document.activeElement !== $("file-list")) setActive(item);
  else reveal(item);
  // The status line spoke of what was on screen (a name picked in it).
  if (previous && previous !== item) announce("Showing " + (item.path || "(no file)") + ".");
}

export function updateItem(item) {
  var note = noteOf(item);
  if (!note) return;
  var entry = note.element;
  entry.className = "item " + stateClass(item) + (item === marked ? " shown" : "") + (item === active ? " active" : "");
  entry.setAttribute("aria-selected", String(item === marked));
  entry.firstChild.lastChild.textContent = stateText(item);
  if (note.errors !== (item.errorLines || null)) showErrors(item, note);
  noteState(item, note);
}

// The error lines as the tool wrote them (a tab is a tab), then a plain
// sentence for each kind, under the option's first line.
function showErrors(item, note) {
  var entry = note.element;
  note.errors = item.errorLines || null;
  var old = entry.querySelector(".errors");
  if (old) old.remove();
  if (!item.errorLines || !item.errorLines.length) return;
  var errors = document.createElement("div");
  errors.className = "errors";
  item.errorLines.concat(sentencesOf(item)).forEach(function (line, index) {
    var row = document.createElement("div");
    row.className = index < item.errorLines.length ? "error" : "explained";
    row.textContent = line;
    errors.append(row);
  });
  entry.append(errors);
}
