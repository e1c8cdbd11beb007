// What is selected in a view: two places in the file, the anchor where the
// selection began and the head that the keys and the mouse move. A place
// is {line, offset}: offset a byte of the file at a character's start,
// from its line's start to the end of the line's text. Nothing of it lives
// in the rows: they only draw it (row.js), and a copy reads the file's
// bytes between the two places (copy.js), however far apart they are and
// whatever is in sight. The head is the caret, and its line is the view's
// cursor row.
import {codePointAt, decodeText, utf8Length} from "../output/text.js";
import {isWordByte, wordAround} from "./highlight.js";

// A line's first bytes are measured in columns, a character each and a tab
// to the next stop; past them, a byte is a column, so that moving up and
// down a line of megabytes reads no more than these.
const COLUMN_BYTES = 65536;
const PIECE = 65536;  // bytes read at a time when a word is walked

export function lineStartOf(text, line) {
  return {line: line, offset: text.lineStarts[line]};
}

export function lineEndOf(text, line) {
  return {line: line, offset: text.lineRange(line)[1]};
}

// The file's end: past the last line's line break where the file ends with
// one, so that what is selected to it is the whole file, to the last byte.
// The place stays on the last line (no empty line follows it).
export function fileEndOf(text) {
  return {line: text.count - 1, offset: text.size};
}

// [from, to): the selected bytes, in the file's order.
export function selectedRange(selection) {
  var a = selection.anchor.offset, b = selection.head.offset;
  return a <= b ? [a, b] : [b, a];
}

// The selection's first and last line, in the file's order.
export function selectedLines(selection) {
  var a = selection.anchor.line, b = selection.head.line;
  return a <= b ? [a, b] : [b, a];
}

// view: from makeView. reveal(line): brings the line into sight. Gives the
// view select(anchor, head), selectAll(), selectLines(first, last),
// caretAt(place), resetSelection() and moveHead(motion, amount, extend).
export function initSelection(view, reveal, tabSize) {
  var goal = -1;  // the column that moves up and down keep, -1 when none

  view.selectionChanged = null;  // called with the view after each change, and when it is reset

  // Another file, or none: the caret at its start.
  view.resetSelection = function () {
    view.selection = {anchor: {line: 0, offset: 0}, head: {line: 0, offset: 0}};
    goal = -1;
    if (view.selectionChanged) view.selectionChanged(view, true);
  };
  view.resetSelection();

  // The head's line becomes the cursor row, brought into sight (unless
  // stay: the view stays where it is).
  view.select = function (anchor, head, stay) {
    if (view.cursor !== head.line) view.selectedName = -1;
    view.selection = {anchor: anchor, head: head};
    view.cursor = head.line;
    goal = -1;
    if (stay) view.render();
    else reveal(head.line);
    if (view.selectionChanged) view.selectionChanged(view);
  };

  view.isSelectionEmpty = function () {
    return view.selection.anchor.offset === view.selection.head.offset;
  };

  view.caretAt = function (place) {
    view.select(place, place);
  };

  // The whole file, the caret at its end; the view stays, as in an editor.
  view.selectAll = function () {
    if (!view.text || view.text.count === 0) return;
    view.select(lineStartOf(view.text, 0), fileEndOf(view.text), true);
  };

  // Lines first to last, without the last one's line break, the head at
  // the first line's start, in sight.
  view.selectLines = function (first, last) {
    view.select(lineEndOf(view.text, last), lineStartOf(view.text, first));
  };

  // motion: "line" (amount lines down, up when negative), "char", "word",
  // "edge" (the line's start or end), "file" (its start or end). extend:
  // the anchor stays; else the selection becomes the caret at the head.
  view.moveHead = function (motion, amount, extend) {
    var text = view.text;
    var head = view.selection.head;
    var column = goal;
    var next;
    if (motion === "line") {
      if (column < 0) column = columnOf(text, head, tabSize);
      var line = Math.max(0, Math.min(text.count - 1, head.line + amount));
      next = line === head.line ? (amount < 0 ? lineStartOf(text, line) : lineEndOf(text, line))
                                : placeAtColumn(text, line, column, tabSize);
      if (line === head.line) column = -1;
    } else if (motion === "char") {
      next = amount > 0 ? nextCharacter(text, head) : previousCharacter(text, head);
    } else if (motion === "word") {
      next = amount > 0 ? nextWordEnd(text, head) : previousWordStart(text, head);
    } else if (motion === "edge") {
      next = amount > 0 ? lineEndOf(text, head.line) : lineStartOf(text, head.line);
    } else {
      next = amount > 0 ? fileEndOf(text) : lineStartOf(text, 0);
    }
    view.select(extend ? view.selection.anchor : next, next);
    if (motion === "line") goal = column;
  };
}

// The place after the head's character: the next line's start at its end
// (the file's end past the last line's line break).
function nextCharacter(text, place) {
  var end = text.lineRange(place.line)[1];
  if (place.offset >= end) return place.line + 1 < text.count ? lineStartOf(text, place.line + 1) : fileEndOf(text);
  var bytes = text.bytes(place.offset, Math.min(end, place.offset + 4));
  var point = codePointAt(bytes, 0, bytes.length);
  return {line: place.line, offset: place.offset + (point < 0 ? 1 : utf8Length(point))};
}

