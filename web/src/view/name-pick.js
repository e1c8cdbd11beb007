// Names picked in a view, on its cursor's row: by Right and Left, said as
// they are picked, or by a click (pointer.js), which has moved the cursor
// to its row; Enter or Space opens the picked name (the view's onName).
// Only the source's view colours names, so only there is one to pick.
import {announce} from "../util.js";
import {decodeText, shortened} from "../output/text.js";
import {splitWord, wordAround} from "./highlight.js";

// view: from makeView; rows: the element that holds its rows;
// renderNow(): draws the rows at once. Gives the view moveNameSelection(step)
// and openSelectedName(), each true where the cursor's row had a name, and
// pickName(span), a name of the cursor's row clicked.
export function initNamePicking(view, rows, renderNow) {
  function namesOnCursorRow() {
    return [].slice.call(rows.querySelectorAll(".row.cursor .tok-name"));
  }

  // view.selectedName: where the picked name starts in the file (its
  // data-at), or -1; an offset rather than an index, since a long row draws
  // only the part of it in sight, which a scroll sideways changes.
  function pickedIndex(names) {
    return names.findIndex(function (span) { return Number(span.dataset.at) === view.selectedName; });
  }

  view.moveNameSelection = function (step) {
    var names = namesOnCursorRow();
    if (names.length === 0) return false;
    var at = pickedIndex(names);
    var next = at < 0 ? (step > 0 ? 0 : names.length - 1) : Math.max(0, Math.min(names.length - 1, at + step));
    view.selectedName = Number(names[next].dataset.at);
    renderNow();
    announce("Name " + shortened(nameOf(names[next])));
    return true;
  };

  view.openSelectedName = function () {
    var names = namesOnCursorRow();
    var chosen = names[Math.max(0, pickedIndex(names))];
    if (!chosen || !view.onName) return false;
    view.onName(nameOf(chosen));
    return true;
  };

  // The name a <span class="tok-name"> stands for, read from the file's
  // bytes: whole, where the window of a long line cuts it.
  function nameOf(span) {
    var start = Number(span.dataset.at);
    var end = Number(span.dataset.end);
    if (!span.hasAttribute("data-cut")) return decodeText(view.text.bytes(start, end));
    var range = view.text.lineRange(Number(span.closest(".row").dataset.line));
    var word = wordAround(view.text, start, end, range[0], range[1]);
    var parts = splitWord(decodeText(view.text.bytes(word[0], word[1])), view.names);
    var name = parts.find(function (part) { return part[0] === "name"; });
    return name ? name[1] : parts[0][1];
  }

  view.pickName = function (span) {
    var name = nameOf(span);
    view.selectedName = Number(span.dataset.at);
    renderNow();
    if (view.onName) view.onName(name);
  };
}
