// One script on screen: its source and table in the two views, their
// names, sizes and download buttons, and its console; the room around them
// is layout.js's. The views follow the item on screen: a new attempt of it,
// and its end, are shown as they come.
import {$, baseName, formatSize, plural} from "../util.js";
import {makeView} from "./view.js";
import {initLayout} from "./layout.js";
import {clearConsole, showConsole} from "./console.js";
import {follow, itemFiles} from "../item/item.js";
import {knownDefinitions, withDefinitions} from "../item/definitions.js";
import {download} from "../output/download.js";
import {setShownItem, shownItem} from "../state.js";

export let sourceView = null;
export let tableView = null;

export function initViews() {
  follow(function (item, change) {
    if (item === shownItem && change !== "state") showItem(item);
  });
  sourceView = makeView($("source-view"), "source");
  tableView = makeView($("table-view"), "table");
  initLayout([sourceView, tableView]);
  ["source", "table"].forEach(function (pane) {
    $(pane + "-download").addEventListener("click", function () {
      var text = shownItem && shownItem.texts[$(pane + "-download").dataset.path];
      if (text) download(baseName(text.path), text.chunks);
    });
    initGoTo(pane, pane === "source" ? sourceView : tableView);
  });
}

// "Go to line" in a view's head: Ctrl+G in the view comes here; Enter
// moves the view's cursor to the line, or selects a range of lines typed
// as "10-20" (or with an en dash or ".."), and goes back to the view; Escape
// goes back as it was.
function initGoTo(pane, view) {
  var form = $(pane + "-go-to");
  var field = $(pane + "-line");
  var note = $(pane + "-go-note");
  view.onGoToLine = function () {
    field.focus();
    field.select();
  };
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    if (!view.text) return;
    var count = view.text.count;
    var typed = field.value.trim().replace(/[,\s]/g, "");
    var range = /^([0-9]+)(?:-|\u2013|\.\.)([0-9]+)$/.exec(typed);
    var lines = range ? [Number(range[1]), Number(range[2])] : /^[0-9]+$/.test(typed) ? [Number(typed)] : [NaN];
    var wrong = lines.find(function (line) { return !(line >= 1 && line <= count); });
    if (wrong !== undefined) {
      note.textContent = count === 0 ? "The file is empty." :
        wrong > count ? "No line " + wrong.toLocaleString("en") + ": the file has " + plural(count, "line") + "." :
        "Type a line number from 1 to " + count.toLocaleString("en") + ", or a range such as 1-" +
        Math.min(count, 10).toLocaleString("en") + ".";
      return;
    }
    note.textContent = "";
    if (lines.length === 2) view.selectLines(Math.min(lines[0], lines[1]) - 1, Math.max(lines[0], lines[1]) - 1);
    else view.goTo(lines[0] - 1);
    view.element.focus();
  });
  field.addEventListener("keydown", function (event) {
    if (event.key !== "Escape") return;
    note.textContent = "";
    view.element.focus();
  });
}

// The item on screen (state.js tells who follows it: the list marks it).
export function showItem(item) {
  setShownItem(item);
  showConsole(item);
  $("defines").hidden = true;
  var texts = itemFiles(item);
  // Shown first, so that the views have their height when they are made.
  $("views").hidden = !(texts.source || texts.table);
  sourceView.names = namesOf(item);
  ["source", "table"].forEach(function (pane) {
    var text = texts[pane];
    var view = pane === "source" ? sourceView : tableView;
    var link = $(pane + "-download");
    link.hidden = !text;
    $(pane + "-go-to").hidden = !text;
    $(pane + "-go-note").textContent = "";
    $(pane + "-name").textContent = text ? text.path : pane;
    $(pane + "-info").textContent = text ? formatSize(text.size) + ", " + plural(text.count, "line") : "";
    view.element.setAttribute("aria-label", (pane === "source" ? "Source " : "Table ") + (text ? text.path : "(none)"));
    if (text) {
      link.textContent = "Download " + baseName(text.path);
      link.dataset.path = text.path;
      view.show(text);
    } else {
      view.clear();
    }
  });
  clearMarks();
}

// The table's names for the source's colours: at once when they are
// known, else read (in slices) once the views are on screen, then shown.
function namesOf(item) {
  var table = itemFiles(item).table;
  if (!table) return null;
  var known = knownDefinitions(item, table);
  if (known) return known;
  setTimeout(function () {
    withDefinitions(item, table, function (names) {
      if (shownItem !== item || itemFiles(item).table !== table) return;
      sourceView.names = names;
      sourceView.render();
    });
  }, 0);
  return null;
}

function clearMarks() {
  [sourceView, tableView].forEach(function (view) { view.mark = null; view.render(); });
}

// Nothing on screen: the state before a run's first file is shown.
export function resetViews() {
  setShownItem(null);
  sourceView.clear();
  tableView.clear();
  clearConsole();
  $("defines").hidden = true;
  ["source", "table"].forEach(function (pane) {
    $(pane + "-download").hidden = true;
    $(pane + "-go-to").hidden = true;
    $(pane + "-name").textContent = pane;
    $(pane + "-info").textContent = "";
  });
  $("views").hidden = true;
}
