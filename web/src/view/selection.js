// What the user selects in a view, as places in the file: {line, offset},
// offset a byte of the file. A view makes rows only for the lines in sight
// and makes them again as it moves, which would drop a selection the
// browser holds in them; here the selection is kept in the file's terms
// and put back into the rows in sight after each drawing, cut to them where
// it reaches past. A copy gives the file's own text between its ends:
// tabs as tabs, a control as the character it is, however it is drawn,
// and lines out of sight as well.
import {announce} from "../util.js";
import {byteLength, clipboardText, decodeText, escapedBytes} from "../output/text.js";

const MOST_COPIED = 64 * 1048576;  // bytes: a clipboard is no place for a whole output

// view: from makeView; rows: the element that holds the rows. A row is
// <div class="row" data-line data-from data-to> with its line's window
// [from, to) in <span class="tx">, in which <span class="esc"> stands for
// a character made visible and <span class="cut"> for the rest of a cut
// line.
export function initSelection(view, rows) {
  var kept = null;    // {anchor, focus}
  var placed = null;  // {anchor, focus}: the DOM points put in for ends out of sight

  function rowOf(node) {
    var element = node && (node.nodeType === 1 ? node : node.parentNode);
    var row = element && element.closest(".row");
    return row && rows.contains(row) ? row : null;
  }

  // The DOM point (node, offset) in the file's terms, or null outside the
  // rows.
  function pointOf(node, offset) {
    var row = rowOf(node);
    if (!row) return null;
    var from = Number(row.dataset.from);
    var to = Number(row.dataset.to);
    var tx = row.querySelector(".tx");
    var line = Number(row.dataset.line);
    if (!tx.contains(node)) {
      // On the row itself or its number: before the text, or after it.
      var after = node === row && offset > [].indexOf.call(row.childNodes, tx);
      return {line: line, offset: after ? to : from};
    }
    var here = document.createRange();
    here.setStart(node, offset);
    var bytes = 0;
    var walker = document.createTreeWalker(tx, NodeFilter.SHOW_TEXT);
    for (var text; (text = walker.nextNode());) {
      if (here.comparePoint(text, 0) > 0) break;  // past the point
      var whole = here.comparePoint(text, text.length) <= 0;
      var holder = text.parentNode;
      if (holder.closest(".cut")) continue;
      if (holder.closest(".esc")) {
        if (whole || offset > 0) bytes += escapedBytes(holder.textContent);
      } else {
        bytes += byteLength(whole ? text.data : text.data.slice(0, offset));
      }
      if (!whole) break;
    }
    return {line: line, offset: Math.min(to, from + bytes)};
  }

  // The DOM point for a place in the file, cut to the rows in sight:
  // {node, offset, out} (out: the place is out of sight), or null.
  function domPoint(point) {
    var all = rows.querySelectorAll(".row");
    if (all.length === 0) return null;
    var first = Number(all[0].dataset.line);
    var last = Number(all[all.length - 1].dataset.line);
    if (point.line < first) return {node: all[0].querySelector(".tx"), offset: 0, out: true};
    if (point.line > last) {
      var end = all[all.length - 1].querySelector(".tx");
      return {node: end, offset: end.childNodes.length, out: true};
    }
    var row = all[point.line - first];
    var tx = row.querySelector(".tx");
    var want = point.offset - Number(row.dataset.from);
    if (want <= 0) return {node: tx, offset: 0, out: false};
    var walker = document.createTreeWalker(tx, NodeFilter.SHOW_TEXT);
    var bytes = 0;
    for (var text; (text = walker.nextNode());) {
      var holder = text.parentNode;
      if (holder.closest(".cut")) continue;
      if (holder.closest(".esc")) {
        bytes += escapedBytes(holder.textContent);
        if (bytes >= want) return {node: text, offset: text.length, out: false};
        continue;
      }
      var index = 0;
      while (index < text.length && bytes < want) {
        var step = text.data.codePointAt(index) > 0xFFFF ? 2 : 1;
        bytes += byteLength(text.data.substr(index, step));
        index += step;
      }
      if (bytes >= want) return {node: text, offset: index, out: false};
    }
    return {node: tx, offset: tx.childNodes.length, out: false};
  }

  function samePlace(domAt, node, offset) {
    return domAt && domAt.node === node && domAt.offset === offset;
  }

  // The browser's selection, read into the file's terms. An end that is
  // still where it was put for a place out of sight stands for that place.
  function read() {
    var selection = getSelection();
    if (selection.rangeCount === 0) return;
    var anchor = pointOf(selection.anchorNode, selection.anchorOffset);
    var focus = pointOf(selection.focusNode, selection.focusOffset);
    var inRows = rows.contains(selection.anchorNode) && rows.contains(selection.focusNode);
    if (!inRows) {
      kept = null;
      return;
    }
    // Both ends on the rows' holder, not in a row: the rows it was in were
    // made again; the kept selection stands.
    if (!anchor && !focus) return;
    if (placed && samePlace(placed.anchor, selection.anchorNode, selection.anchorOffset)) anchor = kept.anchor;
    if (placed && samePlace(placed.focus, selection.focusNode, selection.focusOffset)) focus = kept.focus;
    anchor = anchor || (kept && kept.anchor);
    focus = focus || (kept && kept.focus);
    kept = !anchor || !focus || selection.isCollapsed ? null : {anchor: anchor, focus: focus};
    if (!kept) placed = null;
  }

  // After the rows are made again: the kept selection, as far as it is in
  // sight.
  function restore() {
    placed = null;
    if (!kept) return;
    var anchor = domPoint(kept.anchor);
    var focus = domPoint(kept.focus);
    if (!anchor || !focus) return;
    var before = function (point) { return point.line < Number(rows.querySelector(".row").dataset.line); };
    if (anchor.out && focus.out && before(kept.anchor) === before(kept.focus)) return;
    placed = {anchor: anchor.out ? anchor : null, focus: focus.out ? focus : null};
    getSelection().setBaseAndExtent(anchor.node, anchor.offset, focus.node, focus.offset);
  }

  document.addEventListener("selectionchange", read);

  view.keepSelection = read;
  view.restoreSelection = restore;
  view.hasSelection = function () {
    read();
    return kept !== null;
  };
  // Another file in the view: nothing of the last one stays selected.
  view.clearSelection = function () {
    kept = null;
    placed = null;
    var selection = getSelection();
    if (selection.rangeCount && rows.contains(selection.anchorNode)) selection.removeAllRanges();
  };
  // Every line of the file.
  view.selectAll = function () {
    if (!view.text || view.text.count === 0) return;
    var last = view.text.count - 1;
    kept = {anchor: {line: 0, offset: view.text.lineStarts[0]}, focus: {line: last, offset: view.text.lineRange(last)[1]}};
    restore();
  };

  view.element.addEventListener("copy", function (event) {
    read();
    if (!kept || !view.text) return;
    var text = selectedText(view.text, kept);
    if (text === null) {
      announce("The selection is too large to copy; download the file instead.");
    } else {
      event.clipboardData.setData("text/plain", text);
    }
    event.preventDefault();
  });
}

// The file's text between two places, lines apart by a line feed; null
// past MOST_COPIED bytes.
function selectedText(output, selection) {
  var a = selection.anchor, b = selection.focus;
  if (b.line < a.line || (b.line === a.line && b.offset < a.offset)) {
    var swap = a;
    a = b;
    b = swap;
  }
  if (b.offset - a.offset > MOST_COPIED) return null;
  var lines = [];
  for (var line = a.line; line <= b.line; ++line) {
    var range = output.lineRange(line);
    var start = line === a.line ? Math.max(range[0], a.offset) : range[0];
    var end = line === b.line ? Math.min(range[1], b.offset) : range[1];
    lines.push(clipboardText(decodeText(output.bytes(start, Math.max(start, end)))));
  }
  return lines.join("\n");
}
