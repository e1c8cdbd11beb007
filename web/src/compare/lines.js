// The lines of two outputs as numbers: equal lines, equal numbers, and
// different lines, different numbers. A line is its bytes with its line
// break (so that a last line without one differs from the same line with
// one, as for diff). Each line is hashed, and a line whose hash was seen
// is compared byte for byte with the first line of that hash, so two lines
// share a number only when they are equal.
// texts: from output.js's makeText.

const PIECE = 65536;  // a line longer than this is read a piece at a time, the slice able to end between

// Gives {ids: [Int32Array, Int32Array], distinct}: the number of each line
// of each text, numbers from 0 to distinct - 1.
export function* lineIds(job, texts) {
  var seen = new Map();       // hash -> the first number of that hash
  var nextSame = [];          // number -> the next number of the same hash, or -1
  var firstText = [], firstLine = [];  // number -> the line it was first given to
  var ids = [];
  for (var t = 0; t < texts.length; ++t) {
    var text = texts[t];
    var numbers = new Int32Array(text.count);
    for (var line = 0; line < text.count; ++line) {
      var start = text.lineStarts[line];
      var end = line + 1 < text.lineStarts.length ? text.lineStarts[line + 1] : text.size;
      var hash = end - start <= PIECE ? hashOf(text.bytes(start, end), 0x811C9DC5) : yield* hashLong(job, text, start, end);
      job.work += 16 + (end - start);
      var id = seen.get(hash);
      if (id === undefined) id = -1;
      var last = -1;
      while (id >= 0) {
        var other = texts[firstText[id]];
        var otherLine = firstLine[id];
        if (end - start <= PIECE ? sameShortLines(job, other, otherLine, text, line)
                                 : yield* sameLines(job, other, otherLine, text, line)) break;
        last = id;
        id = nextSame[id];
      }
      if (id < 0) {
        id = firstText.length;
        firstText.push(t);
        firstLine.push(line);
        nextSame.push(-1);
        if (last >= 0) nextSame[last] = id;
        else seen.set(hash, id);
      }
      numbers[line] = id;
      if (job.work >= job.until) yield;
    }
    ids.push(numbers);
  }
  return {ids: ids, distinct: firstText.length};
}

// FNV-1a over the bytes, from the hash so far.
function hashOf(bytes, hash) {
  for (var i = 0; i < bytes.length; ++i) hash = Math.imul(hash ^ bytes[i], 16777619);
  return hash;
}

function* hashLong(job, text, start, end) {
  var hash = 0x811C9DC5;
  for (var at = start; at < end; at += PIECE) {
    hash = hashOf(text.bytes(at, Math.min(end, at + PIECE)), hash);
    job.work += PIECE;
    if (job.work >= job.until) yield;
  }
  return hash;
}

function lineBounds(text, line) {
  var end = line + 1 < text.lineStarts.length ? text.lineStarts[line + 1] : text.size;
  return [text.lineStarts[line], end];
}

// Whether line a of text A and line b of text B hold the same bytes: for
// lines of at most PIECE bytes, and for longer ones a piece at a time.
function sameShortLines(job, textA, a, textB, b) {
  var rangeA = lineBounds(textA, a), rangeB = lineBounds(textB, b);
  var length = rangeA[1] - rangeA[0];
  if (length !== rangeB[1] - rangeB[0]) return false;
  var x = textA.bytes(rangeA[0], rangeA[1]), y = textB.bytes(rangeB[0], rangeB[1]);
  job.work += 2 * length;
  for (var i = 0; i < length; ++i) if (x[i] !== y[i]) return false;
  return true;
}

function* sameLines(job, textA, a, textB, b) {
  var rangeA = lineBounds(textA, a), rangeB = lineBounds(textB, b);
  var length = rangeA[1] - rangeA[0];
  if (length !== rangeB[1] - rangeB[0]) return false;
  for (var at = 0; at < length; at += PIECE) {
    var size = Math.min(PIECE, length - at);
    var x = textA.bytes(rangeA[0] + at, rangeA[0] + at + size);
    var y = textB.bytes(rangeB[0] + at, rangeB[0] + at + size);
    for (var i = 0; i < size; ++i) if (x[i] !== y[i]) return false;
    job.work += 2 * size;
    if (size === PIECE && job.work >= job.until) yield;
  }
  return true;
}
