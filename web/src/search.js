// The search over every source and table of the run: the results listed,
// a result opened in the views, Enter and Shift+Enter to step.
import {$, nextTurn, plural} from "./util.js";
import {lineWindow, visible} from "./text.js";
import {eachMatch} from "./find.js";
import {clearMarks, paneFiles, showItem, sourceView, tableView} from "./shown.js";
import {run, shownItem} from "./state.js";

const MOST_RESULTS_SHOWN = 1000;
let search = {query: "", token: 0, results: [], total: 0, at: -1, done: false};

function needlesOf(query) {
  var needles = [new TextEncoder().encode(query)];
  var oneByteEach = /^[\x00-\xff]*$/.test(query) && /[\x80-\xff]/.test(query);
  if (oneByteEach) needles.push(Uint8Array.from(query, function (c) { return c.charCodeAt(0); }));
  return needles;
}

// An empty search box and no results: a new run's.
export function resetSearch() {
  $("search").value = "";
  clearSearch();
}

function clearSearch() {
  search = {query: "", token: search.token + 1, results: [], total: 0, at: -1, done: false};
  $("search-info").textContent = "";
  $("search-results").textContent = "";
}

// Every match in every source and table of the run, a few files per turn,
// so that the page answers while it searches.
function startSearch() {
  var query = $("search").value;
  var fold = !$("match-case").checked;
  clearSearch();
  if (!run || query === "") return;
  var mine = search.token;
  search.query = query;
  search.fold = fold;
  var needles = needlesOf(query);
  var files = [];
  run.items.forEach(function (item) {
    var texts = paneFiles(item);
    ["source", "table"].forEach(function (pane) { if (texts[pane]) files.push({item: item, pane: pane, text: texts[pane]}); });
  });
  var index = 0;
  $("search-info").textContent = "Searching\u2026";
  function step() {
    if (mine !== search.token) return;
    var until = performance.now() + 15;
    while (index < files.length && performance.now() < until) searchFile(files[index++], needles, fold);
    if (index < files.length) {
      nextTurn(step);
      return;
    }
    search.done = true;
    var shown = Math.min(search.total, MOST_RESULTS_SHOWN);
    $("search-info").textContent = search.total === 0 ? "No match." :
      plural(search.total, "match", "matches") + " in " + plural(search.files || 0, "file") +
      (shown < search.total ? " (the first " + shown + " listed)" : "") + ".";
  }
  step();
}

function searchFile(file, needles, fold) {
  var hits = [];
  needles.forEach(function (needle) {
    eachMatch(file.text, needle, fold, function (offset) {
      hits.push([offset, offset + needle.length]);
      return true;
    });
  });
  if (hits.length === 0) return;
  hits.sort(function (a, b) { return a[0] - b[0]; });
  search.files = (search.files || 0) + 1;
  hits.forEach(function (hit) {
    var result = {item: file.item, pane: file.pane, start: hit[0], end: hit[1], line: file.text.lineOf(hit[0])};
    search.results.push(result);
    search.total++;
    if (search.total <= MOST_RESULTS_SHOWN) listResult(result, file.text);
  });
}

function listResult(result, text) {
  var entry = document.createElement("li");
  var button = document.createElement("button");
  button.type = "button";
  button.className = "result";
  var line = lineWindow(text, result.line, Math.max(text.lineStarts[result.line], result.start - 60));
  var shown = visible(line.text).replace(/^\s+/, "").slice(0, 200).replace(/\t/g, " ");
  button.textContent = text.path + ":" + (result.line + 1) + ": " + shown;
  button.addEventListener("click", function () { openResult(result); });
  entry.append(button);
  $("search-results").append(entry);
}

function openResult(result) {
  if (result.item !== shownItem) showItem(result.item);
  search.at = search.results.indexOf(result);
  var view = result.pane === "source" ? sourceView : tableView;
  var other = result.pane === "source" ? tableView : sourceView;
  other.mark = null;
  other.render();
  view.mark = {line: result.line, start: result.start, end: result.end};
  view.revealMark = true;
  view.goTo(result.line);
  var pending = search.results.length;
  $("search-info").textContent = "Match " + (search.at + 1) + " of " + pending.toLocaleString("en") + ": " +
    paneFiles(result.item)[result.pane].path + ", line " + (result.line + 1) + ".";
}

// Enter and Shift+Enter: the next and the previous match in the script
// on screen.
function stepSearch(step) {
  if (!shownItem) return;
  var mine = search.results.filter(function (result) { return result.item === shownItem; });
  if (mine.length === 0) {
    $("search-info").textContent = search.done ? "No match in " + (shownItem.path || "this script") + "." : "Searching\u2026";
    return;
  }
  var current = search.results[search.at];
  var position = current && current.item === shownItem ? mine.indexOf(current) : (step > 0 ? -1 : 0);
  var next = (position + step + mine.length) % mine.length;
  openResult(mine[next]);
}

let searchTimer = 0;

// The search box and Match case: a search starts a moment after typing
// stops, or at once on Enter.
export function initSearch() {
  $("search").addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(startSearch, 200);
  });
  $("search").addEventListener("keydown", onEnter);
  $("match-case").addEventListener("change", startSearch);
}

function onEnter(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  if (search.query !== $("search").value || search.fold !== !$("match-case").checked) {
    clearTimeout(searchTimer);
    startSearch();
    waitForSearch(function () { stepSearch(event.shiftKey ? -1 : 1); });
    return;
  }
  stepSearch(event.shiftKey ? -1 : 1);
}

function waitForSearch(then) {
  var mine = search.token;
  (function check() {
    if (mine !== search.token) return;
    if (search.done || search.results.some(function (r) { return r.item === shownItem; })) then();
    else setTimeout(check, 20);
  })();
}
