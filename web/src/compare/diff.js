// Two outputs compared line by line: which lines of the one before were
// deleted and which of the one after inserted, so that the others, kept in
// order, are the same in both. Lines are numbers (lines.js); Myers'
// algorithm (fast-myers-diff, a minimal diff) compares regions of at most
// MYERS_LINES lines, so that each of its steps is bounded. A larger region
// is split first, as patience diff does: by the lines found once in each of
// its sides (or, where none is, a few times in each), those of them in the
// same order on both sides matched, and the regions between them diffed in
// turn. A region that can't be split and is too large for Myers is
// diffed exactly where the one side's lines that the other has are the
// other's with lines left out; else in blocks of its two sides taken side
// by side: a coarser diff, kept in `coarse` so that the view can say so.
// Every part counts its work, so the whole runs a slice at a time
// (job.js).
import {diff_core} from "fast-myers-diff/bin/index.js";  // its package gives "main" alone, which a neutral build (the tests') does not read
import {makeJob} from "./job.js";
import {lineIds} from "./lines.js";

export const MYERS_LINES = 2000;  // both sides of a region, at most, for one run of Myers' algorithm
const FEW = 8;  // where no line is found once in each side, lines found at most this often in each

const EMPTY = {count: 0, size: 0, lineStarts: [0], bytes: function () { return new Uint8Array(0); }};

// The job of comparing two texts (output.js's; null for a file that is not
// there): its result is a diff (see makeDiff).
export function startDiff(before, after) {
  return makeJob(function* (job) {
    var lines = yield* lineIds(job, [before || EMPTY, after || EMPTY]);
    var found = yield* diffNumbers(job, lines.ids[0], lines.ids[1], lines.distinct);
    return makeDiff(found, lines.ids[0].length, lines.ids[1].length);
  });
}

// The changes between two arrays of line numbers: {changes, coarse}, each
// a flat array of [beforeStart, beforeEnd, afterStart, afterEnd] per
// change (lines [start, end)), in order.
export function* diffNumbers(job, a, b, distinct) {
  var out = {changes: [], coarse: []};
  var scratch = {countA: new Int32Array(distinct), countB: new Int32Array(distinct),
                 head: new Int32Array(distinct).fill(-1)};
  var stack = [0, a.length, 0, b.length];  // regions still to diff, the next one last
  while (stack.length > 0) {
    var b1 = stack.pop(), b0 = stack.pop(), a1 = stack.pop(), a0 = stack.pop();
    while (a0 < a1 && b0 < b1 && a[a0] === b[b0]) {
      ++a0;
      ++b0;
      if (++job.work >= job.until) yield;
    }
    while (a0 < a1 && b0 < b1 && a[a1 - 1] === b[b1 - 1]) {
      --a1;
      --b1;
      if (++job.work >= job.until) yield;
    }
    if (a0 === a1 || b0 === b1) {
      addChange(out, a0, a1, b0, b1);
    } else if (a1 - a0 + b1 - b0 <= MYERS_LINES) {
      yield* myers(job, a, b, a0, a1, b0, b1, out);
    } else {
      var anchors = yield* findAnchors(job, scratch, a, b, a0, a1, b0, b1);
      if (anchors === null) {
        addChange(out, a0, a1, b0, b1);  // no line in common: that is the diff
      } else if (anchors.length > 0) {
        yield* pushBetween(job, stack, anchors, a0, a1, b0, b1);
      } else if (!(yield* asSubsequence(job, scratch, a, b, a0, a1, b0, b1, out))) {
        yield* inBlocks(job, a, b, a0, a1, b0, b1, out);
      }
    }
  }
  return out;
}

// The regions between matched lines, pushed so that the first comes next.
function* pushBetween(job, stack, anchors, a0, a1, b0, b1) {
  var endA = a1, endB = b1;
  for (var k = anchors.length - 2; k >= 0; k -= 2) {
    if (anchors[k] + 1 < endA || anchors[k + 1] + 1 < endB) stack.push(anchors[k] + 1, endA, anchors[k + 1] + 1, endB);
    endA = anchors[k];
    endB = anchors[k + 1];
    if (++job.work >= job.until) yield;
  }
  stack.push(a0, endA, b0, endB);
}

function addChange(out, a0, a1, b0, b1) {
  if (a0 === a1 && b0 === b1) return;
  var changes = out.changes;
  var last = changes.length - 4;
  if (last >= 0 && changes[last + 1] === a0 && changes[last + 3] === b0) {
    changes[last + 1] = a1;
    changes[last + 3] = b1;
  } else {
    changes.push(a0, a1, b0, b1);
  }
}

function* myers(job, a, b, a0, a1, b0, b1, out) {
  var equal = function (i, j) {
    ++job.work;
    return a[i] === b[j];
  };
  var steps = diff_core(a0, a1 - a0, b0, b1 - b0, equal);
  for (var step = steps.next(); !step.done; step = steps.next()) {
    var change = step.value;
    addChange(out, change[0], change[1], change[2], change[3]);
    job.work += 4;
    if (job.work >= job.until) yield;
  }
}

