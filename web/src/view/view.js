// A view: a text file shown a screenful of rows at a time, as an ARIA
// listbox whose cursor row is the active descendant: its scrolling, by the
// wheel, the keys and the scroll bar, and its keys. A row's HTML is
// row.js's; a name picked on the cursor's row, name-pick.js's; what the
// user selects, selection.js's, with the mouse, pointer.js's; a copy,
// copy.js's.
import {$} from "../util.js";
import {columnOf, rowHtml} from "./row.js";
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
  // A row of ten characters that no one sees, measured for the width of a
  // column and where a row's text starts.
  var probe = document.createElement("div");
  probe.className = "row probe";
  probe.setAttribute("aria-hidden", "true");
  probe.innerHTML = '<span class="ln">1</span><span class="tx">0000000000</span>';
  element.after(probe);
  var view = {text: null, first: 0, cursor: 0, picked: -1, mark: null, element: element, kind: kind,
              selectedName: -1, names: null, onName: null, onGoToLine: null, onReveal: null, revealMark: false,
              revealCaret: false, rowCache: new Map(), drawing: 0,
              // The view's size, read when it changes (measure), never per row.
              size: {height: 0, width: 0, column: 8, gutter: 72}};
  var style = getComputedStyle(document.documentElement);
  var rowHeight = parseFloat(style.getPropertyValue("--row")) || 18;
  view.rowHeight = rowHeight;
  view.tabSize = parseInt(style.getPropertyValue("--tab"), 10) || 4;
  view.inSight = inSight;
  initSelection(view, keepInSight, view.tabSize);
  initNamePicking(view, rows, renderNow);
  initPointer(view, rows, renderNow);
  initCopy(view);
  var scheduled = false;
  var expectedTop = 0;
  var top = 0;        // scrollTop as last set or scrolled to
  var left = 0;       // scrollLeft likewise
  var drawn = null;   // the columns the rows drew of their long lines, [from, to); null: every row whole
  var wheelRest = 0;

  function inSight() { return Math.max(1, Math.floor(view.size.height / rowHeight)); }
  function lastFirst() { return view.text ? Math.max(0, view.text.count - inSight()) : 0; }
  function exact() { return lastFirst() * rowHeight + view.size.height <= TALLEST; }

  function spacerHeight() {
    if (!view.text) return 0;
    return Math.min(TALLEST, lastFirst() * rowHeight + view.size.height);
  }

  function topFor(first) {
    if (exact()) return first * rowHeight;
    var room = spacerHeight() - view.size.height;
    return lastFirst() === 0 ? 0 : Math.round(first / lastFirst() * room);
  }

  function firstFor(scrolled) {
    if (exact()) return Math.round(scrolled / rowHeight);
    var room = Math.max(1, spacerHeight() - view.size.height);
    return Math.round(Math.min(1, scrolled / room) * lastFirst());
  }

  // The view's size and a column's width, read once each time the view's
  // size changes (and when a file is shown in it).
  function measure() {
    view.size.height = element.clientHeight;
    view.size.width = element.clientWidth;
    var text = probe.lastChild.getBoundingClientRect();
    if (text.width > 0) {
      view.size.column = text.width / 10;
      view.size.gutter = text.left - probe.getBoundingClientRect().left;
    }
  }
  view.measure = measure;
  function measureAgain() {
    var before = view.size.height + "x" + view.size.width;
    measure();
    if (view.text && view.size.height + "x" + view.size.width !== before) view.setFirst(view.first);
  }
  new ResizeObserver(measureAgain).observe(element);
  // Rows wider than the view bring a scroll bar under it, which takes from
  // its height; not every browser tells the view's observer of that, so the
  // rows' own width is watched, and the view measured again when they pass
  // its width or come back within it.
  var wide = false;
  new ResizeObserver(function (entries) {
    var nowWide = entries[entries.length - 1].contentRect.width > view.size.width + 0.5;
    if (nowWide === wide) return;
    wide = nowWide;
    measureAgain();
  }).observe(rows);

  // The text's columns in sight, [from, to).
  function columnsInSight() {
    var column = view.size.column;
    return [Math.floor(left / column), Math.ceil((left + view.size.width - view.size.gutter) / column)];
  }

  // Scrolls sideways to x, as far as the rows reach.
  function scrollSideways(x) {
    element.scrollLeft = x;
    left = element.scrollLeft;
  }
  view.scrollSideways = scrollSideways;
  view.scrolledSideways = function () { return left; };

  view.setFirst = function (first) {
    view.first = Math.max(0, Math.min(lastFirst(), Math.round(first)));
    spacer.style.height = spacerHeight() + "px";
    expectedTop = topFor(view.first);
    element.scrollTop = expectedTop;
    top = element.scrollTop;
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
    view.drawing++;
    if (!view.text) {
      spacer.style.height = "0px";
      rows.innerHTML = "";
      view.rowCache.clear();
      element.removeAttribute("aria-activedescendant");
      return;
    }
    spacer.style.height = spacerHeight() + "px";
    var end = Math.min(view.text.count, view.first + inSight() + 1);
    bringIntoSightSideways(end);
    var columns = columnsInSight();
    var span = columns[1] - columns[0];
    // A screenful more on either side: a scroll sideways of less draws nothing.
    drawn = [Math.max(0, columns[0] - span - 32), columns[1] + span + 32];
    var html = [];
    view.drawnInPart = false;  // set by rowHtml where a row draws a part of its line
    for (var line = view.first; line < end; ++line) html.push(rowHtml(view, line, drawn));
    view.rowCache.forEach(function (entry, key) {
      if (entry.used !== view.drawing) view.rowCache.delete(key);
    });
    rows.style.transform = "translateY(" + top + "px)";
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

  // Before the rows are made: the match or the caret to be revealed,
  // where the part of a long row drawn would leave it out, is brought into
  // sight by its column, so that the part drawn holds it.
  function bringIntoSightSideways(end) {
    if (!view.revealMark && !view.revealCaret) return;
    var place = view.revealMark && view.mark ? {line: view.mark.line, offset: view.mark.start} : view.selection.head;
    if (place.line < view.first || place.line >= end) return;
    var column = columnOf(view, place.line, Math.min(place.offset, view.text.lineRange(place.line)[1]));
    if (column < 0) return;
    var gutter = view.size.gutter;
    var x = gutter + column * view.size.column;
    if (x < left + 2 * gutter) scrollSideways(Math.max(0, x - 2 * gutter));
    else if (x + view.size.column > left + view.size.width) scrollSideways(x + view.size.column - view.size.width + 40);
  }

  function renderNow() {
    scheduled = false;
    render();
  }

  // Scrolls sideways so that the element is in sight, past the line numbers.
  function revealSideways(target) {
    var numbers = rows.querySelector(".ln");
    var gutter = numbers ? numbers.offsetWidth : 0;
    var start = target.offsetLeft;
    var end = start + target.offsetWidth;
    if (start - gutter < left + gutter) scrollSideways(Math.max(0, start - 2 * gutter));
    else if (end > left + view.size.width) scrollSideways(end - view.size.width + 40);
  }

  view.render = function () {
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(render);
    }
  };
  view.show = function (text) {
    view.text = text;
    view.rowCache.clear();
    view.picked = -1;
    view.mark = null;
    view.cursor = 0;
    view.selectedName = -1;
    view.resetSelection();
    measure();
    scrollSideways(0);
    view.setFirst(0);
    // Made at once, so that what is said to be ready is on screen.
    renderNow();
  };
  view.clear = function () {
    view.text = null;
    view.rowCache.clear();
    view.resetSelection();
    view.names = null;
    view.first = 0;
    view.render();
  };
  // Brings a line into sight, a third of the way down, with the caret at
  // its start, or at the search's match where it is on that line.
  view.goTo = function (line) {
    if (!view.text || view.text.count === 0) return;
    if (view.onReveal) view.onReveal(view);
    line = Math.max(0, Math.min(view.text.count - 1, line));
    var marked = view.mark && view.mark.line === line;
    view.caretAt(marked ? {line: line, offset: view.mark.start} : lineStartOf(view.text, line));
    view.setFirst(line - Math.floor(inSight() / 3));
  };

  element.addEventListener("scroll", function () {
    // Only the scroll bar moves the view by itself: the wheel and the keys
    // go through setFirst, which sets scrollTop to what it expects (where
    // a browser may put it a pixel off: Firefox rounds it to its device
    // pixels, in two steps, and past TALLEST a pixel is more than a row).
    // A scroll sideways draws the rows again only where it leaves the
    // columns they drew.
    if (!view.text) return;
    left = element.scrollLeft;
    top = element.scrollTop;
    if (Math.abs(top - expectedTop) >= 2) {
      view.first = Math.max(0, Math.min(lastFirst(), firstFor(top)));
      expectedTop = top;
      view.render();
      return;
    }
    var columns = columnsInSight();
    if (view.drawnInPart && (columns[0] < drawn[0] || columns[1] > drawn[1])) view.render();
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
    if (across) scrollSideways(left + (event.deltaMode === 1 ? across * rowHeight : across));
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
        scrollSideways(0);
        break;
      case "End": view.moveHead(ctrl ? "file" : "edge", 1, extend); break;
      case "ArrowRight":
      case "ArrowLeft":
        var step = event.key === "ArrowRight" ? 1 : -1;
        if (extend) {
          view.moveHead(ctrl ? "word" : "char", step, true);
        } else if (!(view.kind === "source" && view.moveNameSelection(step))) {
          view.revealCaret = false;
          scrollSideways(left + step * 4 * rowHeight);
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

  return view;
}
