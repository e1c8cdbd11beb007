// A view: a text file shown a screenful of rows at a time, as an ARIA
// listbox whose cursor row is the active descendant: its scrolling, by the
// wheel, the keys and the scroll bar, and its keys. A row's HTML is
// row.js's; a name picked on the cursor's row, name-pick.js's; what the
// user selects, selection.js's, with the mouse, pointer.js's; a copy,
// copy.js's.
import {$} from "../util.js";
import {rowHtml} from "./row.js";
import {initNamePicking} from "./name-pick.js";
import {initSelection, lineStartOf} from "./selection.js";
import {initPointer} from "./pointer.js";
import {initCopy} from "./copy.js";

// Rows are made only for the lines in sight. The view moves by whole rows:
// the first line in sight is the view's own state, and the wheel, the keys
// and the scroll bar change it. Past a few million pixels a browser can't
// size a scroll area truly, so there the scroll bar stands for a share of
// the file, while the wheel and the keys still move line by line, so every
// line can be reached.
const TALLEST = 8000000;

export function makeView(element, kind) {
  var spacer = document.createElement("div");
  var rows = document.createElement("div");
  spacer.className = "spacer";
  rows.className = "rows";
  element.append(spacer, rows);
  var view = {text: null, first: 0, cursor: 0, picked: -1, mark: null, element: element, kind: kind,
              selectedName: -1, names: null, onName: null, onGoToLine: null, revealMark: false,
              revealCaret: false};
  var style = getComputedStyle(document.documentElement);
  var rowHeight = parseFloat(style.getPropertyValue("--row")) || 18;
  view.rowHeight = rowHeight;
  view.inSight = inSight;
  initSelection(view, keepInSight, parseInt(style.getPropertyValue("--tab"), 10) || 4);
  initNamePicking(view, rows, renderNow);
  initPointer(view, rows, renderNow);
  initCopy(view);
  var scheduled = false;
  var expectedTop = 0;
  var wheelRest = 0;

  function inSight() { return Math.max(1, Math.floor(element.clientHeight / rowHeight)); }
  function lastFirst() { return view.text ? Math.max(0, view.text.count - inSight()) : 0; }
  function exact() { return lastFirst() * rowHeight + element.clientHeight <= TALLEST; }

  function spacerHeight() {
    if (!view.text) return 0;
    return Math.min(TALLEST, lastFirst() * rowHeight + element.clientHeight);
  }

  function topFor(first) {
    if (exact()) return first * rowHeight;
    var room = spacerHeight() - element.clientHeight;
    return lastFirst() === 0 ? 0 : Math.round(first / lastFirst() * room);
  }

  function firstFor(top) {
    if (exact()) return Math.round(top / rowHeight);
    var room = Math.max(1, spacerHeight() - element.clientHeight);
    return Math.round(Math.min(1, top / room) * lastFirst());
  }

  view.setFirst = function (first) {
    view.first = Math.max(0, Math.min(lastFirst(), Math.round(first)));
    spacer.style.height = spacerHeight() + "px";
    expectedTop = topFor(view.first);
    element.scrollTop = expectedTop;
    view.render();
  };

  // Brings the line into sight at the nearer edge, where it is out of it.
  function keepInSight(line) {
    if (line < view.first) view.setFirst(line);
    else if (line >= view.first + inSight()) view.setFirst(line - inSight() + 1);
    else view.render();
  }

  function render() {
    scheduled = false;
    if (!view.text) {
      spacer.style.height = "0px";
      rows.innerHTML = "";
      element.removeAttribute("aria-activedescendant");
      return;
    }
    spacer.style.height = spacerHeight() + "px";
    var html = [];
    var end = Math.min(view.text.count, view.first + inSight() + 1);
    for (var line = view.first; line < end; ++line) html.push(rowHtml(view, line));
    rows.style.transform = "translateY(" + element.scrollTop + "px)";
    rows.innerHTML = html.join("");
    var cursorRow = $(element.id + "-line-" + view.cursor);
    if (cursorRow) element.setAttribute("aria-activedescendant", cursorRow.id);
    else element.removeAttribute("aria-activedescendant");
    if (view.revealMark) {
      view.revealMark = false;
      var marked = rows.querySelector("mark.current");
      if (marked) revealSideways(marked);
    }
    var name = rows.querySelector(".row.cursor .tok-name.selected");
    if (name) revealSideways(name);
    if (view.revealCaret) {
      view.revealCaret = false;
      var caret = rows.querySelector(".caret");
      if (caret) revealSideways(caret);
    }
  }

  function renderNow() {
    scheduled = false;
    render();
  }

  // Scrolls sideways so that the element is in sight, past the line numbers.
  function revealSideways(target) {
    var numbers = rows.querySelector(".ln");
    var gutter = numbers ? numbers.offsetWidth : 0;
    var left = target.offsetLeft;
    var right = left + target.offsetWidth;
    if (left - gutter < element.scrollLeft + gutter) element.scrollLeft = Math.max(0, left - 2 * gutter);
    else if (right > element.scrollLeft + element.clientWidth) element.scrollLeft = right - element.clientWidth + 40;
  }

  view.render = function () {
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(render);
    }
  };
  view.show = function (text) {
    view.text = text;
    view.picked = -1;
    view.mark = null;
    view.cursor = 0;
    view.selectedName = -1;
    view.resetSelection();
    element.scrollLeft = 0;
    view.setFirst(0);
    // Made at once, so that what is said to be ready is on screen.
    renderNow();
  };
  view.clear = function () {
    view.text = null;
    view.resetSelection();
    view.names = null;
    view.first = 0;
    view.render();
  };
  // Brings a line into sight, a third of the way down, with the caret at
  // its start, or at the search's match where it is on that line.
  view.goTo = function (line) {
    if (!view.text || view.text.count === 0) return;
    line = Math.max(0, Math.min(view.text.count - 1, line));
    var marked = view.mark && view.mark.line === line;
    view.caretAt(marked ? {line: line, offset: view.mark.start} : lineStartOf(view.text, line));
    view.setFirst(line - Math.floor(inSight() / 3));
  };

  element.addEventListener("scroll", function () {
    // Only the scroll bar moves the view by itself: the wheel and the keys
    // go through setFirst, which sets scrollTop to what it expects. A
    // scroll sideways leaves the rows as they are.
    if (!view.text || Math.abs(element.scrollTop - expectedTop) < 1) return;
    view.first = Math.max(0, Math.min(lastFirst(), firstFor(element.scrollTop)));
    expectedTop = element.scrollTop;
    view.render();
  });
  element.addEventListener("wheel", function (event) {
    if (!view.text || event.ctrlKey) return;
    var across = event.deltaX || (event.shiftKey ? event.deltaY : 0);
    var down = event.shiftKey ? 0 : event.deltaY;
    var lines = 0;
    if (event.deltaMode === 1) lines = down;
    else if (event.deltaMode === 2) lines = down * inSight();
    else {
      wheelRest += down;
      lines = Math.trunc(wheelRest / rowHeight);
      wheelRest -= lines * rowHeight;
    }
    // At either end the page itself scrolls on.
    var atEnd = (lines > 0 && view.first >= lastFirst()) || (lines < 0 && view.first <= 0);
    if (atEnd && !across) {
      wheelRest = 0;
      return;
    }
    event.preventDefault();
    if (across) element.scrollLeft += event.deltaMode === 1 ? across * rowHeight : across;
    if (lines) view.setFirst(view.first + lines);
  }, {passive: false});
  // The keys of an editor that reads: the arrows, Page Up and Down, Home
  // and End move the caret (Home and End on its line, with Ctrl in the
  // file), with Shift they extend the selection; Left and Right pick a name
  // on the cursor's row in the source, else scroll sideways; with Shift
  // they move by a character, with Ctrl and Shift by a word.
  element.addEventListener("keydown", function (event) {
    if (!view.text || view.text.count === 0) return;
    var page = Math.max(1, inSight() - 1);
    var extend = event.shiftKey;
    var ctrl = event.ctrlKey || event.metaKey;
    var handled = true;
    if (ctrl && !event.altKey && event.key.length === 1) {
      var key = event.key.toLowerCase();
      if (key === "a") view.selectAll();
      else if (key === "g" && view.onGoToLine) view.onGoToLine();
      else handled = false;
      if (handled) event.preventDefault();
      return;  // Ctrl+C: the copy event
    }
    view.revealCaret = true;
    switch (event.key) {
      case "ArrowDown": view.moveHead("line", 1, extend); break;
      case "ArrowUp": view.moveHead("line", -1, extend); break;
      case "PageDown":
        view.setFirst(view.first + page);
        view.moveHead("line", page, extend);
        break;
      case "PageUp":
        view.setFirst(view.first - page);
        view.moveHead("line", -page, extend);
        break;
      case "Home":
        view.moveHead(ctrl ? "file" : "edge", -1, extend);
        element.scrollLeft = 0;
        break;
      case "End": view.moveHead(ctrl ? "file" : "edge", 1, extend); break;
      case "ArrowRight":
      case "ArrowLeft":
        var step = event.key === "ArrowRight" ? 1 : -1;
        if (extend) {
          view.moveHead(ctrl ? "word" : "char", step, true);
        } else if (!(view.kind === "source" && view.moveNameSelection(step))) {
          view.revealCaret = false;
          element.scrollLeft += step * 4 * rowHeight;
        }
        break;
      case "Escape":
        handled = !view.isSelectionEmpty();
        if (handled) view.caretAt(view.selection.head);
        break;
      case "Enter":
      case " ":
        handled = view.openSelectedName();
        break;
      default:
        handled = false;
    }
    if (!handled) view.revealCaret = false;
    if (handled) event.preventDefault();
  });

  window.addEventListener("resize", function () {
    if (view.text) view.setFirst(view.first);
  });
  return view;
}
