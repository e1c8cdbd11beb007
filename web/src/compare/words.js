// The words that changed within a changed line: the two lines cut into
// words (letters, digits, marks, `_` and bytes that are no character, most
// likely letters of another encoding, in a run), runs of spaces and tabs,
// and each other character alone (an ideograph, a kana, a mark of
// punctuation, a stray byte), then diffed word by word. Lines are read in
// the text model (text.js), so in the encoding the texts are shown in.
import {diff_core} from "fast-myers-diff/bin/index.js";
import {byteLength, decodeText} from "../output/text.js";

// Words of both lines, past those they start and end with alike, at most,
// for Myers' algorithm: beyond, the part between is marked whole.
export const MOST_WORDS = 400;

const WORD = /(?:(?![\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}])[\p{L}\p{N}\p{M}_\u{DC80}-\u{DCFF}])+|[ \t]+|[^]/gu;

// The changed parts of two lines' bytes (without their line breaks): {before,
// after, whole}, each side a list of [start, end) byte offsets in its line;
// whole is true where the part between what starts and ends both lines
// alike had too many words to diff, and is marked whole.
export function changedWords(before, after) {
  var a = wordsOf(before), b = wordsOf(after);
  var start = 0;
  while (start < a.words.length && start < b.words.length && a.words[start] === b.words[start]) ++start;
  var endA = a.words.length, endB = b.words.length;
  while (endA > start && endB > start && a.words[endA - 1] === b.words[endB - 1]) {
    --endA;
    --endB;
  }
  var found = {before: [], after: [], whole: false};
  if (endA - start + endB - start > MOST_WORDS) {
    found.whole = true;
    mark(found.before, a, start, endA);
    mark(found.after, b, start, endB);
    return found;
  }
  var steps = diff_core(start, endA - start, start, endB - start, function (i, j) { return a.words[i] === b.words[j]; });
  for (var step = steps.next(); !step.done; step = steps.next()) {
    mark(found.before, a, step.value[0], step.value[1]);
    mark(found.after, b, step.value[2], step.value[3]);
  }
  return found;
}

// A line's words and the byte offset where each starts (one more at the end).
function wordsOf(bytes) {
  var words = decodeText(bytes).match(WORD) || [];
  var starts = new Array(words.length + 1);
  var at = 0;
  for (var i = 0; i < words.length; ++i) {
    starts[i] = at;
    at += byteLength(words[i]);
  }
  starts[words.length] = at;
  return {words: words, starts: starts};
}

function mark(ranges, line, from, to) {
  if (from < to) ranges.push([line.starts[from], line.starts[to]]);
}
