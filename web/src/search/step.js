// Enter and Shift+Enter in the search box: the next or the previous match
// of the whole run, across its scripts in the order of the list of files
// and around its end, and a match opened in its view. Only the first
// matches are kept, so a step past them walks the outputs from the place
// (walk.js) until it meets one.
import {$, plural} from "../util.js";
import {walk} from "./walk.js";
import {markOpen} from "./results.js";
import {showItem, sourceView, tableView} from "../view/shown.js";
import {shownItem} from "../state.js";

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
export function stepSearch(s, step) {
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
  }, function (how, reason) {
    if (how === "halted" || how === "failed") {
      s.stepping = false;
      s.queued = 0;
      $("search-progress").textContent = "";
      $("search-info").textContent = how === "failed" ? failureText(s, reason) :
        "Stopped looking for the " + (step > 0 ? "next" : "previous") + " match.";
      return;
    }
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
    stepSearch(s, step);
  }
}

// The match in its view: its script shown, the match marked, the view's
// cursor on its line.
export function openMatch(s, match) {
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
  markOpen(s);
}

export function sayMatch(s) {
  var count = s.at.index < 0 ? "Match" : "Match " + (s.at.index + 1).toLocaleString("en") +
    (s.done ? " of " + s.total.toLocaleString("en") : " (still counting)");
  $("search-info").textContent = count + ": " + placeText(s, s.at.file, s.at.start) + ".";
  showCount(s);
}

// "data/a.bs, line 1,204": where byte `offset` of the search's file is.
export function placeText(s, file, offset) {
  var text = s.files[file].text;
  return text.path + ", line " + (text.lineOf(offset) + 1).toLocaleString("en");
}

// The engine failed: where the search was and why.
export function failureText(s, reason) {
  return "The search stopped" + (s.place ? " at " + placeText(s, s.place.file, s.place.start) : "") + ": " + reason + ".";
}

// Beside the box: "3 of 17" for the match open, "17 matches" before one
// is; "so far" while the search counts, or when Stop ended it first.
export function showCount(s) {
  var all = s.total.toLocaleString("en");
  var sofar = s.done ? "" : " so far";
  $("search-count").textContent = !s.engine ? "" : s.at ? (s.at.index < 0 ? "?" : (s.at.index + 1).toLocaleString("en")) +
    " of " + all + sofar : s.done && s.total === 0 ? "No match" : plural(s.total, "match", "matches") + sofar;
}
