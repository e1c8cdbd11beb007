// Bytes of an output to what is drawn. The tool writes bytes: a name holds
// whatever the compiled script's table held. The text model reads valid
// UTF-8 as characters and keeps every other byte as one character of its
// own (U+DC80 to U+DCFF, a lone surrogate that no UTF-8 decodes to), so
// that a text maps back to the very bytes it came from. What is drawn makes
// the characters that a row can't show as they are visible: control
// characters as their symbols, C1 controls, bidirectional controls,
// invisible format characters and bytes that are not UTF-8 as escapes
// (\u202E, \xE9). A line longer than a row can hold at once is drawn in a
// window of it, cut between characters.
//
// Texts may be read in another encoding than UTF-8 (setTextEncoding): the
// model is the same, each character standing for the bytes it came from
// and each other byte for itself (encoding.js), and every function here
// that turns bytes into text or text into bytes reads the encoding chosen.

import {characterLength as lengthInCodec, characterStartIn, codecFor, decodeIn, encodeIn, lengthIn} from "./encoding.js";

export const LONGEST_SHOWN_LINE = 20000;  // bytes of a line made at once

const utf8 = new TextDecoder("utf-8", {fatal: true, ignoreBOM: true});
export const latin1 = new TextDecoder("windows-1252");
const RAW = 0xDC00;  // + a byte of 0x80 and above that is not part of UTF-8 (or of the encoding chosen)

var codec = null;  // the encoding texts are read in (encoding.js's codec), null for UTF-8
var encodingName = "utf-8";

// Reads texts from now on in the encoding of that name (one of
// encoding.js's ENCODINGS). What was drawn before must be drawn again.
export function setTextEncoding(name) {
  codec = codecFor(name);
  encodingName = name;
}

export function textEncoding() {
  return encodingName;
}

