// The search over every source and table of the run: the matches counted
// and the first of them listed, a slice at a time; a result opened in the
// views; Enter and Shift+Enter through every match of the run, in the
// order of the list of files.
import {$, nextTurn, plural} from "./util.js";
import {decodeLine, visible} from "./text.js";
import {characterStart, findIn, makeNeedle, windowAfter, windowBefore, windowHolding} from "./find.js";
import {checkPattern, regexEngine} from "./regex.js";
import {listOrder} from "./list.js";
import {paneFiles, showItem, sourceView, tableView} from "./shown.js";
import {run, shownItem} from "./state.js";

const MOST_KEPT = 1000;        // matches listed, and the only ones kept: the rest are counted
const SLICE_MS = 10;           // the main thread's time for one slice, give or take a window
const BYTES_WINDOW = 262144;   // a plain search's window: at most a few ms, however dense the matches
const REGEX_WINDOW = 1048576;  // a regular expression's: a copy for its worker

// One search: its files in the list's order, the count so far (in all
// and for each file), the first matches, and the match open in a view.
function newSearch(token) {
  return {token: token, key: "", engine: null, items: [], files: [], counts: [], total: 0, inFiles: 0, counted: 0,
          done: false, kept: [], listed: 0, at: null, stepping: false, queued: 0, partial: false, slices: 0, shownAt: 0};
}

let search = newSearch(0);

// An empty search box and no results: a new run's.
export function resetSearch() {
  $("search").value = "";
  clearSearch();
}

