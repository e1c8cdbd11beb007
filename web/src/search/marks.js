// Every match of the search in the rows a view draws, not only the one
// open: view.marksIn(line, shown) gives them to row.js as [begin, end]
// ranges of the row's text. A plain search finds them in the row's own
// window as it is drawn (a few KB, the same matcher as the search); a
// regular expression's come from its worker, a line (or a piece of a long
// line, cut where the search cuts it) at a time, kept once they are back,
// and the view is drawn again then. A row draws its first 100 (overlapping
// and touching matches are one): a screen of rows of thousands of
// matches each would take seconds to lay out.
import {findIn, windowAfter, windowHolding} from "./find.js";
import {sourceView, tableView} from "../view/shown.js";

const MOST_PIECES_KEPT = 4000;  // a regular expression's lines and pieces, with their matches
const MOST_IN_A_ROW = 100;      // marks drawn in one row: a screen of rows dense with matches stays quick to draw

let current = null;  // () -> the search

// search(): the search as it stands.
export function initMarks(search) {
  current = search;
  [sourceView, tableView].forEach(function (view) {
    view.marksIn = function (line, shown) { return marksIn(view, line, shown); };
  });
}

// The views drawn again: a search began or ended. openGone: the match it
// had open is no longer marked either.
export function redrawMarks(openGone) {
  [sourceView, tableView].forEach(function (view) {
    if (openGone) view.mark = null;
    view.render();
  });
}

function marksIn(view, line, shown) {
  var s = current();
  if (!s.engine || shown.end <= shown.start) return null;
  var file = s.fileOf.get(view.text);
  if (file === undefined) return null;
  var pairs = [];
  if (s.engine.async) askedPairs(s, view, file, line, shown, pairs);
  else foundPairs(s, view.text, line, shown, pairs);
  return pairs.length ? indicesOf(shown, pairs) : null;
}

// Adds [start, end) to the marks (pairs): joined to the last where they
// overlap or touch. Gives false once the row has as many as it draws.
function addMark(pairs, start, end) {
  var last = pairs.length - 1;
  if (last > 0 && start <= pairs[last]) pairs[last] = Math.max(pairs[last], end);
  else if (pairs.length < 2 * MOST_IN_A_ROW) pairs.push(start, end);
  else return false;
  return true;
}

// A plain search's matches that reach into the row's window: a match
// holds no line end, so none starts before the line.
function foundPairs(s, text, line, shown, pairs) {
  var from = Math.max(text.lineStarts[line], shown.start - s.needle.reach);
  findIn(text, s.needle, from, shown.end, function (start, end) {
    return end <= shown.start || addMark(pairs, start, end);
  });
}

// A regular expression's matches in the row's window, as far as its worker
// has answered: the line whole where it is no longer than a window of the
// search, else the pieces the search cuts it in that hold the row's window.
function askedPairs(s, view, file, line, shown, pairs) {
  var text = view.text;
  var step = s.engine.step;
  var lineStart = text.lineStarts[line];
  var lineEnd = line + 1 < text.lineStarts.length ? text.lineStarts[line + 1] : text.size;
  var start = lineEnd - lineStart <= step ? lineStart : windowHolding(text, shown.start, step);
  while (start < shown.end) {
    var end = lineEnd - lineStart <= step ? lineEnd : windowAfter(text, start, step);
    var found = pieceMatches(s, view, file, start, end, lineEnd - lineStart <= step) || [];
    for (var i = 0; i < found.length && found[i] < shown.end; i += 2) {
      if (found[i + 1] > shown.start && !addMark(pairs, found[i], found[i + 1])) return;
    }
    start = end;
  }
}

// After Stop nothing more is asked: the pattern may be one that never
// ends on some line, and nothing would show that it runs.
function pieceMatches(s, view, file, start, end, wholeLine) {
  var key = file + ":" + start;
  if (s.pieces.has(key) || s.halted) return s.pieces.get(key) || null;
  if (s.pieces.size >= MOST_PIECES_KEPT) s.pieces.clear();
  s.pieces.set(key, null);
  if (asked === null) {
    asked = [];
    queueMicrotask(askNow);
  }
  asked.push({s: s, view: view, file: file, start: start, end: end, wholeLine: wholeLine});
  return null;
}

let asked = null;  // the pieces a drawing of rows asked for, to send when it is done

// The pieces asked for, sent to the worker: whole lines of one view that
// follow each other (the rows in sight) in one message of at most a
// window, so that their matches come back together and the view is drawn
// once; a piece of a long line alone, as the search cuts it.
function askNow() {
  var pieces = asked;
  asked = null;
  for (var i = 0; i < pieces.length;) {
    var first = pieces[i];
    var j = i + 1;
    while (first.wholeLine && j < pieces.length && pieces[j].wholeLine && pieces[j].view === first.view &&
           pieces[j].s === first.s && pieces[j].start === pieces[j - 1].end &&
           pieces[j].end - first.start <= first.s.engine.step) ++j;
    send(pieces.slice(i, j));
    i = j;
  }
}

function send(pieces) {
  var first = pieces[0];
  var s = first.s;
  var text = first.view.text;
  s.engine.find(text, first.start, pieces[pieces.length - 1].end, function (pairs) {
    if (s !== current() || !pairs) return;
    var at = 0;
    pieces.forEach(function (piece) {
      var from = at;
      while (at < pairs.length && pairs[at] < piece.end) at += 2;
      s.pieces.set(piece.file + ":" + piece.start, pairs.slice(from, at));
    });
    if (pairs.length && first.view.text === text) first.view.render();
  });
}

// Byte pairs of the file as [begin, end] ranges of the window's text, in
// one pass over it: a character stands for as many bytes as the text model
// gives it (a stray byte, one).
function indicesOf(shown, pairs) {
  var text = shown.text;
  var index = 0;
  var at = shown.start;
  function indexAt(offset) {
    while (index < text.length && at < offset) {
      var unit = text.charCodeAt(index);
      if (unit < 0x80) at += 1;
      else if (unit < 0x800) at += 2;
      else if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < text.length) {
        at += 4;
        ++index;
      } else if (unit >= 0xDC80 && unit <= 0xDCFF) at += 1;
      else at += 3;
      ++index;
    }
    return index;
  }
  var ranges = [];
  for (var i = 0; i < pairs.length; i += 2) {
    var begin = indexAt(Math.max(pairs[i], shown.start));
    ranges.push([begin, indexAt(Math.min(pairs[i + 1], shown.end))]);
  }
  return ranges;
}
