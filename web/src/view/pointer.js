// The mouse in a view. A press puts the caret at the character under it
// (with Shift, it moves the head there), a double press selects a word, a
// triple press the line; a drag moves the head with the pointer, and while
// the pointer is at or past the view's top or bottom edge (or its sides)
// the view scrolls, so a drag reaches any line. A press without a drag on
// a name picks it, and so does a click made without a press. The
// browser's own selection plays no part: the rows can't be selected
// (page.css) and a press in them starts none, so nothing outside the view
// is ever selected with them.
import {byteLength, escapedBytes} from "../output/text.js";
import {fileEndOf, lineStartOf, wordAt} from "./selection.js";

const EDGE = 4;  // px inside the view's edge where a drag scrolls it

// view: from makeView; rows: the element that holds its rows; renderNow():
// draws them at once.
export function initPointer(view, rows, renderNow) {
  var element = view.element;
  var press = null;  // {x, y, detail, shift, moved, name: {line, at}, frame}

  element.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || !view.text || view.text.count === 0 || onScrollBar(event)) return;
    event.preventDefault();  // no selection of the browser's, no focus moved by it
    element.focus({preventScroll: true});
    var native = getSelection();
    if (native.rangeCount) native.removeAllRanges();
    var place = placeAt(event.clientX, event.clientY);
    var name = event.target.closest && event.target.closest(".row .tok-name");
    press = {x: event.clientX, y: event.clientY, detail: event.detail, shift: event.shiftKey, moved: false,
             name: name && {line: Number(name.closest(".row").dataset.line), at: name.dataset.at}, frame: 0};
    if (event.detail === 2) {
      var word = wordAt(view.text, place);
      view.select({line: place.line, offset: word[0]}, {line: place.line, offset: word[1]});
    } else if (event.detail >= 3) {
      var next = place.line + 1 < view.text.count ? lineStartOf(view.text, place.line + 1) : fileEndOf(view.text);
      view.select(lineStartOf(view.text, place.line), next);
    } else {
      view.select(event.shiftKey ? view.selection.anchor : place, place);
    }
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    press.frame = requestAnimationFrame(tick);
  });

  function onScrollBar(event) {
    var box = element.getBoundingClientRect();
    return event.clientX - box.left - element.clientLeft >= view.size.width ||
           event.clientY - box.top - element.clientTop >= view.size.height;
  }

  function onMove(event) {
    if (!press) return;
    if (!(event.buttons & 1)) {  // let go out of the window
      onUp(event);
      return;
    }
    press.x = event.clientX;
    press.y = event.clientY;
    press.moved = true;
    followPointer();
  }

  function onUp(event) {
    if (!press) return;
    var ended = press;
    press = null;
    cancelAnimationFrame(ended.frame);
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
    if (ended.detail !== 1 || ended.shift || !ended.name || !view.isSelectionEmpty() || !view.text) return;
    pickNameAt(ended.name.line, ended.name.at);
  }

  // A click that no press of a button made (element.click(), an
  // assistive tool's) on a name: the caret to it, and the name picked.
  element.addEventListener("click", function (event) {
    var name = event.detail === 0 && view.text && event.target.closest && event.target.closest(".row .tok-name");
    if (!name) return;
    var line = Number(name.closest(".row").dataset.line);
    view.caretAt({line: line, offset: Number(name.dataset.at)});
    pickNameAt(line, name.dataset.at);
  });

  function pickNameAt(line, at) {
    renderNow();
    var span = rows.querySelector('.row[data-line="' + line + '"] .tok-name[data-at="' + at + '"]');
    if (span) view.pickName(span);
  }

  // The head to the place under the pointer, once the pointer has moved.
  function followPointer() {
    if (!press.moved) return;
    var head = placeAt(press.x, press.y);
    var selection = view.selection;
    if (head.offset !== selection.head.offset) view.select(selection.anchor, head);
  }

  // Each frame of a drag: the view scrolls while the pointer is at or past
  // an edge, a row a frame, one more for each row's height further out.
  function tick() {
    if (!press) return;
    press.frame = requestAnimationFrame(tick);
    if (!press.moved) return;
    var box = element.getBoundingClientRect();
    var top = box.top + element.clientTop, bottom = top + view.size.height;
    var lines = 0;
    if (press.y < top + EDGE) lines = -1 - Math.floor((top + EDGE - press.y) / view.rowHeight);
    else if (press.y > bottom - EDGE) lines = 1 + Math.floor((press.y - bottom + EDGE) / view.rowHeight);
    var left = box.left + element.clientLeft + gutterWidth(), right = box.left + element.clientLeft + view.size.width;
    var across = press.x < left ? press.x - left : press.x > right ? press.x - right : 0;
    var first = view.first, scrolled = view.scrolledSideways();
    if (across) view.scrollSideways(scrolled + across);
    if (lines) view.setFirst(view.first + lines);
    if (view.first === first && view.scrolledSideways() === scrolled) return;
    renderNow();
    followPointer();
  }

  function gutterWidth() {
    var numbers = rows.querySelector(".ln");
    return numbers ? numbers.offsetWidth : 0;
  }

  // The place under a point: the row at its height (the first or the last
  // row wholly in sight above or below the view), the character at its x
  // (before the text: the window's start; after it: its end).
  function placeAt(x, y) {
    var box = element.getBoundingClientRect();
    var index = Math.floor((y - box.top - element.clientTop) / view.rowHeight);
    index = Math.max(0, Math.min(view.inSight() - 1, index));
    var line = view.first + index;
    if (line >= view.text.count) return fileEndOf(view.text);
    var row = rows.querySelector('.row[data-line="' + line + '"]');
    if (!row) return lineStartOf(view.text, line);
    var gutter = box.left + element.clientLeft + gutterWidth();
    var right = box.left + element.clientLeft + view.size.width;
    return {line: line, offset: offsetAt(row, Math.max(gutter, Math.min(right - 1, x)))};
  }
}

