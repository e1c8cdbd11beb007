// Above the list of files: its order (by path, name, state or size, or
// errors first) and a filter by name; once a file has failed, only the
// errors, the next error, the error report copied, and the failed files
// tried again. The list's order is kept here: the order the listbox's keys
// move in and a search goes through.
import {$, announce, baseName, nextTurn, plural} from "../util.js";
import {inputSize, isFailed, stateRank} from "../item/item.js";
import {active, choose, reveal, setActive} from "./listbox.js";
import {placeOption, refillOptions} from "./chunks.js";
import {elementOf} from "./options.js";

// The input sizes read in one slice for the order by size: each is a call
// to the browser for a picked file, which a list of thousands would make
// one long wait.
export const SIZES_PER_SLICE = 100;

let listed = null;    // the run whose items are listed
let order = [];       // its items in the list's order
let failures = 0;     // items listed as failed (error or stopped short)
let retry = null;     // () -> runs the failed files again
let made = false;     // every option of the run is made
let sized = null;     // the run whose input sizes are all read
let sizing = null;    // the run whose sizes are being read

// The tools' controls. retryFailed(): runs the failed files again.
export function initListTools(retryFailed) {
  retry = retryFailed;
  $("list-order").addEventListener("change", function () { arrange(); });
  $("list-filter").addEventListener("input", function () {
    showOnly();
    announce(countText() + ".");
  });
  $("only-errors").addEventListener("change", function () { showOnly(); });
  $("next-error").addEventListener("click", nextError);
  $("copy-errors").addEventListener("click", copyErrorReport);
  $("retry-failed").addEventListener("click", function () { retry(); });
}

// A run's items listed anew in its order (by path), none of them failed
// yet; the order chosen and the filter stay as the user left them, and
// apply once the options are made. grown: items were added to the run
// listed, and are put in the order once their options are made.
export function startListTools(run, grown) {
  if (grown) {
    order = order.concat(run.items.slice(order.length));
    sized = sized === run ? null : sized;
  } else {
    listed = run;
    order = run.items.slice().sort(comparer("path"));
    failures = 0;
    $("only-errors").checked = false;
  }
  made = false;
  adding = !!grown;
  $("files-heading").textContent = "Files (" + countText() + ")";
}

let adding = false;   // the options being made are of items added to the run

// Every option is made: put in the order chosen, and the filter applied.
export function listMade() {
  made = true;
  if (adding || $("list-order").value !== "path" || $("list-filter").value) arrange();
  adding = false;
}

// The run's items in the list's order, hidden ones too: the order a
// search goes through them.
export function listOrder() {
  return order.slice();
}

// The items the list shows (made, and not hidden), in its order.
export function listedItems() {
  return order.filter(function (item) { return elementOf(item) && !elementOf(item).hidden; });
}

// The state an item's option shows changed: counted as failed or not, put
// in its place where the order depends on it, shown or hidden.
// note: the list's note of what the option shows (options.js).
export function noteState(item, note) {
  if (note.state === item.state) return;
  note.state = item.state;
  var failed = isFailed(item);
  if (failed !== note.failed) {
    note.failed = failed;
    failures += failed ? 1 : -1;
    updateListTools();
  }
  var by = $("list-order").value;
  if (made && (by === "state" || by === "errors")) place(item);
  note.element.hidden = !passes(item);
}

// The order, the filter, and the tools for failed files, which show once
// a file has failed; Retry waits for the run's end. Called by the run
// when it starts and ends, and here as states change.
export function updateListTools() {
  var run = listed;
  var tools = $("error-tools");
  var focused = tools.contains(document.activeElement) ? document.activeElement : null;
  $("list-tools").hidden = !run || run.items.length < 2;
  tools.hidden = !run || failures === 0;
  $("retry-failed").disabled = !run || !run.ended || failures === 0;
  $("retry-failed").textContent = "Retry " + (failures === 1 ? "the failed file" : "the " + failures.toLocaleString("en") + " failed files");
  if (tools.hidden && $("only-errors").checked) {
    // No error left to show alone.
    $("only-errors").checked = false;
    showOnly();
  }
  // A control that hid or turned off (Retry, while it runs) leaves the
  // focus on the list rather than on nothing.
  if (focused && (tools.hidden || focused.disabled)) $("file-list").focus();
}

