// The list of a run's files: one listbox, a single Tab stop however many
// files there are. Each file is an option with its state and its error
// lines (its description); the arrows, Page Up and Down, Home, End and
// typed letters move the list's cursor, Enter shows the file. The cursor is
// the listbox's active descendant: the focus stays on the list, so a move
// changes two options, not the focus, in a list of thousands. Above the
// list, once a file has failed: its order (errors first), only the errors,
// the next error, the error report copied, the failed files tried again.
import {$, announce, baseName, plural} from "./util.js";
import {explain} from "./console.js";
import {stateText} from "./progress.js";

let listed = null;    // the run whose items are listed
let order = [];       // its items in the list's order
let active = null;    // the item at the list's cursor
let marked = null;    // the item the list shows as on screen
let failures = 0;     // items listed as failed (error or stopped short)
let actions = null;   // {pick(item), retry()}
let typed = "";       // letters typed in a row, to find a file by its name
let typedTimer = 0;

// The list's keys and buttons. pick(item): shows an item; retry(): runs
// the failed files again.
export function initList(pickItem, retryFailed) {
  actions = {pick: pickItem, retry: retryFailed};
  var list = $("file-list");
  list.addEventListener("keydown", onKey);
  list.addEventListener("click", function (event) {
    var entry = event.target.closest(".item");
    if (entry && entry.item) choose(entry.item);
  });
  list.addEventListener("focus", function () {
    if (!active) setActive(firstListed());
  });
  $("skip-files").addEventListener("click", function (event) {
    event.preventDefault();
    skipList();
  });
  $("list-order").addEventListener("change", function () { arrange(); });
  $("only-errors").addEventListener("change", function () { arrange(); });
  $("next-error").addEventListener("click", nextError);
  $("copy-errors").addEventListener("click", copyErrorReport);
  $("retry-failed").addEventListener("click", function () { actions.retry(); });
}

export function showFileList(run) {
  var list = $("file-list");
  list.textContent = "";
  list.removeAttribute("aria-activedescendant");
  listed = run;
  order = run.items.slice();
  active = null;
  marked = null;
  failures = 0;
  $("list-order").value = "path";
  $("only-errors").checked = false;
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

// The run's items in the list's order, hidden ones too: the order a
// search goes through them.
export function listOrder() {
  return order.slice();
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
  var failed = isFailed(item);
  if (failed !== item.listedFailed) {
    item.listedFailed = failed;
    failures += failed ? 1 : -1;
    if ($("list-order").value === "errors") place(item);
    entry.hidden = $("only-errors").checked && !failed;
    updateListTools();
  }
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

function isFailed(item) {
  return item.state === "error" || item.state === "failed";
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
  if (active && active.element.hidden) setActive(firstListed());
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

function listedItems() {
  return order.filter(function (item) { return !item.element.hidden; });
}

function firstListed() {
  return listedItems()[0] || null;
}

function setActive(item) {
  var previous = active;
  active = item;
  if (previous && previous.element) previous.element.classList.remove("active");
  var list = $("file-list");
  if (!item) {
    list.removeAttribute("aria-activedescendant");
    return;
  }
  item.element.classList.add("active");
  list.setAttribute("aria-activedescendant", item.element.id);
  reveal(item);
}

// Scrolls the list (and only the list) to bring the entry into its sight,
// whole: entries are fractions of a pixel high.
function reveal(item) {
  var list = $("file-list");
  var box = list.getBoundingClientRect();
  var entry = item.element.getBoundingClientRect();
  var top = box.top + list.clientTop;
  var below = entry.bottom - (top + list.clientHeight);
  if (entry.top < top) list.scrollTop += Math.floor(entry.top - top);
  else if (below > 0) list.scrollTop += Math.min(Math.ceil(below), Math.floor(entry.top - top));
}

function choose(item) {
  setActive(item);
  actions.pick(item);
}

function onKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  var items = listedItems();
  if (items.length === 0) return;
  var at = active ? items.indexOf(active) : -1;
  var to = -1;
  switch (event.key) {
    case "ArrowDown": to = Math.min(items.length - 1, at + 1); break;
    case "ArrowUp": to = Math.max(0, at - 1); break;
    case "Home": to = 0; break;
    case "End": to = items.length - 1; break;
    case "PageDown": to = pageFrom(items, Math.max(0, at), 1); break;
    case "PageUp": to = pageFrom(items, Math.max(0, at), -1); break;
    case "Enter":
      if (active) choose(active);
      event.preventDefault();
      return;
    case " ":
      if (typed === "") {
        if (active) choose(active);
        event.preventDefault();
        return;
      }
      to = typeAhead(items, at, event.key);
      break;
    default:
      if (event.key.length !== 1) return;
      to = typeAhead(items, at, event.key);
  }
  event.preventDefault();
  if (to >= 0) setActive(items[to]);
}

// A page: as many entries as the list shows at once (entries with error
// lines are taller), at least one.
function pageFrom(items, at, step) {
  var height = $("file-list").clientHeight;
  var start = items[at].element;
  var to = at;
  while (to + step >= 0 && to + step < items.length) {
    var next = items[to + step].element;
    var span = step > 0 ? next.offsetTop + next.offsetHeight - start.offsetTop
                        : start.offsetTop + start.offsetHeight - next.offsetTop;
    if (span > height && to !== at) break;
    to += step;
    if (span > height) break;
  }
  return to;
}

// Letters typed in a row find the next file whose name (or else path)
// starts with them; a pause starts a new word.
function typeAhead(items, at, key) {
  clearTimeout(typedTimer);
  typedTimer = setTimeout(function () { typed = ""; }, 700);
  typed += key.toLowerCase();
  var from = typed.length === 1 ? at + 1 : Math.max(0, at);
  var tests = [function (item) { return baseName(item.path || "").toLowerCase().startsWith(typed); },
               function (item) { return (item.path || "").toLowerCase().startsWith(typed); }];
  for (var t = 0; t < tests.length; ++t) {
    for (var i = 0; i < items.length; ++i) {
      var index = (from + i) % items.length;
      if (tests[t](items[index])) return index;
    }
  }
  return -1;
}

// Past the list: to the next control that shows after it.
function skipList() {
  var end = $("after-files");
  var controls = document.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]");
  for (var i = 0; i < controls.length; ++i) {
    var control = controls[i];
    if (!(end.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING)) continue;
    if (control.disabled || control.tabIndex < 0 || control.getClientRects().length === 0) continue;
    control.focus();
    return;
  }
  end.focus();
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