// The code point of the UTF-8 sequence at bytes[i] (bytes before `end`),
// or -1 when the byte there starts none. Overlong forms, surrogates and
// code points past U+10FFFF start none, as for a strict decoder.
export function codePointAt(bytes, i, end) {
  var lead = bytes[i];
  if (lead < 0x80) return lead;
  var more, point, least;
  if (lead >= 0xC2 && lead <= 0xDF) { more = 1; point = lead & 0x1F; least = 0x80; }
  else if (lead >= 0xE0 && lead <= 0xEF) { more = 2; point = lead & 0x0F; least = 0x800; }
  else if (lead >= 0xF0 && lead <= 0xF4) { more = 3; point = lead & 0x07; least = 0x10000; }
  else return -1;
  if (i + more >= end) return -1;
  for (var k = 1; k <= more; ++k) {
    var next = bytes[i + k];
    if ((next & 0xC0) !== 0x80) return -1;
    point = (point << 6) | (next & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
  return point;
}

// The bytes a code point from codePointAt takes (an invalid byte: one).
export function utf8Length(point) {
  return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
}

// The length of the valid UTF-8 sequence at bytes[i] (1 to 4), or 0 where
// the byte starts none.
function sequenceLength(bytes, i) {
  var point = codePointAt(bytes, i, bytes.length);
  return point < 0 ? 0 : utf8Length(point);
}

// Bytes to the text model: valid UTF-8 (or characters of the encoding
// chosen) as characters, each other byte as U+DC00 plus the byte. The
// tool's standard output, which holds paths as the page typed them, is
// read as UTF-8 (name "utf-8") whatever the texts are read in.
export function decodeText(bytes, name) {
  if (codec !== null && name !== "utf-8") return decodeIn(codec, bytes);
  try {
    return utf8.decode(bytes);
  } catch (e) {
    var parts = [];
    var run = 0;
    for (var i = 0; i < bytes.length;) {
      var length = sequenceLength(bytes, i);
      if (length) {
        i += length;
        continue;
      }
      if (run < i) parts.push(utf8.decode(bytes.subarray(run, i)));
      parts.push(String.fromCharCode(RAW + bytes[i]));
      run = ++i;
    }
    if (run < bytes.length) parts.push(utf8.decode(bytes.subarray(run)));
    return parts.join("");
  }
}

// The bytes a text of the model stands for: decodeText's inverse.
export function encodeText(text) {
  if (codec !== null) return encodeIn(codec, text);
  var out = new Uint8Array(byteLength(text));
  var put = 0;
  for (var i = 0; i < text.length; ++i) {
    var unit = text.charCodeAt(i);
    if (unit < 0x80) out[put++] = unit;
    else if (unit < 0x800) {
      out[put++] = 0xC0 | unit >> 6;
      out[put++] = 0x80 | unit & 63;
    } else if (unit >= 0xD800 && unit <= 0xDBFF && isLow(text.charCodeAt(i + 1))) {
      var point = 0x10000 + ((unit - 0xD800) << 10) + (text.charCodeAt(++i) - 0xDC00);
      out[put++] = 0xF0 | point >> 18;
      out[put++] = 0x80 | point >> 12 & 63;
      out[put++] = 0x80 | point >> 6 & 63;
      out[put++] = 0x80 | point & 63;
    } else if (unit >= RAW + 0x80 && unit <= RAW + 0xFF) {
      out[put++] = unit - RAW;
    } else {
      out[put++] = 0xE0 | unit >> 12;
      out[put++] = 0x80 | unit >> 6 & 63;
      out[put++] = 0x80 | unit & 63;
    }
  }
  return out;
}

function isLow(unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// How many bytes of the file a text of the model stands for.
export function byteLength(text) {
  if (codec !== null) return lengthIn(codec, text);
  var length = 0;
  for (var i = 0; i < text.length; ++i) {
    var unit = text.charCodeAt(i);
    if (unit < 0x80) length += 1;
    else if (unit < 0x800) length += 2;
    else if (unit >= 0xD800 && unit <= 0xDBFF && isLow(text.charCodeAt(i + 1))) {
      length += 4;
      ++i;
    } else if (unit >= RAW + 0x80 && unit <= RAW + 0xFF) length += 1;
    else length += 3;
  }
  return length;
}

// The characters a row can't show as they are: C0 controls but the tab,
// DEL and the C1 controls; the soft hyphen; the bidirectional controls,
// which would reorder the rest of the row; line and paragraph separators,
// which would break it; zero-width and invisible characters; and the bytes
// that are not UTF-8.
const SPECIAL = /[\x00-\x08\x0a-\x1f\x7f-\x9f\xad\u061c\u200b\u200e\u200f\u2028-\u202e\u2060-\u2064\u2066-\u2069\ufeff\u{dc80}-\u{dcff}]/gu;

// What is drawn for one of them: a C0 control and DEL as its symbol (a CR
// inside a name as ␍), one character for one; a byte that is not UTF-8 as
// \xE9; any other as \u202E.
function shownAs(c) {
  var unit = c.charCodeAt(0);
  if (unit < 0x20) return String.fromCharCode(0x2400 + unit);
  if (unit === 0x7f) return "\u2421";
  if (unit >= RAW && unit <= RAW + 0xFF) return "\\x" + hex(unit - RAW, 2);
  return "\\u" + hex(unit, 4);
}

function hex(value, digits) {
  return value.toString(16).toUpperCase().padStart(digits, "0");
}

// The text as drawn, in plain characters (a search result, a #define line).
export function visible(text) {
  return text.replace(SPECIAL, shownAs);
}

const HTML = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"};

export function escapeHtml(text) {
  return text.replace(/[&<>"]/g, function (c) { return HTML[c]; });
}

// The text as drawn, as HTML: each character made visible stands in a
// <span class="esc">, so that it looks apart from the file's own text.
export function visibleHtml(text) {
  return escapeHtml(text).replace(SPECIAL, function (c) {
    return '<span class="esc">' + shownAs(c) + "</span>";
  });
}

// What a path shows beyond the text's own: a tab (in a name, a control
// character like any other) and spaces that end a name, which would not be
// seen.
const IN_PATH = new RegExp(SPECIAL.source + "|\\t| +(?=/|$)", "gu");

// A path as HTML, as the list shows it: what visibleHtml makes visible, a
// tab as ␉ and the spaces that end a name as ␠, each in a
// <span class="esc">.
export function visiblePathHtml(path) {
  var html = "";
  var done = 0;
  path.replace(IN_PATH, function (match, offset) {
    var shown = match === "\t" ? "\u2409" : match[0] === " " ? "\u2420".repeat(match.length) : shownAs(match);
    html += escapeHtml(path.slice(done, offset)) + '<span class="esc">' + shown + "</span>";
    done = offset + match.length;
    return match;
  });
  return html + escapeHtml(path.slice(done));
}

// How many bytes of the file a <span class="esc"> of visibleHtml stands for.
export function escapedBytes(drawn) {
  if (drawn.startsWith("\\x")) return 1;
  if (drawn.startsWith("\\u")) return byteLength(String.fromCharCode(parseInt(drawn.slice(2), 16)));
  return 1;
}

// The text for the clipboard, as the file has it: every character as it
// is (tabs, controls), a byte that is not UTF-8 as the windows-1252
// character of that byte, the nearest a text can come to it.
export function clipboardText(text) {
  return text.replace(/[\u{dc80}-\u{dcff}]/gu, function (c) {
    return latin1.decode(Uint8Array.of(c.charCodeAt(0) - RAW));
  });
}

// The length of the character at bytes[i] (bytes before `end`), 1 for a
// byte that is no character's.
export function characterLength(bytes, i, end) {
  if (codec !== null) return lengthInCodec(codec, bytes, i, end);
  var point = codePointAt(bytes, i, end);
  return point < 0 ? 1 : utf8Length(point);
}

// The start of the character that holds the byte at offset of an output
// (from makeText), in the line that starts at lineStart.
export function characterStart(output, offset, lineStart) {
  if (codec !== null) return characterStartIn(codec, output, offset, lineStart);
  var from = Math.max(lineStart, offset - 3);
  var bytes = output.bytes(from, Math.min(output.size, offset + 4));
  for (var lead = from; lead < offset; ++lead) {
    var point = codePointAt(bytes, lead - from, bytes.length);
    if (point >= 0 && lead + utf8Length(point) > offset) return lead;
  }
  return offset;
}

// The first character boundary at or after offset, below limit (the
// line's end), in the line that starts at lineStart: a byte continues a
// character when a byte one to three bytes back starts a valid sequence
// that reaches past it.
function nextBoundary(output, offset, limit, lineStart) {
  if (offset <= 0 || offset >= limit) return offset;
  if (codec !== null) {
    var start = characterStartIn(codec, output, offset, lineStart);
    if (start === offset) return offset;
    var ahead = output.bytes(start, Math.min(output.size, start + 3));
    return start + lengthInCodec(codec, ahead, 0, ahead.length);
  }
  var from = Math.max(0, offset - 3);
  var bytes = output.bytes(from, Math.min(output.size, offset + 3));
  for (var lead = from; lead < offset; ++lead) {
    var length = sequenceLength(bytes, lead - from);
    if (length > 1 && lead + length > offset) return lead + length;
  }
  return offset;
}

// The line's text from byte `from` on, at most LONGEST_SHOWN_LINE bytes,
// both ends on character boundaries: {text, start, end, cutBefore,
// cutAfter}. output: from makeText.
export function lineWindow(output, line, from) {
  var range = output.lineRange(line);
  var start = Math.max(range[0], Math.min(from || range[0], range[1]));
  start = nextBoundary(output, start, range[1], range[0]);
  var end = Math.min(range[1], start + LONGEST_SHOWN_LINE);
  // The last character, if it reaches past the window, is left out.
  if (end < range[1]) end = lastBoundary(output, start, end, range[1], range[0]);
  return {text: decodeText(output.bytes(start, end)), start: start, end: end, cutBefore: start > range[0],
          cutAfter: end < range[1]};
}

// The last character boundary at or before offset, no lower than start.
function lastBoundary(output, start, offset, limit, lineStart) {
  if (codec !== null) {
    var at = characterStartIn(codec, output, offset, lineStart);
    return at > start ? at : offset;
  }
  for (var back = offset; back > start && back > offset - 4; --back) {
    if (nextBoundary(output, back, limit, lineStart) === back) return back;
  }
  return offset;
}

export function lineText(output, line) {
  return lineWindow(output, line).text;
}

// A text to name in a sentence: drawn, and cut after about `most`
// characters (a name can be a megabyte long).
export function shortened(text, most) {
  most = most || 80;
  if (text.length <= most) return visible(text);
  var end = most;
  if (/[\ud800-\udbff]/.test(text[end - 1])) --end;
  return visible(text.slice(0, end)) + "\u2026";
}
