// A name picked in the source: its #define lines in the table, and how many
// scripts of the run use it.
import {$, announce, nextTurn, plural} from "./util.js";
import {latin1, lineText, visible} from "./text.js";
import {GLUED} from "./highlight.js";
import {eachMatch} from "./find.js";
import {definitionsOf} from "./definitions.js";
import {paneFiles, tableView} from "./shown.js";
import {run, shownItem} from "./state.js";

// The definitions panel for the name, beside the table.
export function showDefinitions(name) {
  var item = shownItem;
  if (!item) return;
  var panel = $("defines");
  panel.hidden = false;
  panel.textContent = "";
  var heading = document.createElement("h3");
  heading.textContent = name;
  panel.append(heading);
  var table = paneFiles(item).table;
  var lines = table ? definitionsOf(item, table).get(name) || [] : null;
  var note = document.createElement("p");
  note.className = "muted";
  note.textContent = lines === null ? "No table file to look in." :
    lines.length === 0 ? "No #define line names " + name + "." : plural(lines.length, "#define line") + ":";
  panel.append(note);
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
    panel.append(list);
    pickTableLine(lines[0]);
  }
  var usage = document.createElement("p");
  usage.className = "muted usage";
  panel.append(usage);
  if (run && run.items.length > 1) {
    usage.textContent = "Counting the scripts that use it\u2026";
    countScriptsUsing(name, function (count, of) {
      usage.textContent = "Used in " + count + " of " + plural(of, "script") + " of this run.";
    });
  }
  announce(lines && lines.length ? name + ": " + plural(lines.length, "#define line") : note.textContent);
}

function pickTableLine(line) {
  tableView.picked = line;
  tableView.goTo(line);
}

// The scripts of the run whose source holds the name as a word of its
// own, or after a keyword it is glued to.
let usageSearch = 0;
function countScriptsUsing(name, done) {
  var mine = ++usageSearch;
  var needle = new TextEncoder().encode(name);
  var sources = run.items.map(function (item) { return paneFiles(item).source; }).filter(Boolean);
  var count = 0;
  var index = 0;
  function step() {
    if (mine !== usageSearch) return;
    var until = performance.now() + 12;
    while (index < sources.length && performance.now() < until) {
      if (usesName(sources[index++], needle)) ++count;
    }
    if (index < sources.length) nextTurn(step);
    else done(count, sources.length);
  }
  step();
}

function isWordByte(byte) {
  return (byte >= 48 && byte <= 57) || (byte >= 65 && byte <= 90) || (byte >= 97 && byte <= 122) ||
         byte === 95 || byte >= 128;
}

function usesName(text, needle) {
  var found = false;
  eachMatch(text, needle, false, function (offset) {
    var before = offset > 0 ? text.bytes(offset - 1, offset)[0] : 32;
    var after = offset + needle.length < text.size ? text.bytes(offset + needle.length, offset + needle.length + 1)[0] : 32;
    if (isWordByte(after)) return true;
    if (isWordByte(before)) {
      var lineStart = text.lineStarts[text.lineOf(offset)];
      var word = latin1.decode(text.bytes(Math.max(lineStart, offset - 16), offset)).match(/[A-Za-z_]*$/)[0];
      if (!GLUED.some(function (keyword) { return word === keyword; })) return true;
    }
    found = true;
    return false;
  });
  return found;
}
