// Finding a query in an output, piece by piece and a window at a time:
// what the search and the marks in the views share.
//
// The tool writes bytes, mostly UTF-8. Text that is canonically equal is
// equal: the query and the text are compared in Unicode's decomposed form
// (NFD), a cluster at a time (a character and the combining marks after
// it), so `é` typed as U+00E9 finds `e` followed by U+0301, and the other
// way round. A match is whole clusters, and maps back to the very bytes it
// covers: `©` (C2 A9) is never found inside `é` (C3 A9), nor `e` in `é`
// however it is written. A byte that is no part of valid UTF-8 is a
// character of its own. Each byte is read once (Knuth-Morris-Pratt over
// the decomposed code points), leaping with indexOf to where a match may
// start while nothing is matched, so a long query that nearly matches
// over and over costs no more than a short one.
import {codePointAt, utf8Length} from "../output/text.js";

const RAW = 0xDC00;      // + a stray byte: the character the text model gives it
const FIRST_MARK = 0x300;  // no code point below combines with the one before it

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

function single(text) {
  return text.length > 0 && text.length === (text.codePointAt(0) > 0xFFFF ? 2 : 1);
}

// Without Match case a code point is compared by its key: its upper case's
// lower case, where each is one code point, else its lower case, so that
// `É`, `é`, `ſ` and `s`, `ς` and `σ` go together as a regular
// expression's `i` flag has them; the dotless `ı` stays apart from `i`, as
// it does there.
function foldKey(point) {
  if (point === 0x131 || (point >= RAW && point < RAW + 0x100)) return point;
  var character = String.fromCodePoint(point);
  var upper = character.toUpperCase();
  var lower = single(upper) ? upper.toLowerCase() : "";
  if (single(lower)) return lower.codePointAt(0);
  lower = character.toLowerCase();
  return single(lower) ? lower.codePointAt(0) : point;
}

const ASCII_FOLDED = Int32Array.from({length: 128}, function (_, byte) { return foldKey(byte); });

// Whether a code point (in decomposed form) combines with what goes
// before it (its combining class is not 0): the browser's normalization
// puts it before U+0334 (class 1) when its class is above 1, and before
// U+0301 (class 230) when its class is from 1 to 229.
function isNonStarter(point) {
  if (point < FIRST_MARK) return false;
  var character = String.fromCodePoint(point);
  return (character + "\u0334").normalize("NFD").charCodeAt(0) === 0x334 ||
         ("\u0301" + character).normalize("NFD").startsWith(character);
}

// A code point of the text, from 0x80 on: its decomposed form's code points
// (exact, and each by its key), whether it starts a cluster, and whether
// it may compose with the code point before it. Worked out once per code
// point met, by the browser's own normalization; for the first plane the
// answers a search asks most are kept in arrays as well.
const pointInfo = new Map();
const KNOWN = 1, STARTER = 2, SECOND = 4;
const planeFlags = new Uint8Array(0x10000);
const planeFirst = new Int32Array(0x10000);
const planeFirstFolded = new Int32Array(0x10000);

function infoOf(point) {
  var info = pointInfo.get(point);
  if (info) return info;
  var raw = point >= RAW && point < RAW + 0x100;
  var points = raw ? [point]
    : Array.from(String.fromCodePoint(point).normalize("NFD"), function (c) { return c.codePointAt(0); });
  info = {exact: Int32Array.from(points), folded: Int32Array.from(points, foldKey), starter: !isNonStarter(points[0]),
          second: !raw && mayComposeAfter(point)};
  pointInfo.set(point, info);
  if (point < 0x10000) {
    planeFlags[point] = KNOWN | (info.starter ? STARTER : 0) | (info.second ? SECOND : 0);
    planeFirst[point] = info.exact[0];
    planeFirstFolded[point] = info.folded[0];
  }
  return info;
}

function flagsOf(point) {
  if (point < 0x10000) return planeFlags[point] || (infoOf(point), planeFlags[point]);
  var info = infoOf(point);
  return KNOWN | (info.starter ? STARTER : 0) | (info.second ? SECOND : 0);
}

// The first key of a code point's decomposed form.
function firstKeyOf(point, fold) {
  if (point < 0x10000) {
    if (!planeFlags[point]) infoOf(point);
    return fold ? planeFirstFolded[point] : planeFirst[point];
  }
  var info = infoOf(point);
  return fold ? info.folded[0] : info.exact[0];
}

// What composes with the code point before it is a combining mark, a
// vowel sign (a mark too, though it combines with nothing in the
// decomposed form: Indic two-part vowels) or a Hangul vowel or final jamo.
function mayComposeAfter(point) {
  return (point >= 0x1161 && point <= 0x11C2) || /\p{M}/u.test(String.fromCodePoint(point));
}