// How an order compares two items; each ends with their paths, then
// their place in the run (files added to a run come after its first
// ones), so that no two are equal.
function comparer(by) {
  var rank = {
    path: function () { return 0; },
    errors: function (item) { return isFailed(item) ? 0 : 1; },
    state: stateRank,
    size: function (item) { return -(item.size || 0); },
  }[by];
  var byPath = function (a, b) {
    var x = a.path || "", y = b.path || "";
    return x < y ? -1 : x > y ? 1 : a.index - b.index;
  };
  if (by === "name") {
    return function (a, b) {
      var x = baseName(a.path || ""), y = baseName(b.path || "");
      return x < y ? -1 : x > y ? 1 : byPath(a, b);
    };
  }
  return function (a, b) { return rank(a) - rank(b) || byPath(a, b); };
}

// The list put in the order chosen. The order by size first reads the
// sizes it lacks, a slice at a time; the list keeps its order meanwhile.
function arrange() {
  if (!listed) return;
  var by = $("list-order").value;
  if (by === "size" && sized !== listed) {
    readSizes(listed);
    return;
  }
  order = listed.items.slice().sort(comparer(by));
  refillOptions($("file-list"), order.map(elementOf).filter(Boolean));
  showOnly();
}

// Reads every item's input size, a slice at a time, then arranges the list.
function readSizes(run) {
  if (sizing === run) return;
  sizing = run;
  var at = 0;
  (function more() {
    if (listed !== run) return;
    var end = Math.min(run.items.length, at + SIZES_PER_SLICE);
    for (; at < end; ++at) inputSize(run.items[at]);
    if (at < run.items.length) {
      nextTurn(more);
      return;
    }
    sizing = null;
    sized = run;
    arrange();
  })();
}

// Whether an item passes the filter by name (letters of either case, in
// Unicode's composed form) and, when it is ticked, Only errors.
function passes(item) {
  if ($("only-errors").checked && !isFailed(item)) return false;
  var wanted = $("list-filter").value.normalize("NFC").toLowerCase();
  return !wanted || (item.path || "").normalize("NFC").toLowerCase().indexOf(wanted) >= 0;
}

// Each option shown or hidden by the filter and Only errors; the cursor
// moves off an option that hid.
function showOnly() {
  order.forEach(function (item) {
    if (elementOf(item)) elementOf(item).hidden = !passes(item);
  });
  if (listed) $("files-heading").textContent = "Files (" + countText() + ")";
  if (active && elementOf(active).hidden) setActive(listedItems()[0] || null);
  else if (active) reveal(active);
}

function countText() {
  var all = listed ? listed.items.length : 0;
  var shown = order.filter(passes).length;
  return shown === all ? all.toLocaleString("en") : shown.toLocaleString("en") + " of " + plural(all, "file") + " shown";
}

// An item whose rank changed, put back in place: where the order says,
// among the items in the run's order.
function place(item) {
  order.splice(order.indexOf(item), 1);
  var compare = comparer($("list-order").value);
  var low = 0, high = order.length;
  while (low < high) {
    var middle = (low + high) >> 1;
    if (compare(order[middle], item) < 0) low = middle + 1;
    else high = middle;
  }
  order.splice(low, 0, item);
  var after = null;
  for (var i = low + 1; i < order.length && !after; ++i) after = elementOf(order[i]);
  placeOption($("file-list"), elementOf(item), after);
}

// The next failed file after the cursor (from the top after the last),
// shown and put at the cursor.
function nextError() {
  var items = listedItems();
  var at = active ? items.indexOf(active) : -1;
  for (var i = 1; i <= items.length; ++i) {
    var item = items[(at + i + items.length) % items.length];
    if (!isFailed(item)) continue;
    choose(item);
    var number = listed.items.filter(isFailed).indexOf(item) + 1;
    announce("Error " + number + " of " + failures + ": " + (item.path || "(no file)") + ".");
    return;
  }
}

// Each failed file's path, then its error lines as the tool wrote them,
// a blank line after each file: the report to paste into a bug or a mail.
function errorReport(run) {
  return run.items.filter(isFailed).map(function (item) {
    return [item.path === undefined ? "(no file)" : item.path].concat(item.errorLines || []).join("\n") + "\n";
  }).join("\n");
}

function copyErrorReport() {
  var report = errorReport(listed);
  var said = "Copied the error report: " + plural(failures, "file") + ".";
  var copying = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(report)
                                                                      : Promise.reject(new Error("no clipboard"));
  copying.then(function () { announce(said); }, function () {
    announce(copyBySelection(report) ? said : "The browser did not let the page copy: select the error lines in the list and copy them.");
  });
}

// Where the clipboard API is refused (an older browser, a page opened
// in a frame), the copy command on a selected text field still works.
function copyBySelection(text) {
  var field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.className = "offscreen";
  var focused = document.activeElement;
  document.body.append(field);
  field.focus();
  field.select();
  var copied = false;
  try { copied = document.execCommand("copy"); } catch (e) { copied = false; }
  field.remove();
  if (focused) focused.focus();
  return copied;
}
