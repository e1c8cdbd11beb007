// The search over every source and table of the run: the query and its
// options, the matches counted to the end and the first of them listed, a
// slice at a time, and a result opened in the views. Both the count and
// the steps of Enter and Shift+Enter (step.js) walk the outputs with
// walk.js.
import {$, nextTurn, plural} from "../util.js";
import {decodeText, visible} from "../output/text.js";
import {characterStart, findIn, makeNeedle} from "./find.js";
import {checkPattern, regexEngine} from "./regex.js";
import {listOrder} from "../list/tools.js";
import {paneFiles} from "../view/shown.js";
import {run} from "../state.js";
import {SLICE_MS, walk} from "./walk.js";
import {openMatch, sayMatch, stepSearch} from "./step.js";

const MOST_KEPT = 1000;        // matches listed, and the only ones kept: the rest are counted
const BYTES_WINDOW = 262144;   // a plain search's window: at most a few ms, however dense the matches
const REGEX_WINDOW = 1048576;  // a regular expression's: a copy for its worker

// One search: its files in the list's order, the count so far (in all
// and for each file), the first matches, and the match open in a view.
// stopped: a new search took its place, and it goes no further.
function newSearch() {
  return {stopped: false, key: "", engine: null, items: [], files: [], counts: [], total: 0, inFiles: 0, counted: 0,
          done: false, kept: [], listed: 0, at: null, stepping: false, queued: 0, partial: false, slices: 0, shownAt: 0};
}

let search = newSearch();

// An empty search box and no results: a new run's.
export function resetSearch() {
  $("search").value = "";
  clearSearch();
}

// The run's outputs changed under the search (files tried again): a search
// made starts again over them as they are now, so that no result, step or
// count points at an output that is gone.
export function searchAgain() {
  if (search.key) startSearch();
}

function clearSearch() {
  if (search.engine) search.engine.stop();
  search.stopped = true;
  search = newSearch();
  $("search").removeAttribute("aria-invalid");
  $("search-info").textContent = "";
  $("search-progress").textContent = "";
  $("search-results").textContent = "";
}

// What the test seam reads: how much a search keeps, and how it went.
export function searchFacts() {
  return {kept: search.kept.length, total: search.total, done: search.done, slices: search.slices};
}

function optionsKey() {
  return [$("search").value, $("match-case").checked, $("whole-word").checked, $("use-regex").checked].join("\n");
}

function byteEngine(needle) {
  return {
    async: false,
    step: BYTES_WINDOW,
    find: function (text, start, end, done) {
      var pairs = [];
      findIn(text, needle, start, end, function (from, to) { pairs.push(from, to); });
      done(pairs);
    },
    stop: function () {},
  };
}

// The run's outputs as the search goes through them: each item's source,
// then its table, in the list's order.
function filesOf(items) {
  var files = [];
  items.forEach(function (item, rank) {
    var texts = paneFiles(item);
    ["source", "table"].forEach(function (pane) {
      if (texts[pane]) files.push({item: item, rank: rank, pane: pane, text: texts[pane]});
    });
  });
  return files;
}

// A new search with what the box and its options hold: counted to the end
// in slices, the first matches listed as they are found. The search before
// it stops.
function startSearch() {
  var query = $("search").value;
  var fold = !$("match-case").checked;
  var word = $("whole-word").checked;
  clearSearch();
  var s = search;
  s.key = optionsKey();
  if (!run || query === "") return;
  if ($("use-regex").checked) {
    var pattern = checkPattern(query, fold, word);
    if (pattern.error) {
      $("search").setAttribute("aria-invalid", "true");
      $("search-info").textContent = "Not a regular expression this page can read: " + pattern.error + ".";
      return;
    }
    s.engine = regexEngine(pattern.source, pattern.flags, REGEX_WINDOW);
  } else {
    s.engine = byteEngine(makeNeedle(query, fold, word));
  }
  s.items = listOrder();
  s.files = filesOf(s.items);
  s.counts = s.files.map(function () { return 0; });
  s.partial = !run.ended;
  $("search-info").textContent = "Searching\u2026";
  walk(s, 1, {file: 0, offset: -1}, function (window, pairs) {
    countWindow(s, window, pairs);
    return false;
  }, function () {
    s.done = true;
    s.counted = s.files.length;
    $("search-progress").textContent = "";
    if (s.at) sayMatch(s);
    else sayCount(s);
  });
}