function clearSearch() {
  if (search.engine) search.engine.stop();
  search = newSearch(search.token + 1);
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

// Goes through the search's files from a position ({file, offset}: after
// it with step 1, before it with -1), a window at a time, as many windows
// in a slice as its time allows (a regular expression's: two at a time in
// its worker). visit(window, pairs) gets each window's matches in order and
// returns true to stop; ended(stopped) is called once, at the end of the
// files or when visit stopped.
function walk(s, step, from, visit, ended) {
  var files = s.files;
  var engine = s.engine;
  var file = from.file;
  var cursor = 0;  // the next window's start (forward) or end (back)
  if (step > 0) {
    if (from.offset >= 0) cursor = windowHolding(files[file].text, from.offset, engine.step);
  } else if (from.offset < 0) {
    file = from.file - 1;
    cursor = file >= 0 ? files[file].text.size : 0;
  } else {
    var text = files[file].text;
    cursor = windowAfter(text, windowHolding(text, from.offset, engine.step), engine.step);
  }
  var waiting = 0;
  var over = false;

  function nextWindow() {
    if (step > 0) {
      for (; file < files.length; ++file, cursor = 0) {
        if (cursor < files[file].text.size) {
          var end = windowAfter(files[file].text, cursor, engine.step);
          var forward = {file: file, start: cursor, end: end};
          cursor = end;
          return forward;
        }
      }
      return null;
    }
    for (; file >= 0; --file, cursor = file >= 0 ? files[file].text.size : 0) {
      if (cursor > 0) {
        var start = windowBefore(files[file].text, cursor, engine.step);
        var back = {file: file, start: start, end: cursor};
        cursor = start;
        return back;
      }
    }
    return null;
  }

  function finish(stopped) {
    over = true;
    ended(stopped);
  }

  function pump() {
    if (over || s !== search) return;
    s.slices++;
    var until = performance.now() + SLICE_MS;
    do {
      var window = nextWindow();
      if (!window) {
        if (waiting === 0) finish(false);
        return;
      }
      waiting++;
      engine.find(files[window.file].text, window.start, window.end, taken.bind(null, window));
    } while (!over && (engine.async ? waiting < 2 : performance.now() < until));
    if (!over && !engine.async) nextTurn(pump);
  }

  function taken(window, pairs, failure) {
    waiting--;
    if (over || s !== search) return;
    if (failure) {
      over = true;
      failed(s, failure);
    } else if (visit(window, pairs)) {
      finish(true);
    } else if (engine.async) {
      pump();
    }
  }

  pump();
}

function failed(s, reason) {
  if (!s.engine) return;
  s.engine.stop();
  s.engine = null;
  $("search-progress").textContent = "";
  $("search-info").textContent = "The search stopped: " + reason + ".";
}

// A match kept, to be listed: the list is made a slice at a time too, as
// a window can hold all of the first 1,000 matches.
function keep(s, fileIndex, start, end) {
  s.kept.push({file: fileIndex, start: start, end: end, index: s.kept.length});
  if (s.listed === s.kept.length - 1) nextTurn(listKept.bind(null, s));
}

function listKept(s) {
  if (s !== search) return;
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
    if (s === search) openMatch(s, hit);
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
  return visible(decodeLine(text.bytes(start, end)).text).replace(/\t/g, " ");
}

function comparePlaces(a, b) {
  return a.file - b.file || a.offset - b.offset;
}

function placeOf(hit) {
  return {file: hit.file, offset: hit.start};
}

// Where Enter (step 1) or Shift+Enter (-1) goes on from: the match open,
// while its script is on screen; another script on screen: its start
// (Enter) or its end (Shift+Enter); no match opened yet: the run's start
// or end. before: how many matches lie before the place (-1: not counted
// yet); match: whether a match starts there.
function stepsFrom(s, step) {
  if (s.at && shownItem && s.files[s.at.file].item === shownItem) {
    return {file: s.at.file, offset: s.at.start, before: s.at.index, match: true};
  }
  var file = step > 0 ? 0 : s.files.length;
  var rank = s.at && shownItem ? s.items.indexOf(shownItem) : -1;
  if (rank >= 0) {
    var after = rank + (step > 0 ? 0 : 1);
    file = s.files.findIndex(function (entry) { return entry.rank >= after; });
    if (file < 0) file = s.files.length;
  }
  return {file: file, offset: -1, before: countedBefore(s, file), match: false};
}

function countedBefore(s, file) {
  if (!s.done && s.counted < file) return -1;
  var before = 0;
  for (var f = 0; f < file; ++f) before += s.counts[f];
  return before;
}

// The next or previous match among the kept ones, where they tell: the
// kept matches are the run's first, so one after the place, or one before
// it while the place is among them, is the very next or previous. null:
// the run has no match; undefined: the kept ones can't tell.
function keptNeighbour(s, from, step) {
  var kept = s.kept;
  var all = s.done && s.total === kept.length;
  if (step > 0) {
    var next = kept.find(function (hit) { return comparePlaces(placeOf(hit), from) > 0; });
    if (next) return next;
    return all ? kept[0] || null : undefined;
  }
  var last = kept[kept.length - 1];
  var previous = null;
  for (var i = kept.length - 1; i >= 0 && !previous; --i) {
    if (comparePlaces(placeOf(kept[i]), from) < 0) previous = kept[i];
  }
  if (previous && (all || comparePlaces(from, placeOf(last)) <= 0)) return previous;
  return all && !previous ? last || null : undefined;
}

function keptAt(s, file, start) {
  return s.kept.find(function (hit) { return hit.file === file && hit.start === start; });
}

// Enter and Shift+Enter: the next or the previous match of the run, from
// the kept ones where they tell, else found by going on through the files
// from the place (around the end to the other end, once). A step asked for
// while one is under way comes after it.
function stepSearch(step) {
  var s = search;
  if (!s.engine) return;
  if (s.stepping) {
    s.queued = step;
    return;
  }
  var from = stepsFrom(s, step);
  var known = keptNeighbour(s, from, step);
  if (known !== undefined) {
    stepped(s, known);
    return;
  }
  s.stepping = true;
  $("search-progress").textContent = "Looking for the " + (step > 0 ? "next" : "previous") + " match\u2026";
  seek(s, step, from, false);
}

function seek(s, step, from, aroundTheEnd) {
  var found = null;
  walk(s, step, from, function (window, pairs) {
    for (var i = step > 0 ? 0 : pairs.length - 2; i >= 0 && i < pairs.length; i += 2 * step) {
      var place = {file: window.file, offset: pairs[i]};
      if (comparePlaces(place, from) * step > 0) {
        found = {file: window.file, start: pairs[i], end: pairs[i + 1]};
        return true;
      }
    }
    return false;
  }, function () {
    if (found) {
      var kept = keptAt(s, found.file, found.start);
      found.index = kept ? kept.index : aroundTheEnd ? (step > 0 ? 0 : s.done ? s.total - 1 : -1)
        : from.before < 0 ? -1 : step > 0 ? from.before + (from.match ? 1 : 0) : from.before - 1;
      stepped(s, found);
    } else if (step > 0 && s.kept.length) {
      stepped(s, s.kept[0]);
    } else if (aroundTheEnd) {
      stepped(s, null);
    } else {
      seek(s, step, step > 0 ? {file: 0, offset: -1} : {file: s.files.length, offset: -1}, true);
    }
  });
}

function stepped(s, match) {
  s.stepping = false;
  if (!s.done) $("search-progress").textContent = "";
  if (match) openMatch(s, match);
  else $("search-info").textContent = "No match.";
  if (s.queued) {
    var step = s.queued;
    s.queued = 0;
    stepSearch(step);
  }
}

// The match in its view: its script shown, the match marked, the view's
// cursor on its line.
function openMatch(s, match) {
  var file = s.files[match.file];
  if (file.item !== shownItem) showItem(file.item);
  var view = file.pane === "source" ? sourceView : tableView;
  var other = file.pane === "source" ? tableView : sourceView;
  other.mark = null;
  other.render();
  var line = file.text.lineOf(match.start);
  view.mark = {line: line, start: match.start, end: match.end};
  view.revealMark = true;
  view.goTo(line);
  s.at = match;
  sayMatch(s);
}

function sayMatch(s) {
  var file = s.files[s.at.file];
  var count = s.at.index < 0 ? "Match" : "Match " + (s.at.index + 1).toLocaleString("en") +
    (s.done ? " of " + s.total.toLocaleString("en") : " (still counting)");
  $("search-info").textContent = count + ": " + file.text.path + ", line " +
    (file.text.lineOf(s.at.start) + 1).toLocaleString("en") + ".";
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
  stepSearch(event.shiftKey ? -1 : 1);
}
