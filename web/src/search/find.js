// Finding a query in an output, piece by piece and a window at a time:
// what the search and the count of a name's uses share.
//
// The tool writes bytes, mostly UTF-8. A query is sought as the UTF-8 of
// its characters, so that a match starts and ends where characters do: `©`
// (C2 A9) is never found inside `é` (C3 A9). A byte that is no part of a
// valid UTF-8 sequence counts as a character of its own.
import {codePointAt, utf8Length} from "../output/text.js";

// Letters, digits, marks and connectors such as `_`: what a whole word
// may not touch. An invalid byte is none of them.
function isWordPoint(point) {
  if (point < 0) return false;
  if (point < 0x80) return (point >= 48 && point <= 57) || (point >= 65 && point <= 90) ||
                           (point >= 97 && point <= 122) || point === 95;
  return /[\p{L}\p{N}\p{M}\p{Pc}]/u.test(String.fromCodePoint(point));
}

// The code point that ends just before bytes[i] (bytes from `begin`), or -1.
function codePointBefore(bytes, i, begin) {
  for (var back = 1; back <= 4 && i - back >= begin; ++back) {
    if ((bytes[i - back] & 0xC0) === 0x80) continue;
    var point = codePointAt(bytes, i - back, i);
    return point >= 0 && utf8Length(point) === back ? point : -1;
  }
  return -1;
}

// The start of the character that holds byte `offset` of the text: back
// over at most three continuation bytes.
export function characterStart(text, offset) {
  var from = Math.max(0, offset - 3);
  var bytes = text.bytes(from, Math.min(text.size, offset + 1));
  var at = offset - from;
  while (at > 0 && offset - from - at < 3 && (bytes[at] & 0xC0) === 0x80) --at;
  return at === 0 && (bytes[0] & 0xC0) === 0x80 ? offset : from + at;
}

const encoder = new TextEncoder();

// A needle: for each character of the query, the UTF-8 of each form it may
// take. Without Match case a character may take its lower and its upper
// case, where each is one character (`ß` upper-cased is `SS`, which is
// not sought), so `é` finds `É` and `e` finds `E`, and nothing else.
// word: a match may not touch a letter, digit or `_` on either side.
export function makeNeedle(query, fold, word) {
  var units = Array.from(query, function (character) {
    var forms = fold ? [character, character.toLowerCase(), character.toUpperCase()] : [character];
    var kept = forms.filter(function (form, index) {
      return Array.from(form).length === 1 && forms.indexOf(form) === index;
    });
    return kept.map(function (form) { return encoder.encode(form); });
  });
  return needleOf(units, word);
}

function needleOf(units, word) {
  var firsts = [];
  units[0].forEach(function (form) { if (firsts.indexOf(form[0]) < 0) firsts.push(form[0]); });
  var longest = units.reduce(function (sum, forms) {
    return sum + Math.max.apply(null, forms.map(function (form) { return form.length; }));
  }, 0);
  return {units: units, firsts: firsts, longest: longest, word: word};
}

// The length of the match at bytes[i] (bytes before `end`), or 0. The
// forms of one character are whole UTF-8 sequences, so at most one of them
// can start a place.
function matchLength(bytes, i, end, units) {
  var at = i;
  for (var u = 0; u < units.length; ++u) {
    var forms = units[u];
    var taken = 0;
    for (var f = 0; f < forms.length && taken === 0; ++f) {
      var form = forms[f];
      if (at + form.length > end) continue;
      var k = 0;
      while (k < form.length && bytes[at + k] === form[k]) ++k;
      if (k === form.length) taken = k;
    }
    if (taken === 0) return 0;
    at += taken;
  }
  return at - i;
}

function isWholeWord(text, start, end) {
  var before = text.bytes(Math.max(0, start - 4), start);
  if (isWordPoint(codePointBefore(before, before.length, 0))) return false;
  if (end >= text.size) return true;
  var after = text.bytes(end, Math.min(text.size, end + 4));
  return !isWordPoint(codePointAt(after, 0, after.length));
}