// Whether two code points side by side compose into another (a Hangul
// syllable and a final jamo, two halves of an Indic vowel): then no match
// may end or start between them.
const composing = new Map();
function composes(before, after) {
  if (before < FIRST_MARK || after < FIRST_MARK || !(flagsOf(after) & SECOND)) return false;
  var pair = before * 0x110000 + after;
  var known = composing.get(pair);
  if (known !== undefined) return known;
  var a = String.fromCodePoint(before), b = String.fromCodePoint(after);
  known = (a + b).normalize("NFC") !== a.normalize("NFC") + b.normalize("NFC");
  composing.set(pair, known);
  return known;
}

// Knuth-Morris-Pratt's table for a sequence: for each place, how much of
// the sequence's start its part up to there ends with (its start itself
// aside), which is where a match goes on after a mismatch.
export function failureTable(sequence) {
  var fail = new Int32Array(sequence.length);
  for (var i = 1, k = 0; i < sequence.length; ++i) {
    while (k > 0 && sequence[i] !== sequence[k]) k = fail[k - 1];
    if (sequence[i] === sequence[k]) ++k;
    fail[i] = k;
  }
  return fail;
}

// A needle: the query's decomposed code points (by key without Match
// case), the failure table that lets each byte of the text be read once,
// and the ASCII bytes a match may start with. word: a match may not touch
// a letter, digit, mark or `_` on either side. reach: how far past its
// start a match and the code point after it can go (a code point of the
// text gives at least one of the decomposed form, in at most 4 bytes).
export function makeNeedle(query, fold, word) {
  var keys = Int32Array.from(Array.from(query.normalize("NFD"), function (c) {
    var point = c.codePointAt(0);
    return fold ? foldKey(point) : point;
  }));
  var n = keys.length;
  var fail = failureTable(keys);
  var asciiFirsts = [];
  for (var byte = 0; byte < 0x80; ++byte) {
    if ((fold ? ASCII_FOLDED[byte] : byte) === keys[0]) asciiFirsts.push(byte);
  }
  return {keys: keys, fail: fail, starts: new Float64Array(n), fold: fold, word: word, asciiFirsts: asciiFirsts,
          asciiFirst: Uint8Array.from({length: 128}, function (_, byte) { return asciiFirsts.indexOf(byte) >= 0; }),
          markSecond: n > 1 && isNonStarter(keys[1]), reach: 4 * n + 4,
          // per block of 64 code points of the first plane: 0 not known yet, 1 none starts a match, 2 one may
          // (none for a query that starts with a stray byte, which the blocks can't tell)
          blocks: keys[0] >= RAW && keys[0] < RAW + 0x100 ? null : new Int8Array(1024)};
}

// The cluster read last (readCluster): its keys, how many, and whether it
// starts with a starter (a match may start there).
const cluster = {keys: [], count: 0, head: true, tooLong: false};

// Reads the cluster at bytes[i]: its code point and the combining ones
// after it. Gives its end, or -1 where it may go on past the bytes (they
// stop short of the text's end). A cluster of more code points than the
// needle has keys can be in no match: it is passed over, unread.
function readCluster(bytes, i, length, whole, needle) {
  var byte = bytes[i];
  if (byte < 0x80 && (i + 1 < length ? bytes[i + 1] < 0x80 : whole)) {
    cluster.keys[0] = needle.fold ? ASCII_FOLDED[byte] : byte;
    cluster.count = 1;
    cluster.head = true;
    cluster.tooLong = false;
    return i + 1;
  }
  var read = pointAt(bytes, i, length, whole);
  if (read === null) return -1;
  var first = read.point;
  var j = i + read.length;
  var points = 1;
  var most = needle.keys.length;
  var characters = null;
  for (;;) {
    if (j >= length) {
      if (!whole) return -1;
      break;
    }
    var next = pointAt(bytes, j, length, whole);
    if (next === null) return -1;
    if (next.point < FIRST_MARK || (flagsOf(next.point) & STARTER)) break;
    if (++points <= most) {
      if (characters === null) characters = String.fromCodePoint(first);
      characters += String.fromCodePoint(next.point);
    }
    j += next.length;
  }
  cluster.tooLong = points > most;
  var info = first < 0x80 ? null : infoOf(first);
  cluster.head = info === null || info.starter;
  if (cluster.tooLong) return j;
  if (characters === null) {
    var keys = info === null ? [needle.fold ? ASCII_FOLDED[first] : first]
                             : needle.fold ? info.folded : info.exact;
    for (var k = 0; k < keys.length; ++k) cluster.keys[k] = keys[k];
    cluster.count = keys.length;
    return j;
  }
  var count = 0;
  for (var c of characters.normalize("NFD")) {
    var point = c.codePointAt(0);
    cluster.keys[count++] = needle.fold ? (point < 0x80 ? ASCII_FOLDED[point] : foldKey(point)) : point;
  }
  cluster.count = count;
  return j;
}

