// The search over the sources and tables of every script of the run, or
// of the one on screen: the query and its options, the matches counted to
// the end and the first of them listed (results.js), a slice at a time,
// every match in the views marked (marks.js), and Stop. Both the count and
// the steps of Enter and Shift+Enter (step.js) walk the outputs with
// walk.js.
import {$, nextTurn, plural} from "../util.js";
import {findIn, makeNeedle} from "./find.js";
import {checkPattern, regexEngine} from "./regex.js";
import {listOrder} from "../list/tools.js";
import {follow, itemFiles} from "../item/item.js";
import {followShown, run, shownItem} from "../state.js";
import {haltWalks, walk} from "./walk.js";
import {failureText, openMatch, placeText, sayMatch, showCount, stepSearch} from "./step.js";
import {clearResults, initResults, keep, showGroupCounts} from "./results.js";
import {initMarks, redrawMarks} from "./marks.js";

const MOST_KEPT = 1000;        // matches listed, and the only ones kept: the rest are counted
const BYTES_WINDOW = 262144;   // a plain search's window: at most a few ms, however dense the matches
const REGEX_WINDOW = 1048576;  // a regular expression's: a copy for its worker
const SAID_EVERY_MS = 250;     // the running count and where the search is, at most this often

// One search: its files in the list's order, the count so far (in all
// and for each file), the first matches, the match open in a view, and
// its walks under way. stopped: a new search took its place, and it goes
// no further; halted: Stop ended it before the end of the files.
function newSearch() {
  return {stopped: false, halted: false, key: "", engine: null, needle: null, items: [], holds: new Set(), files: [],
          fileOf: new Map(), gone: false, missing: false,
          counts: [], total: 0, inFiles: 0, counted: 0, done: false, kept: [], listed: 0, groups: new Map(),
          pieces: new Map(), at: null, stepping: false, queued: 0, partial: false, scope: "all", walks: new Set(),
          walksChanged: walksChanged, place: null, slices: 0, work: 0, mostSliceWork: 0, saidAt: 0, timer: 0};
}

let search = newSearch();

// An empty search box and no results: a new run's.
export function resetSearch() {
  $("search").value = "";
  clearSearch();
}

// The search follows the run's items: one whose outputs it went through
// begins anew (a retry), or one whose outputs it lacks has ended (tried
// again, added to the run, or still running when the search started): a
// search made starts again over the outputs as they are, at once for
// outputs that are gone (no result, step or count may point at one), once
// the run has ended for outputs that came.
let checking = false;  // a look at the search is due at the next turn

function followItems() {
  follow(function (item, change) {
    var s = search;
    if (!s.key || !s.engine) return;
    if (change === "attempt" && s.holds.has(item)) s.gone = true;
    if (change === "ended" && lacks(s, item)) s.missing = true;
    if ((s.gone || s.missing) && !checking) {
      checking = true;
      nextTurn(searchAgain);
    }
  });
}

// The item has an output the search does not go through (of a search of
// the script on screen, only that script's count).
function lacks(s, item) {
  if (s.scope === "script" && s.items[0] !== item) return false;
  var texts = itemFiles(item);
  return [texts.source, texts.table].some(function (text) { return text && !s.fileOf.has(text); });
}

function searchAgain() {
  checking = false;
  var s = search;
  if (s.key && (s.gone || (s.missing && run && run.ended))) startSearch();
}

function clearSearch() {
  var s = search;
  if (s.engine) s.engine.stop();
  s.stopped = true;
  haltWalks(s);
  search = newSearch();
  $("search").removeAttribute("aria-invalid");
  $("search-info").textContent = "";
  $("search-progress").textContent = "";
  clearResults(search);
  showCount(search);
  if (s.engine) redrawMarks(s.at !== null);
}

// What the test seam reads: how much a search keeps, how it went, and the
// work of its slices as findIn counts it.
export function searchFacts() {
  var s = search;
  return {kept: s.kept.length, total: s.total, done: s.done, halted: s.halted, slices: s.slices, work: s.work,
          mostSliceWork: s.mostSliceWork, walking: s.walks.size};
}

function optionsKey() {
  return [$("search").value, $("match-case").checked, $("whole-word").checked, $("use-regex").checked,
          $("search-scope").value].join("\n");
}

function byteEngine(needle) {
  return {
    async: false,
    step: BYTES_WINDOW,
    find: function (text, start, end, done) {
      var pairs = [];
      var work = findIn(text, needle, start, end, function (from, to) { pairs.push(from, to); });
      done(pairs);
      return work;
    },
    stop: function () {},
  };
}