function countWindow(s, window, pairs) {
  s.counted = window.file;
  if (pairs.length === 0) return;
  if (s.counts[window.file] === 0) s.inFiles++;
  s.counts[window.file] += pairs.length / 2;
  for (var i = 0; i < pairs.length && s.kept.length < MOST_KEPT; i += 2) keep(s, window.file, pairs[i], pairs[i + 1]);
  s.total += pairs.length / 2;
  // The running count, a few times a second: not a live region, which
  // would read each one out.
  var now = performance.now();
  if (now - s.shownAt > 250) {
    s.shownAt = now;
    $("search-progress").textContent = plural(s.total, "match", "matches") + " so far\u2026";
  }
}

function sayCount(s) {
  var listed = s.kept.length;
  $("search-info").textContent = s.total === 0 ? "No match." :
    plural(s.total, "match", "matches") + " in " + plural(s.inFiles, "file") +
    (listed < s.total ? " (the first " + listed.toLocaleString("en") + " listed)" : "") + "." +
    (s.partial ? " The scripts still running when the search started are not in it." : "");
}

// A match kept, to be listed: the list is made a slice at a time too, as
// a window can hold all of the first 1,000 matches.
function keep(s, fileIndex, start, end) {
  s.kept.push({file: fileIndex, start: start, end: end, index: s.kept.length});
  if (s.listed === s.kept.length - 1) nextTurn(listKept.bind(null, s));
}

function listKept(s) {
  if (s.stopped) return;
  var until = performance.now() + SLICE_MS;
  var entries = document.createDocumentFragment();
  while (s.listed < s.kept.length && performance.now() < until) entries.append(resultEntry(s, s.kept[s.listed++]));
  $("search-results").append(entries);
  if (s.listed < s.kept.length) nextTurn(listKept.bind(null, s));
}

// path:line: the text around the match, the match marked.
function resultEntry(s, hit) {
  var text = s.files[hit.file].text;
  var line = text.lineOf(hit.start);
  var entry = document.createElement("li");
  var button = document.createElement("button");
  button.type = "button";
  button.className = "result";
  button.append(text.path + ":" + (line + 1) + ": ");
  snippet(button, text, line, hit.start, hit.end);
  button.addEventListener("click", function () {
    if (!s.stopped) openMatch(s, hit);
  });
  entry.append(button);
  return entry;
}

// Up to 60 bytes before the match and 200 after, cut where characters
// start, each part decoded as the views decode a line.
function snippet(button, text, line, start, end) {
  var range = text.lineRange(line);
  var from = characterStart(text, Math.max(range[0], start - 60));
  var to = end + 200 < range[1] ? characterStart(text, end + 200) : range[1];
  var mark = document.createElement("mark");
  mark.textContent = shownText(text, start, end);
  button.append((from > range[0] ? "\u2026 " : "") + shownText(text, from, start).replace(/^\s+/, ""), mark,
                shownText(text, end, to) + (to < range[1] ? " \u2026" : ""));
}

function shownText(text, start, end) {
  return visible(decodeText(text.bytes(start, end))).replace(/\t/g, " ");
}

let searchTimer = 0;

// The search box and its options: a search starts a moment after typing
// stops, at once when an option changes or on Enter.
export function initSearch() {
  $("search").addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(startSearch, 200);
  });
  $("search").addEventListener("keydown", onEnter);
  ["match-case", "whole-word", "use-regex"].forEach(function (id) {
    $(id).addEventListener("change", startSearch);
  });
}

function onEnter(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  clearTimeout(searchTimer);
  if (search.key !== optionsKey()) startSearch();
  stepSearch(search, event.shiftKey ? -1 : 1);
}