// The code point at bytes[i] and its length in bytes (a stray byte: RAW
// plus the byte, one byte), or null where its bytes may go on past the end.
const scratchPoint = {point: 0, length: 0};
function pointAt(bytes, i, length, whole) {
  var lead = bytes[i];
  var need = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 :
             lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
  if (i + need > length && !whole) return null;
  var point = need === 1 ? lead : codePointAt(bytes, i, length);
  scratchPoint.point = point < 0 || (need === 1 && lead >= 0x80) ? RAW + lead : point;
  scratchPoint.length = point < 0 || (need === 1 && lead >= 0x80) ? 1 : need;
  return scratchPoint;
}

// Where a match may start, from bytes[i] on: an ASCII byte whose key is
// the needle's first, found by indexOf, or a character from 0x80 on whose
// decomposed form starts with it (é for e, the Kelvin sign for K), found
// by a look at each. Gives the index, or `length` for none; keeps what it
// found in `scan` for the next call.
function nextStart(scan, bytes, i, length, needle) {
  var best = length;
  var firsts = needle.asciiFirsts;
  // When the query's second key is a mark, an ASCII character starts a
  // match only with a mark after it: such places are found from the
  // bytes over 0x7F (nextHighStart).
  for (var f = 0; f < firsts.length && !needle.markSecond; ++f) {
    if (scan.next[f] < i) {
      var at = bytes.indexOf(firsts[f], i);
      scan.next[f] = at < 0 ? length : at;
      scan.work += 32 + ((scan.next[f] - i) >> 5);
    }
    if (scan.next[f] < best) best = scan.next[f];
  }
  if (scan.high < i) scan.high = nextHighStart(scan, bytes, i, length, needle);
  return Math.min(best, scan.high);
}

function nextHighStart(scan, bytes, i, length, needle) {
  var first = needle.keys[0];
  var at = i;
  while (at < length) {
    if (bytes[at] < 0x80) at = nextHighByte(scan, bytes, at, length);
    if (at >= length) break;
    if (needle.markSecond && at > i && bytes[at - 1] < 0x80 && needle.asciiFirst[bytes[at - 1]]) {
      --at;
      break;
    }
    // Two and three bytes that start no match, passed over by their
    // block of 64 code points.
    var lead = bytes[at];
    if (needle.blocks !== null && at + 1 < length && (bytes[at + 1] & 0xC0) === 0x80) {
      if (lead >= 0xC2 && lead <= 0xDF && !mayStartIn(scan, needle, lead & 0x1F)) {
        at += 2;
        continue;
      }
      if (lead >= 0xE0 && lead <= 0xEF && at + 2 < length && (bytes[at + 2] & 0xC0) === 0x80 &&
          !mayStartIn(scan, needle, (lead & 0x0F) << 6 | bytes[at + 1] & 0x3F)) {
        at += 3;
        continue;
      }
    }
    var read = pointAt(bytes, at, length, true);
    var point = read.point;
    var step = read.length;
    scan.work += step;
    if (firstKeyOf(point, needle.fold) === first && (flagsOf(point) & STARTER)) break;
    at += step;
  }
  scan.work += (at - i) >> 3;
  return at;
}

// Whether a code point of the block (the first plane's code points
// from block << 6 on, 64 of them) may start a match: learnt once per
// needle and block.
function mayStartIn(scan, needle, block) {
  var known = needle.blocks[block];
  if (known === 0) {
    known = 1;
    for (var point = block << 6; point < (block + 1) << 6; ++point) {
      if ((point < 0xD800 || point > 0xDFFF) && firstKeyOf(point, needle.fold) === needle.keys[0] &&
          (flagsOf(point) & STARTER)) known = 2;
    }
    needle.blocks[block] = known;
    scan.work += 64 * 16;
  }
  return known === 2;
}

// The first byte from 0x80 on at or after bytes[i], or `length`: four
// bytes at a time where they are aligned.
function nextHighByte(scan, bytes, i, length) {
  if (scan.words === null) {
    scan.wordsFrom = (4 - (bytes.byteOffset & 3)) & 3;
    var count = Math.max(0, (length - scan.wordsFrom) >> 2);
    scan.words = count ? new Uint32Array(bytes.buffer, bytes.byteOffset + scan.wordsFrom, count) : new Uint32Array(0);
  }
  var words = scan.words;
  var base = scan.wordsFrom;
  var wordsEnd = base + 4 * words.length;
  var at = i;
  // A few bytes one by one first: in text with characters over 0x7F here
  // and there, the next is often near.
  for (var near = Math.min(length, i + 8); at < near; ++at) {
    if (bytes[at] >= 0x80) return at;
  }
  while (at < length && (at < base || at >= wordsEnd || ((at - base) & 3) !== 0)) {
    if (bytes[at] >= 0x80) return at;
    ++at;
  }
  var w = (at - base) >> 2;
  while (w < words.length && (words[w] & 0x80808080) === 0) ++w;
  for (at = Math.max(at, base + 4 * w); at < length; ++at) {
    if (bytes[at] >= 0x80) return at;
  }
  return length;
}

