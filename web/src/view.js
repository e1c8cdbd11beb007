// A view: a text file shown a screenful of rows at a time, as an ARIA
// listbox whose cursor row is the active descendant. The source's view
// colours its words and lets the keys pick a name on the cursor's row.
import {$, announce} from "./util.js";
import {LONGEST_SHOWN_LINE, decodeText, lineWindow, shortened} from "./text.js";
import {renderSegments, sourceSegments, splitWord, wordAround} from "./highlight.js";
import {initSelection} from "./selection.js";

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
              selectedName: -1, names: null, onName: null, onGoToLine: null, revealMark: false};
  initSelection(view, rows);
  var rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row")) || 18;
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

  // Keeps the cursor's line in sight.
  view.setCursor = function (line) {
    if (!view.text || view.text.count === 0) return;
    view.cursor = Math.max(0, Math.min(view.text.count - 1, line));
    view.selectedName = -1;
    if (view.cursor < view.first) view.setFirst(view.cursor);
    else if (view.cursor >= view.first + inSight()) view.setFirst(view.cursor - inSight() + 1);
    else view.render();
  };

  function rowHtml(line) {
    // A match past the first window of a long line: the window around it.
    var lineStart = view.text.lineStarts[line];
    var marked = view.mark && view.mark.line === line;
    var from = marked && view.mark.end - lineStart > LONGEST_SHOWN_LINE - 200 ? view.mark.start - 2000 : lineStart;
    var shown = lineWindow(view.text, line, Math.max(lineStart, from));
    var segments = kind === "source" ? sourceSegments(shown.text, line, view.names) : [];
    var mark = null;
    if (marked) {
      var begin = indexAt(shown, view.mark.start);
      mark = [begin, begin + decodeText(view.text.bytes(Math.max(shown.start, view.mark.start),
                                                        Math.min(shown.end, view.mark.end))).length];
    }
    var selected = line === view.cursor ? view.selectedName : -1;
    var body = renderSegments(shown.text, segments, mark, selected, shown);
    var classes = "row" + (line === view.picked ? " picked" : "") + (line === view.cursor ? " cursor" : "");
    return '<div class="' + classes + '" role="option" id="' + element.id + "-line-" + line + '" aria-selected="' +
           (line === view.cursor) + '" aria-posinset="' + (line + 1) + '" aria-setsize="' + view.text.count +
           '" data-line="' + line + '" data-from="' + shown.start + '" data-to="' + shown.end + '"' +
           (shown.text === "" ? ' aria-label="line ' + (line + 1) + ', empty"' : "") +
           '><span class="ln" aria-hidden="true">' + (line + 1) + '</span><span class="tx">' +
           (shown.cutBefore ? '<span class="cut">\u2026 </span>' : "") + body +
           (shown.cutAfter ? '<span class="cut"> \u2026</span>' : "") + "</span></div>";
  }

  // The index in a window's text of the byte at offset.
  function indexAt(shown, offset) {
    return decodeText(view.text.bytes(shown.start, Math.min(shown.end, Math.max(shown.start, offset)))).length;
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
    for (var line = view.first; line < end; ++line) html.push(rowHtml(line));
    rows.style.transform = "translateY(" + element.scrollTop + "px)";
    view.keepSelection();
    rows.innerHTML = html.join("");
    view.restoreSelection();
    var cursorRow = $(element.id + "-line-" + view.cursor);
    if (cursorRow) element.setAttribute("aria-activedescendant", cursorRow.id);
    else element.removeAttribute("aria-activedescendant");
    if (view.revealMark) {
      view.revealMark = false;
      var marked = rows.querySelector("mark");
      if (marked) revealSideways(marked);
    }
    var name = rows.querySelector(".row.cursor .tok-name.selected");
    if (name) revealSideways(name);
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
    view.clearSelection();
    element.scrollLeft = 0;
    view.setFirst(0);
    // Made at once, so that what is said to be ready is on screen.
    renderNow();
  };
  view.clear = function () {
    view.text = null;
    view.clearSelection();
    view.names = null;
    view.first = 0;
    view.render();
  };
  // Brings a line into sight, a third of the way down.
  view.goTo = function (line) {
    if (!view.text) return;
    view.cursor = Math.max(0, Math.min(view.text.count - 1, line));
    view.selectedName = -1;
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
  element.addEventListener("keydown", function (event) {
    if (!view.text || view.text.count === 0) return;
    var page = Math.max(1, inSight() - 1);
    var handled = true;
    if ((event.ctrlKey || event.metaKey) && !event.altKey) {
      var key = event.key.toLowerCase();
      if (key === "a") view.selectAll();
      else if (key === "g" && view.onGoToLine) view.onGoToLine();
      else handled = false;
      if (handled) event.preventDefault();
      if (handled || key === "c") return;
    }
    switch (event.key) {
      case "ArrowDown": view.setCursor(view.cursor + 1); break;
      case "ArrowUp": view.setCursor(view.cursor - 1); break;
      case "PageDown":
        view.setFirst(view.first + page);
        view.setCursor(view.cursor + page);
        break;
      case "PageUp":
        view.setFirst(view.first - page);
        view.setCursor(view.cursor - page);
        break;
      case "Home":
        if (event.ctrlKey) view.setCursor(0);
        else element.scrollLeft = 0;
        break;
      case "End":
        if (event.ctrlKey) view.setCursor(view.text.count - 1);
        else element.scrollLeft = element.scrollWidth;
        break;
      case "ArrowRight":
      case "ArrowLeft":
        handled = view.kind === "source" && moveNameSelection(event.key === "ArrowRight" ? 1 : -1);
        if (!handled) {
          element.scrollLeft += (event.key === "ArrowRight" ? 1 : -1) * 4 * rowHeight;
          handled = true;
        }
        break;
      case "Enter":
      case " ":
        handled = openSelectedName();
        break;
      default:
        handled = false;
    }
    if (handled) event.preventDefault();
  });

  function namesOnCursorRow() {
    return [].slice.call(rows.querySelectorAll(".row.cursor .tok-name"));
  }

  function moveNameSelection(step) {
    var names = namesOnCursorRow();
    if (names.length === 0) return false;
    var next = view.selectedName + step;
    if (view.selectedName < 0) next = step > 0 ? 0 : names.length - 1;
    view.selectedName = Math.max(0, Math.min(names.length - 1, next));
    renderNow();
    announce("Name " + shortened(names[view.selectedName].dataset.name));
    return true;
  }

  function openSelectedName() {
    var names = namesOnCursorRow();
    var chosen = names[Math.max(0, view.selectedName)];
    if (!chosen || !view.onName) return false;
    view.onName(nameOf(chosen));
    return true;
  }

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

  function renderNow() {
    scheduled = false;
    render();
  }

  // A click moves the cursor and picks a name without making the rows
  // again, so that what the mouse selects stays selected: a double click
  // selects a word, a drag part of a line or several lines. A click that
  // ends a selection picks nothing.
  element.addEventListener("click", function (event) {
    var row = event.target.closest(".row");
    if (!row || !view.text) return;
    moveCursorHere(row);
    var name = event.target.closest(".tok-name");
    if (!name || view.hasSelection()) return;
    var old = rows.querySelector(".tok-name.selected");
    if (old) old.classList.remove("selected");
    name.classList.add("selected");
    view.selectedName = namesOnCursorRowOf(row).indexOf(name);
    if (view.onName) view.onName(nameOf(name));
  });

  // The cursor on a row in sight, changed in place.
  function moveCursorHere(row) {
    var old = rows.querySelector(".row.cursor");
    if (old !== row) {
      if (old) {
        old.classList.remove("cursor");
        old.setAttribute("aria-selected", "false");
        var name = old.querySelector(".tok-name.selected");
        if (name) name.classList.remove("selected");
      }
      row.classList.add("cursor");
      row.setAttribute("aria-selected", "true");
      view.selectedName = -1;
    }
    view.cursor = Number(row.dataset.line);
    element.setAttribute("aria-activedescendant", row.id);
  }

  function namesOnCursorRowOf(row) {
    return [].slice.call(row.querySelectorAll(".tok-name"));
  }

  window.addEventListener("resize", function () {
    if (view.text) view.setFirst(view.first);
  });
  return view;
}
