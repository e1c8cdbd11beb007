// One row of a view as HTML: its line's window (the start of a long line,
// or the part around a search match past it), coloured in the source's
// view, with the match marked (and the search's other matches in it) and
// the picked name on the cursor's row. A
// row is <div class="row" role="option" data-line data-from data-to>, the
// window [from, to) of the file's bytes; selection.js reads it back.
import {LONGEST_SHOWN_LINE, decodeText, lineWindow} from "../output/text.js";
import {renderSegments, sourceSegments} from "./highlight.js";

// view: from makeView; line: a line of view.text.
export function rowHtml(view, line) {
  // A match past the first window of a long line: the window around it.
  var lineStart = view.text.lineStarts[line];
  var marked = view.mark && view.mark.line === line;
  var from = marked && view.mark.end - lineStart > LONGEST_SHOWN_LINE - 200 ? view.mark.start - 2000 : lineStart;
  var shown = lineWindow(view.text, line, Math.max(lineStart, from));
  var segments = view.kind === "source" ? sourceSegments(shown.text, line, view.names) : [];
  var mark = null;
  if (marked) {
    var begin = indexAt(view.text, shown, view.mark.start);
    mark = [begin, begin + decodeText(view.text.bytes(Math.max(shown.start, view.mark.start),
                                                      Math.min(shown.end, view.mark.end))).length];
  }
  var selected = line === view.cursor ? view.selectedName : -1;
  // The search's other matches in the window, from search/marks.js.
  var others = view.marksIn ? view.marksIn(line, shown) : null;
  var body = renderSegments(shown.text, segments, mark, selected, shown, others);
  var classes = "row" + (line === view.picked ? " picked" : "") + (line === view.cursor ? " cursor" : "");
  return '<div class="' + classes + '" role="option" id="' + view.element.id + "-line-" + line + '" aria-selected="' +
         (line === view.cursor) + '" aria-posinset="' + (line + 1) + '" aria-setsize="' + view.text.count +
         '" data-line="' + line + '" data-from="' + shown.start + '" data-to="' + shown.end + '"' +
         (shown.text === "" ? ' aria-label="line ' + (line + 1) + ', empty"' : "") +
         '><span class="ln" aria-hidden="true">' + (line + 1) + '</span><span class="tx">' +
         (shown.cutBefore ? '<span class="cut">\u2026 </span>' : "") + body +
         (shown.cutAfter ? '<span class="cut"> \u2026</span>' : "") + "</span></div>";
}

// The index in a window's text of the byte at offset.
function indexAt(text, shown, offset) {
  return decodeText(text.bytes(shown.start, Math.min(shown.end, Math.max(shown.start, offset)))).length;
}