// Whether the code point at the text's byte `offset` composes with what
// is before it (NFC makes one of them): no match starts or ends between
// them. Hangul jamo compose three in a row: the vowel and the final after
// a leading consonant.
function composesAt(text, offset) {
  if (offset <= 0 || offset >= text.size) return false;
  var from = Math.max(0, offset - 8);
  var around = text.bytes(from, Math.min(text.size, offset + 4));
  var at = offset - from;
  var after = codePointAt(around, at, around.length);
  if (after < FIRST_MARK) return false;
  var before = codePointBefore(around, at, 0);
  if (before < 0) return false;
  if (composes(before, after)) return true;
  if (after < 0x11A8 || after > 0x11C2 || before < 0x1161 || before > 0x1175) return false;
  var lead = codePointBefore(around, at - 3, 0);
  return lead >= 0x1100 && lead <= 0x1112;
}

function isWholeWord(text, start, end) {
  var before = text.bytes(Math.max(0, start - 4), start);
  if (isWordPoint(codePointBefore(before, before.length, 0))) return false;
  if (end >= text.size) return true;
  var after = text.bytes(end, Math.min(text.size, end + 4));
  return !isWordPoint(codePointAt(after, 0, after.length));
}

// Calls found(start, end) for each match of the needle that starts in
// [from, to) of the text, in order, until it returns false, and gives the
// work it took: bytes
// read one by one, and a share for those leapt over. Every place counts:
// `aa` is found twice in `aaa`, so that where a search starts changes
// nothing of what it finds.
export function findIn(text, needle, from, to, found) {
  var keys = needle.keys, fail = needle.fail, starts = needle.starts, n = keys.length;
  var fold = needle.fold;
  var last = Math.min(text.size, to + needle.reach);
  var bytes = text.bytes(from, last);
  var length = bytes.length;
  var whole = last === text.size;
  var limit = to - from;
  var scan = {next: needle.asciiFirsts.map(function () { return -1; }), high: -1, work: 0, words: null, wordsFrom: 0};
  var matched = 0;  // keys matched
  var fed = 0;      // where the next key's start goes in `starts`, a ring of the last n
  var work = 0;
  var stopped = false;

  // The n keys up to this one match: the key n back started the match (a
  // cluster's start), and this one ends a cluster.
  function ended(end) {
    var start = starts[fed];
    if (start >= 0 && start < limit &&
        (bytes[start] < 0x80 || (start > 0 && bytes[start - 1] < 0x80) || !composesAt(text, from + start)) &&
        ((end < length && bytes[end] < 0x80) || !composesAt(text, from + end)) &&
        (!needle.word || isWholeWord(text, from + start, from + end))) {
      work += 16;
      if (found(from + start, from + end) === false) stopped = true;
    }
    matched = fail[n - 1];
  }

  var i = 0;
  while (i < length && !stopped) {
    if (matched === 0) {
      if (i >= limit) break;
      i = nextStart(scan, bytes, i, length, needle);
      if (i >= limit) break;
    }
    var byte = bytes[i];
    var key = 0;
    if (byte < 0x80 && (i + 1 < length ? bytes[i + 1] < 0x80 : whole)) {
      // An ASCII character with no mark after it: one key.
      key = fold ? ASCII_FOLDED[byte] : byte;
      while (matched > 0 && keys[matched] !== key) matched = fail[matched - 1];
      if (keys[matched] === key) ++matched;
      starts[fed] = i;
      fed = fed + 1 === n ? 0 : fed + 1;
      ++i;
      ++work;
      if (matched === n) ended(i);
      continue;
    }
    var end = readCluster(bytes, i, length, whole, needle);
    if (end < 0) break;
    work += end - i;
    if (cluster.tooLong) {
      matched = 0;
      i = end;
      continue;
    }
    for (var k = 0; k < cluster.count; ++k) {
      key = cluster.keys[k];
      while (matched > 0 && keys[matched] !== key) matched = fail[matched - 1];
      if (keys[matched] === key) ++matched;
      starts[fed] = k === 0 && cluster.head ? i : -1;
      fed = fed + 1 === n ? 0 : fed + 1;
      if (matched === n) {
        if (k === cluster.count - 1) ended(end);
        else matched = fail[n - 1];
      }
    }
    i = end;
  }
  return work + scan.work;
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