function previousCharacter(text, place) {
  var start = text.lineStarts[place.line];
  if (place.offset <= start) return place.line > 0 ? lineEndOf(text, place.line - 1) : place;
  var end = text.lineRange(place.line)[1];
  if (place.offset > end) return lineEndOf(text, place.line);  // back over the last line break
  return {line: place.line, offset: characterStart(text, place.offset - 1, start)};
}

// The start of the character that holds the byte at offset: a byte of 0x80
// and above belongs to the valid sequence before it that reaches it, if
// any; else it is a character of its own, as for decodeText.
export function characterStart(text, offset, lineStart) {
  var from = Math.max(lineStart, offset - 3);
  var bytes = text.bytes(from, Math.min(text.size, offset + 4));
  for (var lead = from; lead < offset; ++lead) {
    var point = codePointAt(bytes, lead - from, bytes.length);
    if (point >= 0 && lead + utf8Length(point) > offset) return lead;
  }
  return offset;
}

// Word motions as an editor has them: to the end of the word after the
// head (past what is between), or to the start of the one before; past a
// line's end, to the next line's start, and back.
function nextWordEnd(text, place) {
  var end = text.lineRange(place.line)[1];
  if (place.offset >= end) return nextCharacter(text, place);
  var offset = skipForward(text, place.offset, end, false);
  return {line: place.line, offset: skipForward(text, offset, end, true)};
}

function previousWordStart(text, place) {
  var start = text.lineStarts[place.line];
  if (place.offset <= start) return previousCharacter(text, place);
  var offset = skipBack(text, place.offset, start, false);
  return {line: place.line, offset: skipBack(text, offset, start, true)};
}

// Past the bytes from offset on that are word bytes (words) or are not.
function skipForward(text, offset, end, words) {
  while (offset < end) {
    var bytes = text.bytes(offset, Math.min(end, offset + PIECE));
    var i = 0;
    while (i < bytes.length && isWordByte(bytes[i]) === words) ++i;
    offset += i;
    if (i < bytes.length) break;
  }
  return offset;
}

function skipBack(text, offset, start, words) {
  while (offset > start) {
    var bytes = text.bytes(Math.max(start, offset - PIECE), offset);
    var i = bytes.length;
    while (i > 0 && isWordByte(bytes[i - 1]) === words) --i;
    offset -= bytes.length - i;
    if (i > 0) break;
  }
  return offset;
}

// The word around a place ([start, end) of the file), or the character at
// it where it is no word: what a double click selects.
export function wordAt(text, place) {
  var range = text.lineRange(place.line);
  var word = wordAround(text, place.offset, place.offset, range[0], range[1]);
  if (word[1] > word[0]) return word;
  return [place.offset, nextCharacter(text, place).offset];
}

// The head's column: characters, a tab to the next stop.
function columnOf(text, place, tabSize) {
  var start = text.lineStarts[place.line];
  var offset = Math.min(place.offset, text.lineRange(place.line)[1]);
  var counted = Math.min(offset, start + COLUMN_BYTES);
  var walked = walkColumns(decodeText(text.bytes(start, counted)), Infinity, tabSize);
  return walked.column + (offset - counted);
}

// The place on a line nearest to a column.
function placeAtColumn(text, line, column, tabSize) {
  var range = text.lineRange(line);
  // A column is at least one byte and at most four.
  var read = Math.min(range[1], range[0] + COLUMN_BYTES, range[0] + 4 * column + 4);
  var walked = walkColumns(decodeText(text.bytes(range[0], read)), column, tabSize);
  var offset = range[0] + walked.bytes;
  if (walked.column < column && read < range[1]) offset += column - walked.column;
  offset = Math.min(offset, range[1]);
  // A read cut inside a character may leave the walk inside it.
  if (offset < range[1]) offset = characterStart(text, offset, range[0]);
  return {line: line, offset: offset};
}

// Through a line's characters until the column (the nearer side of a
// character that spans it): {column, bytes} reached.
function walkColumns(chars, most, tabSize) {
  var column = 0, bytes = 0;
  for (var i = 0; i < chars.length; ++i) {
    var unit = chars.charCodeAt(i);
    var pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < chars.length;
    var width = unit === 9 ? tabSize - column % tabSize : 1;
    if (column + width > most) {
      if (most - column > column + width - most) {
        column += width;
        bytes += charBytes(unit, pair);
      }
      break;
    }
    column += width;
    bytes += charBytes(unit, pair);
    if (pair) ++i;
  }
  return {column: column, bytes: bytes};
}

// The bytes of a character of the text model (decodeText's).
function charBytes(unit, pair) {
  if (pair) return 4;
  if (unit < 0x80 || (unit >= 0xDC80 && unit <= 0xDCFF)) return 1;
  return unit < 0x800 ? 2 : 3;
}