// Calls found(start, end) for each match of the needle that starts in
// [from, to) of the text, in order; found returns false to stop, and so
// does findIn then. Every place counts: `aa` is found twice in `aaa`, so
// that where a search starts changes nothing of what it finds.
export function findIn(text, needle, from, to, found) {
  var firsts = needle.firsts;
  var next = new Array(firsts.length);
  for (var c = text.chunkAt(from); c < text.chunks.length && text.chunkStarts[c] < to; ++c) {
    var chunk = text.chunks[c];
    var base = text.chunkStarts[c];
    var low = Math.max(0, from - base);
    // indexOf bounded to the window: a rare byte is not sought to the end
    // of a 16 MiB piece for every window.
    var part = chunk.subarray(low, Math.min(chunk.length, to - base));
    for (var f = 0; f < firsts.length; ++f) next[f] = part.indexOf(firsts[f]);
    for (;;) {
      var which = -1;
      for (f = 0; f < firsts.length; ++f) {
        if (next[f] >= 0 && (which < 0 || next[f] < next[which])) which = f;
      }
      if (which < 0) break;
      var at = next[which];
      var start = base + low + at;
      var length = low + at + needle.longest <= chunk.length
        ? matchLength(chunk, low + at, chunk.length, needle.units)
        : matchLength(text.bytes(start, Math.min(text.size, start + needle.longest)), 0,
                      Math.min(text.size - start, needle.longest), needle.units);
      if (length && (!needle.word || isWholeWord(text, start, start + length)) &&
          found(start, start + length) === false) return false;
      next[which] = part.indexOf(firsts[which], at + 1);
    }
  }
  return true;
}

// Windows: a search goes through an output a window of about `step` bytes
// at a time, so that its work comes in bounded slices. A window ends at
// the start of a line, or, inside a line longer than a step, at one of the
// line's own cuts (every `step` bytes from the line's start, moved back to
// a character's start). The cuts are the same whichever way a search goes
// and wherever it starts, so a regular expression sees the same lines (and
// pieces of lines) each time.

function lineEnd(text, line) {
  return line + 1 < text.lineStarts.length ? text.lineStarts[line + 1] : text.size;
}

// Cut k of the line that starts at lineStart (cut 0: the line's start).
function cut(text, lineStart, k, step) {
  var at = lineStart + k * step;
  return k === 0 ? lineStart : at >= text.size ? text.size : characterStart(text, at);
}

function cutAtOrBefore(text, lineStart, offset, step) {
  var k = Math.floor((offset - lineStart) / step);
  return cut(text, lineStart, k + 1, step) <= offset ? k + 1 : k;
}

// The start of the window that holds byte `offset`.
export function windowHolding(text, offset, step) {
  var lineStart = text.lineStarts[text.lineOf(offset)];
  return cut(text, lineStart, cutAtOrBefore(text, lineStart, offset, step), step);
}

// The end of the window that starts at `start` (a window's start).
export function windowAfter(text, start, step) {
  var line = text.lineOf(start);
  var lineStart = text.lineStarts[line];
  var end = lineEnd(text, line);
  var next = cut(text, lineStart, cutAtOrBefore(text, lineStart, start, step) + 1, step);
  if (next < end) return next;
  if (start + step >= text.size) return text.size;
  return Math.max(end, text.lineStarts[text.lineOf(start + step)]);
}

// The start of the window that ends at `end` (a window's end, or the
// text's size).
export function windowBefore(text, end, step) {
  var line = text.lineOf(end - 1);
  var lineStart = text.lineStarts[line];
  var k = cutAtOrBefore(text, lineStart, end - 1, step);
  if (k > 0) return cut(text, lineStart, k, step);
  // Whole lines, as many as end within a step before `end`.
  var near = end - step;
  if (near <= 0) return 0;
  return near > lineStart ? lineStart : firstLineFrom(text, near);
}

// The first line start at or after `offset`.
function firstLineFrom(text, offset) {
  var line = text.lineOf(offset);
  return text.lineStarts[line] === offset ? offset : lineEnd(text, line);
}
