// Above the list of files, once a file has failed: the list's order
// (errors first), only the errors, the next error, the error report
// copied, and the failed files tried again. The list's order is kept here:
// the order the listbox's keys move in and a search goes through.
import {$, announce, plural} from "../util.js";
import {isFailed} from "../run/progress.js";
import {active, choose, reveal, setActive} from "./listbox.js";

let listed = null;    // the run whose items are listed
let order = [];       // its items in the list's order
let failures = 0;     // items listed as failed (error or stopped short)
let retry = null;     // () -> runs the failed files again

// The tools' controls. retryFailed(): runs the failed files again.
export function initListTools(retryFailed) {
  retry = retryFailed;
  $("list-order").addEventListener("change", function () { arrange(); });
  $("only-errors").addEventListener("change", function () { arrange(); });
  $("next-error").addEventListener("click", nextError);
  $("copy-errors").addEventListener("click", copyErrorReport);
  $("retry-failed").addEventListener("click", function () { retry(); });
}

// A run's items listed anew: by path, none of them failed yet.
export function startListTools(run) {
  listed = run;
  order = run.items.slice();
  failures = 0;
  $("list-order").value = "path";
  $("only-errors").checked = false;
}

// The run's items in the list's order, hidden ones too: the order a
// search goes through them.
export function listOrder() {
  return order.slice();
}

// The items the list shows (not hidden), in its order.
export function listedItems() {
  return order.filter(function (item) { return !item.element.hidden; });
}

// An item whose state changed: counted, put in place and shown or hidden
// where it went from failed to not, or back.
export function noteFailed(item) {
  var failed = isFailed(item);
  if (failed === item.listedFailed) return;
  item.listedFailed = failed;
  failures += failed ? 1 : -1;
  if ($("list-order").value === "errors") place(item);
  item.element.hidden = $("only-errors").checked && !failed;
  updateListTools();
}

// The tools show once a file has failed; Retry waits for the run's end.
// Called by the run when it starts and ends, and here as states change.
export function updateListTools() {
  var run = listed;
  var tools = $("list-tools");
  var focused = tools.contains(document.activeElement) ? document.activeElement : null;
  tools.hidden = !run || failures === 0;
  $("retry-failed").disabled = !run || !run.ended || failures === 0;
  $("retry-failed").textContent = "Retry " + (failures === 1 ? "the failed file" : "the " + failures.toLocaleString("en") + " failed files");
  if (tools.hidden && ($("only-errors").checked || $("list-order").value !== "path")) {
    // No error left to put first or to show alone.
    $("only-errors").checked = false;
    $("list-order").value = "path";
    arrange();
  }
  // A control that hid or turned off (Retry, while it runs) leaves the
  // focus on the list rather than on nothing.
  if (focused && (tools.hidden || focused.disabled)) $("file-list").focus();
}

// The list's order (by path, or errors first, each part by path) and the
// filter (only errors), after a change of either.
function arrange() {
  var errorsFirst = $("list-order").value === "errors";
  var onlyErrors = $("only-errors").checked;
  order = listed ? listed.items.slice() : [];
  if (errorsFirst) order = order.filter(isFailed).concat(order.filter(function (item) { return !isFailed(item); }));
  var list = $("file-list");
  var entries = document.createDocumentFragment();
  order.forEach(function (item) {
    item.element.hidden = onlyErrors && !isFailed(item);
    entries.append(item.element);
  });
  list.append(entries);
  if (active && active.element.hidden) setActive(listedItems()[0] || null);
  else if (active) reveal(active);
}

// An item whose state changed sides, put back in place while errors come
// first: among its side's items, by its place in the run.
function place(item) {
  order.splice(order.indexOf(item), 1);
  var rank = function (other) { return (isFailed(other) ? 0 : listed.items.length) + other.index; };
  var low = 0, high = order.length;
  while (low < high) {
    var middle = (low + high) >> 1;
    if (rank(order[middle]) < rank(item)) low = middle + 1;
    else high = middle;
  }
  order.splice(low, 0, item);
  $("file-list").insertBefore(item.element, low + 1 < order.length ? order[low + 1].element : null);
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
