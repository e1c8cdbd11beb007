// One row of a view as HTML: its line's window (the start of a long line,
// or the part around a search match or the caret past it), coloured in the
// source's view, with the match marked (and the search's other matches in
// it), the selection drawn, the caret and the picked name on the cursor's
// row. A row is <div class="row" role="option" data-line data-from
// data-to>, the window [from, to) of the file's bytes; pointer.js reads
// places back from it.
import {LONGEST_SHOWN_LINE, decodeText, lineWindow} from "../output/text.js";
import {renderSegments, sourceSegments} from "./highlight.js";
import {selectedRange} from "./selection.js";

// Where the caret is past a long line's first window, the window holding it
// starts at a multiple of this before it, so that it moves by steps.
const CARET_STEP = 10000;

// view: from makeView; line: a line of view.text.
export function rowHtml(view, line) {
  var text = view.text;
  var shown = windowOf(view, line);
  var segments = view.kind === "source" ? sourceSegments(shown.text, line, view.names) : [];
  var marks = {match: null, selection: null, caret: -1};
  var mark = view.mark;
  if (mark && mark.line === line) marks.match = indexesOf(text, shown, mark.start, mark.end);
  var range = selectedRange(view.selection);
  if (range[0] < range[1] && range[0] <= shown.end && range[1] >= shown.start) {
    marks.selection = indexesOf(text, shown, range[0], range[1]);
  }
  var head = view.selection.head;
  if (head.line === line && head.offset >= shown.start && head.offset <= shown.end) {
    marks.caret = indexesOf(text, shown, head.offset, head.offset)[0];
  }
  var lineEnd = shown.cutAfter ? text.lineRange(line)[1] : shown.end;
  var selectedBreak = range[0] <= lineEnd && range[1] > lineEnd;
  var selected = line === view.cursor ? view.selectedName : -1;
  // The search's other matches in the window, from search/marks.js.
  marks.others = view.marksIn ? view.marksIn(line, shown) : null;
  var body = renderSegments(shown.text, segments, marks, selected, shown);
  var classes = "row" + (line === view.picked ? " picked" : "") + (line === view.cursor ? " cursor" : "") +
                (selectedBreak ? " break-selected" : "");
  return '<div class="' + classes + '" role="option" id="' + view.element.id + "-line-" + line + '" aria-selected="' +
         (line === view.cursor) + '" aria-posinset="' + (line + 1) + '" aria-setsize="' + text.count +
         '" data-line="' + line + '" data-from="' + shown.start + '" data-to="' + shown.end + '"' +
         (shown.text === "" ? ' aria-label="line ' + (line + 1) + ', empty"' : "") +
         '><span class="ln" aria-hidden="true">' + (line + 1) + '</span><span class="tx">' +
         (shown.cutBefore ? '<span class="cut">\u2026 </span>' : "") + body +
         (shown.cutAfter ? '<span class="cut"> \u2026</span>' : "") + "</span></div>";
}

// The line's window: from its start, or around a search match past the
// first window, or around the caret where it is out of that.
function windowOf(view, line) {
  var text = view.text;
  var lineStart = text.lineStarts[line];
  var mark = view.mark;
  var from = mark && mark.line === line && mark.end - lineStart > LONGEST_SHOWN_LINE - 200 ? mark.start - 2000
                                                                                          : lineStart;
  var shown = lineWindow(text, line, Math.max(lineStart, from));
  var head = view.selection.head;
  if (head.line !== line || (head.offset >= shown.start && head.offset <= shown.end)) return shown;
  var past = head.offset - lineStart;
  from = past < LONGEST_SHOWN_LINE - 200 ? lineStart : lineStart + Math.floor((past - CARET_STEP / 2) / CARET_STEP) * CARET_STEP;
  return lineWindow(text, line, from);
}

// The indexes in a window's text of the bytes [start, end) of the file, cut
// to the window.
function indexesOf(text, shown, start, end) {
  var from = Math.max(shown.start, Math.min(shown.end, start));
  var to = Math.max(from, Math.min(shown.end, end));
  var begin = decodeText(text.bytes(shown.start, from)).length;
  return [begin, begin + decodeText(text.bytes(from, to)).length];
}