// The outputs a search goes through: each item's source, then its table,
// in the list's order.
function filesOf(items) {
  var files = [];
  items.forEach(function (item, rank) {
    var texts = itemFiles(item);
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
  s.scope = $("search-scope").value;
  if (!run || query === "") return;
  if (s.scope === "script" && !shownItem) {
    $("search-info").textContent = "No script is on screen to search.";
    return;
  }
  if ($("use-regex").checked) {
    var pattern = checkPattern(query, fold, word);
    if (pattern.error) {
      $("search").setAttribute("aria-invalid", "true");
      $("search-info").textContent = "Not a regular expression this page can read: " + pattern.error + ".";
      return;
    }
    s.engine = regexEngine(pattern.source, pattern.flags, REGEX_WINDOW);
  } else {
    s.needle = makeNeedle(query, fold, word);
    s.engine = byteEngine(s.needle);
  }
  s.items = s.scope === "script" ? [shownItem] : listOrder();
  s.files = filesOf(s.items);
  s.holds = new Set(s.files.map(function (file) { return file.item; }));
  s.files.forEach(function (file, index) { s.fileOf.set(file.text, index); });
  s.counts = s.files.map(function () { return 0; });
  s.partial = !run.ended && s.scope !== "script";
  $("search-info").textContent = "Searching\u2026";
  redrawMarks();
  walk(s, 1, {file: 0, offset: -1}, function (window, pairs) {
    countWindow(s, window, pairs);
    return false;
  }, function (how, reason) {
    s.counted = how === "end" ? s.files.length : s.counted;
    s.done = how === "end";
    if (how === "failed") failed(s, reason);
    else if (s.at && !s.halted) sayMatch(s);
    else sayCount(s);
    showGroupCounts(s);
    showCount(s);
  });
}

function countWindow(s, window, pairs) {
  s.counted = window.file;
  if (pairs.length === 0) return;
  if (s.counts[window.file] === 0) s.inFiles++;
  s.counts[window.file] += pairs.length / 2;
  for (var i = 0; i < pairs.length && s.kept.length < MOST_KEPT; i += 2) keep(s, window.file, pairs[i], pairs[i + 1]);
  s.total += pairs.length / 2;
}

// While a walk goes on: Stop shows, and the running count and where the
// search is are said under the box a few times a second (not in a live
// region, which would read each one out).
function walksChanged(s) {
  var walking = s.walks.size > 0 && !s.stopped;
  var stop = $("search-stop");
  if (stop.hidden === walking) {
    if (!walking && document.activeElement === stop) $("search").focus();
    stop.hidden = !walking;
  }
  if (walking && !s.timer) {
    s.timer = setInterval(function () { sayProgress(s); }, SAID_EVERY_MS);
  } else if (!walking && s.timer) {
    clearInterval(s.timer);
    s.timer = 0;
    if (!s.stepping) $("search-progress").textContent = "";
  }
}

function sayProgress(s) {
  if (s.stopped || !s.place) return;
  var where = placeText(s, s.place.file, s.place.start);
  $("search-progress").textContent = (s.stepping ? "Looking for the match: at " + where :
    plural(s.total, "match", "matches") + " so far; at " + where) + "\u2026 (Stop or Escape ends the search)";
  showGroupCounts(s);
  showCount(s);
}

// "17 matches in 3 files", "so far" when the search ended before the end.
function foundText(s) {
  var listed = s.kept.length;
  return plural(s.total, "match", "matches") + (s.halted ? " so far" : "") + " in " + plural(s.inFiles, "file") +
    (listed < s.total ? " (the first " + listed.toLocaleString("en") + " listed)" : "");
}

function sayCount(s) {
  var found = foundText(s);
  var where = s.halted && s.place ? placeText(s, s.place.file, s.place.start) : "";
  $("search-info").textContent = s.halted ? "Stopped at " + where + ": " + found + "." :
    s.total === 0 ? "No match." : found + "." +
    (s.partial ? " The scripts still running are searched when the run has ended." : "");
}

function failed(s, reason) {
  if (s.engine) s.engine.stop();
  s.halted = true;
  $("search-progress").textContent = "";
  $("search-info").textContent = failureText(s, reason) + " " + foundText(s) + ".";
}

// Stop (or Escape): every walk of the search ends where it is; what was
// counted and kept stays. A regular expression's worker is ended, as a
// pattern may never end on a line.
function haltSearch() {
  var s = search;
  if (s.walks.size === 0) return;
  s.halted = !s.done;
  s.stepping = false;
  s.queued = 0;
  s.engine.stop();
  haltWalks(s);
}

// The search box, its options and Stop: a search starts a moment after
// typing stops, at once when an option changes or on Enter; Escape stops
// a search that runs (and empties the box, as a search box does, when
// none runs). A script shown while the search is of "this script" starts
// it again for that one.
let searchTimer = 0;

export function initSearch() {
  $("search").addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(startSearch, 200);
  });
  $("search").addEventListener("keydown", onKey);
  ["match-case", "whole-word", "use-regex", "search-scope"].forEach(function (id) {
    $(id).addEventListener("change", startSearch);
  });
  $("search-stop").addEventListener("click", haltSearch);
  $("use-regex").addEventListener("change", sayKeys);
  sayKeys();
  $("search-panel").addEventListener("keydown", function (event) {
    if (event.key === "Escape" && event.target !== $("search") && search.walks.size) haltSearch();
  });
  initResults(openMatch);
  initMarks(function () { return search; });
  followShown(function (item) {
    if (item && search.scope === "script" && search.key && search.items[0] !== item) startSearch();
  });
  followItems();
}

// The box's keys, and what a regular expression does not do: the plain
// search finds canonically equal text alike, a pattern the text as written.
function sayKeys() {
  $("search-keys").textContent = "Enter: next match, Shift+Enter: previous, Escape: stop a search that runs." +
    ($("use-regex").checked ? " A regular expression matches the text as written: \u00e9 and e followed by " +
      "U+0301 differ." : "");
}

function onKey(event) {
  if (event.key === "Escape" && search.walks.size) {
    event.preventDefault();
    haltSearch();
    return;
  }
  if (event.key !== "Enter") return;
  event.preventDefault();
  clearTimeout(searchTimer);
  if (search.key !== optionsKey()) startSearch();
  stepSearch(search, event.shiftKey ? -1 : 1);
}