// Lines to split a region by, as a flat array of [before, after] pairs in
// order on both sides; an empty array when there are none, null when the
// two sides have no line in common. First the lines found once in each
// side; where none is in order, those found at most FEW times in each,
// the first in the one side paired with the first in the other, and so on.
function* findAnchors(job, scratch, a, b, a0, a1, b0, b1) {
  var countA = scratch.countA, countB = scratch.countB, head = scratch.head;
  var nextFound = new Int32Array(b1 - b0);  // the next line of the same number in the after side
  for (var i = a0; i < a1; ++i) {
    countA[a[i]]++;
    if (++job.work >= job.until) yield;
  }
  var common = false;
  for (var j = b1 - 1; j >= b0; --j) {
    var id = b[j];
    countB[id]++;
    if (countA[id] > 0) common = true;
    nextFound[j - b0] = head[id];
    head[id] = j;
    if (++job.work >= job.until) yield;
  }
  var anchors = [];
  for (var most = 1; common && anchors.length === 0 && most <= FEW; most *= FEW) {
    var pairedA = [], pairedB = [];
    for (i = a0; i < a1; ++i) {
      id = a[i];
      if (countA[id] <= most && countB[id] > 0 && countB[id] <= most && head[id] >= 0) {
        pairedA.push(i);
        pairedB.push(head[id]);
        head[id] = nextFound[head[id] - b0];
      }
      if (++job.work >= job.until) yield;
    }
    anchors = yield* longestIncreasing(job, pairedA, pairedB);
    if (anchors.length === 0) yield* firstFound(job, scratch, nextFound, b, b0, b1);
  }
  for (i = a0; i < a1; ++i) {
    countA[a[i]] = 0;
    if (++job.work >= job.until) yield;
  }
  for (j = b0; j < b1; ++j) {
    countB[b[j]] = 0;
    head[b[j]] = -1;
    if (++job.work >= job.until) yield;
  }
  return common ? anchors : null;
}

// Each number's first line in the after side again, after a try that took
// some of them.
function* firstFound(job, scratch, nextFound, b, b0, b1) {
  for (var j = b1 - 1; j >= b0; --j) {
    scratch.head[b[j]] = j;
    if (++job.work >= job.until) yield;
  }
}

// The longest run of the pairs whose after lines increase as their before
// lines do (these increase already), as a flat array of pairs: patience
// sorting, a binary search per pair.
function* longestIncreasing(job, pairedA, pairedB) {
  var count = pairedA.length;
  var tails = new Int32Array(count);  // tails[k]: the pair that ends the best run of k + 1 found so far
  var before = new Int32Array(count);  // the pair before each in its run
  var length = 0;
  var steps = 1 + Math.ceil(Math.log2(count + 1));
  for (var i = 0; i < count; ++i) {
    var low = 0, high = length;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (pairedB[tails[middle]] < pairedB[i]) low = middle + 1;
      else high = middle;
    }
    before[i] = low > 0 ? tails[low - 1] : -1;
    tails[low] = i;
    if (low === length) ++length;
    job.work += steps;
    if (job.work >= job.until) yield;
  }
  var anchors = new Array(2 * length);
  for (var k = length - 1, at = length > 0 ? tails[length - 1] : -1; k >= 0; --k, at = before[at]) {
    anchors[2 * k] = pairedA[at];
    anchors[2 * k + 1] = pairedB[at];
  }
  job.work += length;
  return anchors;
}

// Where the lines of one side of a region that the other side has at all
// are the other side with lines left out (a block deleted or inserted that
// holds only lines found all over, as `}`), they are all kept, and the
// diff is minimal: no more of them could be. False where neither side is
// such.
function* asSubsequence(job, scratch, a, b, a0, a1, b0, b1, out) {
  var longer = a1 - a0 >= b1 - b0;
  var big = longer ? a : b, small = longer ? b : a;
  var bigStart = longer ? a0 : b0, bigEnd = longer ? a1 : b1, smallStart = longer ? b0 : a0, smallEnd = longer ? b1 : a1;
  var found = scratch.countA;
  for (var i = bigStart; i < bigEnd; ++i) {
    found[big[i]] = 1;
    if (++job.work >= job.until) yield;
  }
  var keptBig = [], keptSmall = [];  // the lines kept, in each side
  i = bigStart;
  for (var j = smallStart; j < smallEnd; ++j) {
    if (found[small[j]] === 0) continue;
    while (i < bigEnd && big[i] !== small[j]) {
      ++i;
      if (++job.work >= job.until) yield;
    }
    if (i === bigEnd) break;
    keptBig.push(i++);
    keptSmall.push(j);
  }
  var whole = j === smallEnd;
  for (i = bigStart; i < bigEnd; ++i) {
    found[big[i]] = 0;
    if (++job.work >= job.until) yield;
  }
  if (!whole) return false;
  var fromBig = bigStart, fromSmall = smallStart;
  for (var k = 0; k <= keptBig.length; ++k) {
    var toBig = k < keptBig.length ? keptBig[k] : bigEnd, toSmall = k < keptBig.length ? keptSmall[k] : smallEnd;
    if (longer) addChange(out, fromBig, toBig, fromSmall, toSmall);
    else addChange(out, fromSmall, toSmall, fromBig, toBig);
    fromBig = toBig + 1;
    fromSmall = toSmall + 1;
    if (++job.work >= job.until) yield;
  }
  return true;
}

