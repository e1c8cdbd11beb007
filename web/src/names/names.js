// A name picked in the source: its #define lines in the table, and how many
// scripts of the run use it.
import {$, announce, nextTurn, plural} from "../util.js";
import {encodeText, latin1, lineText, shortened, visible} from "../output/text.js";
import {gluedPrefixEnds, isWordByte, keywordSuffixStarts, wordAround} from "../view/highlight.js";
import {follow, itemFiles} from "../item/item.js";
import {withDefinitions} from "../item/definitions.js";
import {failureTable} from "../search/find.js";
import {tableView} from "../view/shown.js";
import {run, shownItem} from "../state.js";

// The definitions panel for the name, beside the table.
export function showDefinitions(name) {
  var item = shownItem;
  if (!item) return;
  var panel = $("defines");
  panel.hidden = false;
  panel.textContent = "";
  var heading = document.createElement("h3");
  heading.textContent = shortened(name, 200);
  panel.append(heading);
  var table = itemFiles(item).table;
  var note = document.createElement("p");
  note.className = "muted";
  panel.append(note);
  var usage = document.createElement("p");
  usage.className = "muted usage";
  panel.append(usage);
  var asked = ++definitionsAsked;
  if (table) {
    note.textContent = "Reading the table's #define lines\u2026";
    withDefinitions(item, table, function (definitions) {
      if (asked === definitionsAsked && shownItem === item) showLines(note, name, table, definitions.get(name) || []);
    });
  } else {
    showLines(note, name, null, null);
  }
  countUses(name, item, usage);
}

let definitionsAsked = 0;  // the name shown in the panel, the last asked for

// The name's #define lines (null: no table) under the note, the first
// brought into the table's view.
function showLines(note, name, table, lines) {
  note.textContent = lines === null ? "No table file to look in." :
    lines.length === 0 ? "No #define line names " + shortened(name) + "." : plural(lines.length, "#define line") + ":";
  if (lines && lines.length) {
    var list = document.createElement("ul");
    lines.forEach(function (line) {
      var entry = document.createElement("li");
      var button = document.createElement("button");
      button.type = "button";
      button.className = "define";
      button.textContent = (line + 1) + ":  " + visible(lineText(table, line));
      button.addEventListener("click", function () { pickTableLine(line); });
      entry.append(button);
      list.append(entry);
    });
    note.after(list);
    pickTableLine(lines[0]);
  }
  announce(lines && lines.length ? shortened(name) + ": " + plural(lines.length, "#define line") : note.textContent);
}

let counted = null;  // {name, item, usage, sources}: the count shown in the definitions panel, and the items whose source it counts

// How many scripts of the run use the name, said in `usage` once counted.
function countUses(name, item, usage) {
  stopCounting();
  counted = {name: name, item: item, usage: usage, sources: new Set()};
  if (run && run.items.length > 1) {
    usage.textContent = "Counting the scripts that use it\u2026";
    countScriptsUsing(name, item, function (count, of) {
      usage.textContent = "Used in " + count + " of " + plural(of, "script") + " of this run.";
    });
  }
}

// The count follows the run's items: one whose source it counted begins
// anew (a retry), or one whose source it lacks has ended (tried again, or
// added to the run): counted again over the sources as they are, at once
// for a source that is gone, once the run has ended for one that came.
let checking = false;  // a look at the count is due at the next turn

export function initNames() {
  follow(function (item, change) {
    if (!counted) return;
    if (change === "attempt" && counted.sources.has(item)) counted.gone = true;
    if (change === "ended" && itemFiles(item).source && !counted.sources.has(item)) counted.missing = true;
    if ((counted.gone || counted.missing) && !checking) {
      checking = true;
      nextTurn(countUsesAgain);
    }
  });
}

function countUsesAgain() {
  checking = false;
  if (!counted || !(counted.gone || (counted.missing && run && run.ended))) return;
  if (counted.usage.isConnected && shownItem === counted.item) countUses(counted.name, counted.item, counted.usage);
  else counted = null;
}

function pickTableLine(line) {
  tableView.picked = line;
  tableView.goTo(line);
}

// The scripts of the run whose source holds the name as a word of its
// own, or with keywords glued to it ("returnx", "xAND"). A click may cost
// no more than a slice of work at a time, however long the name and the
// sources: the sources are read a slice at a time between turns, each
// slice within a budget of bytes (and of time), and the next click stops
// the count.
const SLICE_BYTES = 2 * 1048576;   // bytes stepped through one by one in a slice
const LEAP_SHIFT = 5;              // a byte leapt over by indexOf costs 1/32 of one stepped through,
const LEAP_COST = 32;              // and each leap as much as 32
const USE_COST = 256;              // a match's neighbours read
const SLICE_MS = 12;               // and the clock, read every 4,096 steps
let usageSearch = 0;
// The last count's slices and their work, in the budget's units (for the
// test seam): {slices, work, mostSliceWork, done}.
let usesWork = null;

