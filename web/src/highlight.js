// The source's colours: each word the tool wrote is a keyword, a name of
// the script's table, or a keyword glued to a name; values and unknown keys
// have colours of their own. A line becomes HTML with the search match
// marked across its coloured parts.
import KEYWORD_LIST from "build:keywords";
import {escapeHtml} from "./util.js";

// The words the decompiler writes for opcodes (web/keywords.txt, put in by
// the build): [word, glued], glued where no space follows the word.
const KEYWORDS = new Set(KEYWORD_LIST.map(function (row) { return row[0]; }));
export const GLUED = KEYWORD_LIST.filter(function (row) { return row[1]; }).map(function (row) { return row[0]; })
  .sort(function (a, b) { return b.length - a.length; });

const SOURCE_TOKENS = /(#id\([0-9A-F]{8}\)#)|(#(?:int|float|xy|text)\((?:"[^"]*"|[^)"])*\)#)|(#(?:include|begin|end|GLOBAL#))|([\p{L}_][\p{L}\p{N}_]*)/gu;

// A run of letters the tool wrote: a keyword, a name, or a keyword glued
// to a name ("returnx"). names: the names of the script's table, or null.
function splitWord(word, names) {
  if (KEYWORDS.has(word)) return [["keyword", word]];
  if (!names || names.has(word)) return [["name", word]];
  for (var i = 0; i < GLUED.length; ++i) {
    var keyword = GLUED[i];
    if (word.length <= keyword.length) continue;
    if (word.startsWith(keyword) && names.has(word.slice(keyword.length))) {
      return [["keyword", keyword], ["name", word.slice(keyword.length)]];
    }
    if (word.endsWith(keyword) && names.has(word.slice(0, -keyword.length))) {
      return [["name", word.slice(0, -keyword.length)], ["keyword", keyword]];
    }
  }
  // A word the tool wrote is a keyword or a table name: one that is
  // neither begins with a keyword glued to a name.
  for (var j = 0; j < GLUED.length; ++j) {
    if (word.length > GLUED[j].length && word.startsWith(GLUED[j])) {
      return [["keyword", GLUED[j]], ["name", word.slice(GLUED[j].length)]];
    }
  }
  return [["name", word]];
}

// The coloured parts of a source line: [start, end, kind, name].
export function sourceSegments(text, line, names) {
  if (line === 0) return [];  // #include <NAME.bt>
  var segments = [];
  SOURCE_TOKENS.lastIndex = 0;
  for (var match; (match = SOURCE_TOKENS.exec(text));) {
    var at = match.index;
    if (match[1]) segments.push([at, at + match[0].length, "unknown"]);
    else if (match[2]) segments.push([at, at + match[0].length, "value"]);
    else if (match[3]) segments.push([at, at + match[0].length, "keyword"]);
    else {
      splitWord(match[0], names).forEach(function (part) {
        segments.push([at, at + part[1].length, part[0], part[1]]);
        at += part[1].length;
      });
    }
  }
  return segments;
}

const SEGMENT_TAGS = {
  unknown: '<span class="tok-unknown" title="no name for this key in the value table">',
  value: '<span class="tok-value">',
  keyword: '<span class="tok-keyword">',
};

// The line as HTML: its coloured parts, with the search match marked
// across them; selected: the index of the name picked with the keys.
export function renderSegments(text, segments, mark, selected) {
  var cuts = new Set([0, text.length]);
  segments.forEach(function (segment) { cuts.add(segment[0]); cuts.add(segment[1]); });
  if (mark) { cuts.add(Math.min(mark[0], text.length)); cuts.add(Math.min(mark[1], text.length)); }
  var points = [...cuts].sort(function (a, b) { return a - b; });
  var out = "";
  var segmentIndex = 0;
  var nameIndex = -1;
  var open = null;
  for (var i = 0; i + 1 < points.length; ++i) {
    var from = points[i], to = points[i + 1];
    while (segmentIndex < segments.length && segments[segmentIndex][1] <= from) ++segmentIndex;
    var segment = segments[segmentIndex] && segments[segmentIndex][0] <= from ? segments[segmentIndex] : null;
    var piece = escapeHtml(text.slice(from, to));
    if (mark && from >= mark[0] && to <= mark[1] && mark[1] > mark[0]) piece = "<mark>" + piece + "</mark>";
    if (segment !== open) {
      if (open) out += "</span>";
      open = segment;
      if (segment && segment[2] === "name") {
        ++nameIndex;
        var name = escapeHtml(segment[3]);
        out += '<span class="tok-name' + (nameIndex === selected ? " selected" : "") + '" data-name="' + name + '">';
      } else if (segment) {
        out += SEGMENT_TAGS[segment[2]];
      }
    }
    out += piece;
  }
  if (open) out += "</span>";
  return out;
}