// A region too large for Myers' algorithm and with nothing to split it by:
// its sides cut into as many blocks each, side by side, each pair diffed.
function* inBlocks(job, a, b, a0, a1, b0, b1, out) {
  out.coarse.push(a0, a1, b0, b1);
  var n = a1 - a0, m = b1 - b0;
  var blocks = Math.ceil(Math.max(n, m) / (MYERS_LINES / 2));
  for (var k = 0; k < blocks; ++k) {
    var x0 = a0 + Math.floor(n * k / blocks), x1 = a0 + Math.floor(n * (k + 1) / blocks);
    var y0 = b0 + Math.floor(m * k / blocks), y1 = b0 + Math.floor(m * (k + 1) / blocks);
    if (x0 === x1 || y0 === y1) addChange(out, x0, x1, y0, y1);
    else yield* myers(job, a, b, x0, x1, y0, y1, out);
  }
}

// The diff as the views and the patch read it. Rows are the lines as a
// unified diff shows them: the lines both keep, and at each change its
// deleted lines, then its inserted ones.
//   changes: Int32Array, [beforeStart, beforeEnd, afterStart, afterEnd] per change
//   count, deleted, inserted, beforeLines, afterLines, rowCount
//   coarse: whether some region was diffed in blocks (coarseRegions, as changes)
//   rowAt(row): {kind: "same" | "deleted" | "inserted", before, after, pair}, the
//     line in each text (-1 where none) and, for a changed line, the line
//     of the other side it stands against (the same place in the change), or -1
//   changeAt(row): the change that holds the row, or -1
//   nextChange(row), previousChange(row): the first row of the next or the
//     previous change, or -1
export function makeDiff(found, beforeLines, afterLines) {
  var changes = Int32Array.from(found.changes);
  var count = changes.length / 4;
  var rowStarts = new Float64Array(count);
  var deleted = 0, inserted = 0;
  for (var k = 0; k < count; ++k) {
    rowStarts[k] = changes[4 * k] + inserted;
    deleted += changes[4 * k + 1] - changes[4 * k];
    inserted += changes[4 * k + 3] - changes[4 * k + 2];
  }
  // The last change that starts at the row or before it, or -1.
  function changeFrom(row) {
    var low = -1, high = count - 1;
    while (low < high) {
      var middle = (low + high + 1) >> 1;
      if (rowStarts[middle] <= row) low = middle;
      else high = middle - 1;
    }
    return low;
  }
  function lengthOf(k) {
    return changes[4 * k + 1] - changes[4 * k] + changes[4 * k + 3] - changes[4 * k + 2];
  }
  var diff = {changes: changes, count: count, deleted: deleted, inserted: inserted, beforeLines: beforeLines,
              afterLines: afterLines, rowCount: beforeLines + inserted, coarse: found.coarse.length > 0,
              coarseRegions: Int32Array.from(found.coarse)};
  diff.changeAt = function (row) {
    var k = changeFrom(row);
    return k >= 0 && row < rowStarts[k] + lengthOf(k) ? k : -1;
  };
  diff.rowAt = function (row) {
    var k = changeFrom(row);
    if (k < 0) return {kind: "same", before: row, after: row, pair: -1};
    var a0 = changes[4 * k], a1 = changes[4 * k + 1], b0 = changes[4 * k + 2], b1 = changes[4 * k + 3];
    var into = row - rowStarts[k];
    if (into < a1 - a0) return {kind: "deleted", before: a0 + into, after: -1, pair: into < b1 - b0 ? b0 + into : -1};
    into -= a1 - a0;
    if (into < b1 - b0) return {kind: "inserted", before: -1, after: b0 + into, pair: into < a1 - a0 ? a0 + into : -1};
    into -= b1 - b0;
    return {kind: "same", before: a1 + into, after: b1 + into, pair: -1};
  };
  diff.nextChange = function (row) {
    var k = changeFrom(row) + 1;
    return k < count ? rowStarts[k] : -1;
  };
  diff.previousChange = function (row) {
    var k = changeFrom(row - 1);
    return k >= 0 ? rowStarts[k] : -1;
  };
  return diff;
}