export function usesFacts() {
  return usesWork && Object.assign({}, usesWork);
}

function stopCounting() {
  ++usageSearch;
}

function countScriptsUsing(name, item, done) {
  var mine = usageSearch;
  var sources = [];
  run.items.forEach(function (each) {
    var source = itemFiles(each).source;
    if (!source) return;
    sources.push(source);
    counted.sources.add(each);
  });
  var needle = encodeText(name);
  var finder = makeFinder(needle);
  var setUp = needle.length;  // the finder's table, made in this slice
  var count = 0;
  var index = 0;
  var place = null;
  usesWork = {slices: 0, work: 0, mostSliceWork: 0, done: false};
  function step() {
    if (mine !== usageSearch || shownItem !== item) return;
    var budget = {left: SLICE_BYTES - setUp, steps: 0, until: performance.now() + SLICE_MS, timeUp: false};
    var work = SLICE_BYTES - budget.left;
    setUp = 0;
    while (index < sources.length && budget.left > 0 && !budget.timeUp && performance.now() < budget.until) {
      place = place || {chunk: 0, at: 0, matched: 0};
      var used = finder(sources[index], place, budget);
      if (used === null) break;  // the budget or the slice's time is spent inside this source
      if (used) ++count;
      ++index;
      place = null;
    }
    work += SLICE_BYTES - budget.left;
    usesWork.slices++;
    usesWork.work += work;
    usesWork.mostSliceWork = Math.max(usesWork.mostSliceWork, work);
    if (index < sources.length) {
      nextTurn(step);
    } else {
      usesWork.done = true;
      done(count, sources.length);
    }
  }
  step();
}

// A finder of the needle's uses as a name, resumable: finder(text, place,
// budget) goes on from place ({chunk, at, matched}) and gives true at the
// first use, false at the end of the text, null when the budget or the
// slice's time is spent.
// It reads each byte once (Knuth-Morris-Pratt), so a long needle that
// nearly matches again and again costs no more than a short one; while
// nothing is matched it leaps to the needle's first byte with indexOf.
function makeFinder(needle) {
  var length = needle.length;
  var fallback = failureTable(needle);
  var first = needle[0];
  return function (text, place, budget) {
    for (; place.chunk < text.chunks.length; ++place.chunk, place.at = 0) {
      var chunk = text.chunks[place.chunk];
      var base = text.chunkStarts[place.chunk];
      var at = place.at, matched = place.matched;
      while (at < chunk.length) {
        if (budget.left <= 0 || budget.timeUp) {
          place.at = at;
          place.matched = matched;
          return null;
        }
        if (matched === 0) {
          var next = chunk.indexOf(first, at);
          budget.left -= LEAP_COST + (((next < 0 ? chunk.length : next) - at) >> LEAP_SHIFT);
          if (next < 0) break;
          at = next;
        }
        var byte = chunk[at++];
        --budget.left;
        if ((++budget.steps & 4095) === 0 && performance.now() > budget.until) budget.timeUp = true;
        while (matched > 0 && byte !== needle[matched]) matched = fallback[matched - 1];
        if (byte === needle[matched]) ++matched;
        if (matched === length) {
          budget.left -= USE_COST;
          if (usedAsName(text, base + at - length, base + at, needle)) return true;
          matched = fallback[matched - 1];
        }
      }
      place.matched = matched;
    }
    return false;
  };
}

const NEIGHBOURS = 64;  // bytes read on each side of a match

// The bytes [start, end) are the name where the word around them is the
// name alone, or the name with keywords glued before or after it.
function usedAsName(text, start, end, needle) {
  var word = wordAround(text, start, end, Math.max(0, start - NEIGHBOURS), Math.min(text.size, end + NEIGHBOURS));
  if (isWordByte(needle[0])) {
    var prefix = latin1.decode(text.bytes(word[0], start));
    if (prefix && gluedPrefixEnds(prefix).indexOf(prefix.length) < 0) return false;
  }
  if (isWordByte(needle[needle.length - 1])) {
    var suffix = latin1.decode(text.bytes(end, word[1]));
    if (suffix && keywordSuffixStarts(suffix).indexOf(0) < 0) return false;
  }
  return true;
}