// The byte offset in the file of the place nearest x on a row: its text is
// measured, node by node and then character by character, rather than hit
// by the browser, which finds no place in text that can't be selected.
export function offsetAt(row, x) {
  var from = Number(row.dataset.from);
  var to = Number(row.dataset.to);
  var tx = row.querySelector(".tx");
  var box = tx.getBoundingClientRect();
  if (x <= box.left) return from;
  if (x >= box.right) return to;
  var range = document.createRange();
  var walker = document.createTreeWalker(tx, NodeFilter.SHOW_TEXT);
  var bytes = 0;
  for (var text; (text = walker.nextNode());) {
    var holder = text.parentNode;
    var cut = holder.closest(".cut");
    range.selectNodeContents(text);
    var rect = range.getBoundingClientRect();
    if (x < rect.left) break;
    var escaped = holder.closest(".esc");
    var length = cut ? 0 : escaped ? escapedBytes(text.data) : byteLength(text.data);
    if (x <= rect.right) {
      if (cut) return bytes === 0 ? from : to;
      if (escaped) return from + bytes + (x > (rect.left + rect.right) / 2 ? length : 0);
      return from + bytes + byteLength(text.data.slice(0, indexAt(text, x, range)));
    }
    bytes += length;
  }
  return Math.min(to, from + bytes);
}

// The index in a text node of the character boundary nearest x: the
// characters lie left to right, each found by halving.
function indexAt(text, x, range) {
  var low = 0, high = text.length;  // the character that spans x starts in [low, high)
  while (high - low > 1) {
    var middle = startOf(text.data, (low + high) >> 1);
    if (middle <= low) break;
    if (characterBox(text, middle, range).left <= x) low = middle;
    else high = middle;
  }
  var box = characterBox(text, low, range);
  return x > (box.left + box.right) / 2 ? low + characterLength(text.data, low) : low;
}

function characterBox(text, index, range) {
  range.setStart(text, index);
  range.setEnd(text, index + characterLength(text.data, index));
  return range.getBoundingClientRect();
}

// A character of two UTF-16 units is never cut.
function startOf(data, index) {
  return isHigh(data.charCodeAt(index - 1)) && isLow(data.charCodeAt(index)) ? index - 1 : index;
}

function characterLength(data, index) {
  return isHigh(data.charCodeAt(index)) && isLow(data.charCodeAt(index + 1)) ? 2 : 1;
}

function isHigh(unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
function isLow(unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
