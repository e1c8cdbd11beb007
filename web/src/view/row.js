// One row of a view as HTML: its line's window (the start of a long line,
// or the part around a search match or the caret past it), coloured in the
// source's view, with the match marked (and the search's other matches in
// it), the selection drawn, the caret and the picked name on the cursor's
// row. A row is <div class="row" role="option" data-line data-from
// data-to>, [from, to) the file's bytes drawn in it; pointer.js reads
// places back from it.
//
// Of a long window only the columns in sight and a margin around them are
// made into elements: the columns before and after stand as empty boxes
// of their width (<span class="gap">), so the row keeps its whole width
// and a scroll sideways finds the text where it would be. A column is a
// character as drawn (an escape such as \u202E is six, a tab reaches the
// next stop), so where the font draws a character wider than the others
// the part drawn may stand a little apart from where a whole row would put it.
import {LONGEST_SHOWN_LINE, byteLength, decodeText, lineWindow, visible} from "../output/text.js";
import {renderSegments, sourceSegments} from "./highlight.js";
import {selectedRange} from "./selection.js";

// Where the caret is past a long line's first window, the window holding it
// starts at a multiple of this before it, so that it moves by steps.
const CARET_STEP = 10000;
// A window of at most these columns is drawn whole.
export const DRAWN_WHOLE = 1000;
// Columns between two of a long window's checkpoints (the column at every
// STOP_EVERY-th character), from which a column is found in a few steps.
const STOP_EVERY = 128;
const CUT_MARK = 2;  // columns of "… " before a window, " …" after it

// view: from makeView; line: a line of view.text; columns: [first, last)
// of the row's columns that must be drawn, or null for all of them. The
// windows and colours of the lines are kept in view.rowCache (a Map), each
// marked with the drawing that used it last (view.drawing), so that the
// view can let go of the others.
export function rowHtml(view, line, columns) {
  var text = view.text;
  var entry = windowOf(view, line);
  var shown = entry.shown;
  var part = partOf(entry, columns, view.tabSize);
  if (part.from > 0 || part.to < shown.text.length) view.drawnInPart = true;
  var marks = {match: null, selection: null, caret: -1};
  var mark = view.mark;
  if (mark && mark.line === line) marks.match = indexesOf(text, part, mark.start, mark.end);
  var range = selectedRange(view.selection);
  if (range[0] < range[1] && range[0] <= part.end && range[1] >= part.start) {
    marks.selection = indexesOf(text, part, range[0], range[1]);
  }
  var lineEnd = text.lineRange(line)[1];
  var head = view.selection.head;
  var caret = Math.min(head.offset, lineEnd);  // past the file's last line break: at its line's end
  if (head.line === line && caret >= part.start && caret <= part.end) {
    marks.caret = indexesOf(text, part, caret, caret)[0];
  }
  var selectedBreak = range[0] <= lineEnd && range[1] > lineEnd;
  var selected = line === view.cursor ? view.selectedName : -1;
  // The search's other matches in the part drawn, from search/marks.js.
  marks.others = view.marksIn ? view.marksIn(line, part) : null;
  var segments = part.from === 0 && part.to === shown.text.length ? entry.segments
                                                                  : clipped(entry.segments, part.from, part.to, shown.text);
  var body = renderSegments(part.text, segments, marks, selected, part);
  var classes = "row" + (line === view.picked ? " picked" : "") + (line === view.cursor ? " cursor" : "") +
                (selectedBreak ? " break-selected" : "");
  return '<div class="' + classes + '" role="option" id="' + view.element.id + "-line-" + line + '" aria-selected="' +
         (line === view.cursor) + '" aria-posinset="' + (line + 1) + '" aria-setsize="' + text.count +
         '" data-line="' + line + '" data-from="' + part.start + '" data-to="' + part.end + '"' +
         (shown.text === "" ? ' aria-label="line ' + (line + 1) + ', empty"' : "") +
         '><span class="ln" aria-hidden="true">' + (line + 1) + '</span><span class="tx">' +
         (shown.cutBefore && part.from === 0 ? '<span class="cut">\u2026 </span>' : "") + gap(part.before) + body +
         gap(part.after) + (shown.cutAfter && part.to === shown.text.length ? '<span class="cut"> \u2026</span>' : "") +
         "</span></div>";
}

function gap(columns) {
  return columns > 0 ? '<span class="gap" style="width:' + columns + 'ch"></span>' : "";
}

// The line's window, from the cache or made: its start, or the part around
// a search match past the first window, or around the caret where it is
// out of that. {shown (lineWindow's), segments, stops, width}.
function windowOf(view, line) {
  var text = view.text;
  var lineStart = text.lineStarts[line];
  var mark = view.mark;
  var from = mark && mark.line === line && mark.end - lineStart > LONGEST_SHOWN_LINE - 200 ? mark.start - 2000
                                                                                          : lineStart;
  var entry = cachedWindow(view, line, Math.max(lineStart, from));
  var head = view.selection.head;
  if (head.line !== line) return entry;
  var caret = Math.min(head.offset, text.lineRange(line)[1]);
  if (caret >= entry.shown.start && caret <= entry.shown.end) return entry;
  var past = caret - lineStart;
  from = past < LONGEST_SHOWN_LINE - 200 ? lineStart : lineStart + Math.floor((past - CARET_STEP / 2) / CARET_STEP) * CARET_STEP;
  return cachedWindow(view, line, from);
}

