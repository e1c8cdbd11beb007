// The search's kept matches as one listbox (list/listbox.js), a single Tab
// stop however many: grouped by file, each group named by its file and
// how many matches it holds, each match its line and the text around it.
// The arrows, Page Up and Down, Home, End and typed letters (a file's
// name) move in it, Enter, Space or a click opens a match; a link before
// it goes past it. The list is made a slice at a time, as one window can
// hold all of the first 1,000 matches: at most LISTED_PER_SLICE options in
// a slice (and its time), the elements that the browser then lays out in
// one go.
import {$, baseName, nextTurn, plural} from "../util.js";
import {decodeText, visible} from "../output/text.js";
import {characterStart} from "./find.js";
import {makeListbox} from "../list/listbox.js";
import {SLICE_MS} from "./walk.js";

export const LISTED_PER_SLICE = 200;

let box = null;     // the listbox
let listed = null;  // the search whose matches are listed

// open(s, hit): opens a kept match of the search s.
export function initResults(open) {
  box = makeListbox({
    list: $("search-results"), skip: $("skip-matches"), after: $("after-matches"),
    listed: function () { return listed ? listed.kept.slice(0, listed.listed) : []; },
    pick: function (hit) {
      if (listed && !listed.stopped) open(listed, hit);
    },
    names: function (hit) {
      var path = listed.files[hit.file].text.path;
      return [baseName(path), path];
    },
    entryOf: function (option) { return option.hit || null; },
  });
}

// No matches listed: a new search's (s), or none.
export function clearResults(s) {
  listed = s || null;
  box.setActive(null);
  $("search-results").textContent = "";
  showList(false);
}

function showList(shown) {
  $("search-results").hidden = !shown;
  $("skip-matches").hidden = !shown;
  $("search-results-keys").hidden = !shown;
}

// A match kept, to be listed in a slice to come.
export function keep(s, fileIndex, start, end) {
  s.kept.push({file: fileIndex, start: start, end: end, index: s.kept.length, element: null});
  if (s.listed === s.kept.length - 1) nextTurn(listKept.bind(null, s));
}

function listKept(s) {
  if (s.stopped) return;
  var until = performance.now() + SLICE_MS;
  var list = $("search-results");
  var most = Math.min(s.kept.length, s.listed + LISTED_PER_SLICE);
  while (s.listed < most && performance.now() < until) {
    var hit = s.kept[s.listed++];
    var group = s.groups.get(hit.file);
    if (!group) {
      group = groupOf(s, hit.file);
      s.groups.set(hit.file, group);
      list.append(group.element);
    }
    group.element.append(optionOf(s, hit));
    group.listed++;
  }
  showList(true);
  showGroupCounts(s);
  if (s.at) markOpen(s);
  if (s.listed < s.kept.length) nextTurn(listKept.bind(null, s));
}

// A file's group: its path and count, then its matches.
function groupOf(s, fileIndex) {
  var element = document.createElement("div");
  element.className = "group";
  element.setAttribute("role", "group");
  var head = document.createElement("div");
  head.className = "group-head";
  head.id = "matches-" + fileIndex;
  var path = document.createElement("span");
  path.className = "path";
  path.textContent = s.files[fileIndex].text.path;
  var count = document.createElement("span");
  count.className = "count";
  head.append(path, " ", count);
  element.append(head);
  element.setAttribute("aria-labelledby", head.id);
  return {element: element, count: count, listed: 0, said: ""};
}

// Each group's count as it stands: all its matches, and how many of them
// are listed where that is fewer.
export function showGroupCounts(s) {
  s.groups.forEach(function (group, fileIndex) {
    var all = s.counts[fileIndex];
    var said = plural(all, "match", "matches") + (group.listed < all ? ", " + group.listed.toLocaleString("en") +
      " listed" : "") + (s.done ? "" : " so far");
    if (said !== group.said) group.count.textContent = "(" + (group.said = said) + ")";
  });
}

// line: the text around the match, the match marked.
function optionOf(s, hit) {
  var text = s.files[hit.file].text;
  var line = text.lineOf(hit.start);
  var option = document.createElement("div");
  option.className = "result";
  option.id = "match-" + hit.index;
  option.setAttribute("role", "option");
  option.setAttribute("aria-selected", "false");
  var number = document.createElement("span");
  number.className = "line";
  number.textContent = (line + 1) + ":";
  option.append(number, " ");
  snippet(option, text, line, hit.start, hit.end);
  option.hit = hit;
  hit.element = option;
  return option;
}

// Up to 60 bytes before the match and 200 after, cut where characters
// start, each part decoded as the views decode a line.
function snippet(option, text, line, start, end) {
  var range = text.lineRange(line);
  var from = characterStart(text, Math.max(range[0], start - 60));
  var to = end + 200 < range[1] ? characterStart(text, end + 200) : range[1];
  var mark = document.createElement("mark");
  mark.textContent = shownText(text, start, end);
  option.append((from > range[0] ? "\u2026 " : "") + shownText(text, from, start).replace(/^\s+/, ""), mark,
                shownText(text, end, to) + (to < range[1] ? " \u2026" : ""));
}

function shownText(text, start, end) {
  return visible(decodeText(text.bytes(start, end))).replace(/\t/g, " ");
}

// The match open in a view is the list's selected option, and its cursor
// where the list does not have the focus.
export function markOpen(s) {
  if (s !== listed) return;
  var previous = $("search-results").querySelector("[aria-selected=true]");
  var hit = s.at && s.at.index >= 0 ? s.kept[s.at.index] : null;
  var option = hit && hit.element;
  if (previous && previous !== option) previous.setAttribute("aria-selected", "false");
  if (!option) return;
  option.setAttribute("aria-selected", "true");
  if (document.activeElement !== $("search-results")) box.setActive(hit);
}