function cachedWindow(view, line, from) {
  var key = line + ":" + from;
  var entry = view.rowCache.get(key);
  if (!entry || entry.names !== view.names) {
    var shown = lineWindow(view.text, line, from);
    entry = {shown: shown, names: view.names,
             segments: view.kind === "source" ? sourceSegments(shown.text, line, view.names) : [],
             stops: null, width: -1, used: 0};
    view.rowCache.set(key, entry);
  }
  entry.used = view.drawing;
  return entry;
}

// The part of the window to draw: {text, start, end (its bytes), from, to
// (its indexes in the window's text), before, after (the columns left
// out on either side), cutBefore, cutAfter (for the names it cuts)}.
function partOf(entry, columns, tabSize) {
  var shown = entry.shown;
  var whole = {text: shown.text, start: shown.start, end: shown.end, from: 0, to: shown.text.length, before: 0,
               after: 0, cutBefore: shown.cutBefore, cutAfter: shown.cutAfter};
  if (!columns || shown.text.length <= DRAWN_WHOLE / 6) return whole;
  if (!entry.stops) measureWindow(entry, tabSize);
  if (entry.width <= DRAWN_WHOLE) return whole;
  var from = indexAtColumn(entry, columns[0], tabSize);
  var to = Math.max(from.index, indexAtColumn(entry, columns[1], tabSize).index);
  var start = shown.start + byteLength(shown.text.slice(0, from.index));
  var text = shown.text.slice(from.index, to);
  var end = to === shown.text.length ? shown.end : start + byteLength(text);
  var before = from.index === 0 ? 0 : from.column;
  var after = to === shown.text.length ? 0 : entry.width - columnAt(entry, to, tabSize);
  return {text: text, start: start, end: end, from: from.index, to: to, before: before, after: after,
          cutBefore: shown.cutBefore || from.index > 0, cutAfter: shown.cutAfter || to < shown.text.length};
}

// The columns a character takes as drawn: an escape's characters, a tab
// to the next stop. text[i] is the character's first unit; column, where
// it starts.
function widthAt(text, i, column, tabSize) {
  var unit = text.charCodeAt(i);
  if (unit >= 0x20 && unit < 0x7f) return 1;
  if (unit === 9) return tabSize - column % tabSize;
  if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0 && isHigh(text.charCodeAt(i - 1))) return 0;  // a pair's second half
  var character = isHigh(unit) && i + 1 < text.length ? text.slice(i, i + 2) : text[i];
  var drawn = visible(character);
  return drawn === character ? 1 : drawn.length;
}

function isHigh(unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The window's checkpoints and its width in columns, the cut marks' too.
function measureWindow(entry, tabSize) {
  var text = entry.shown.text;
  var column = entry.shown.cutBefore ? CUT_MARK : 0;
  var stops = [column];
  for (var i = 0; i < text.length; ++i) {
    if (i > 0 && i % STOP_EVERY === 0) stops.push(column);
    column += widthAt(text, i, column, tabSize);
  }
  entry.stops = stops;
  entry.width = column + (entry.shown.cutAfter ? CUT_MARK : 0);
}

function columnAt(entry, index, tabSize) {
  var text = entry.shown.text;
  var stop = Math.floor(index / STOP_EVERY);
  if (stop >= entry.stops.length) stop = entry.stops.length - 1;
  var column = entry.stops[stop];
  for (var i = stop * STOP_EVERY; i < index; ++i) column += widthAt(text, i, column, tabSize);
  return column;
}

// The first character that starts at or past the column, or the one that
// spans it; never the second half of a pair. {index, column}.
function indexAtColumn(entry, wanted, tabSize) {
  var text = entry.shown.text;
  var stops = entry.stops;
  var low = 0, high = stops.length - 1;
  while (low < high) {
    var middle = (low + high + 1) >> 1;
    if (stops[middle] <= wanted) low = middle;
    else high = middle - 1;
  }
  var i = low * STOP_EVERY;
  var column = stops[low];
  while (i < text.length) {
    var width = widthAt(text, i, column, tabSize);
    if (column + width > wanted && width > 0) break;
    column += width;
    ++i;
  }
  return {index: i, column: column};
}

// The segments that reach into [from, to) of the window's text, as
// indexes of that part; a name cut by it keeps the part drawn (name-pick.js
// reads a cut name whole from the file).
function clipped(segments, from, to, text) {
  var out = [];
  for (var i = 0; i < segments.length; ++i) {
    var segment = segments[i];
    if (segment[1] <= from) continue;
    if (segment[0] >= to) break;
    var start = Math.max(segment[0], from), end = Math.min(segment[1], to);
    out.push([start - from, end - from, segment[2], start === segment[0] && end === segment[1] ? segment[3] : text.slice(start, end)]);
  }
  return out;
}

// The indexes in a part's text of the bytes [start, end) of the file, cut
// to the part.
function indexesOf(text, part, start, end) {
  var from = Math.max(part.start, Math.min(part.end, start));
  var to = Math.max(from, Math.min(part.end, end));
  var begin = decodeText(text.bytes(part.start, from)).length;
  return [begin, begin + decodeText(text.bytes(from, to)).length];
}

// The column in the row where the byte at offset of the line is drawn
// (the row's columns as rowHtml counts them), or -1 where the line's
// window holds it not. Used to scroll it into sight before it is drawn.
export function columnOf(view, line, offset) {
  var entry = windowOf(view, line);
  var shown = entry.shown;
  if (offset < shown.start || offset > shown.end) return -1;
  if (!entry.stops) measureWindow(entry, view.tabSize);
  var index = decodeText(view.text.bytes(shown.start, offset)).length;
  return columnAt(entry, index, view.tabSize);
}
