// Bytes of an output to what is drawn: how a line is decoded, how its
// control characters are made visible, and the window of a long line that
// is shown at once.

export const LONGEST_SHOWN_LINE = 20000;  // bytes of a line made at once

const utf8 = new TextDecoder("utf-8", {fatal: true});
export const latin1 = new TextDecoder("windows-1252");

// The tool writes bytes: a line is shown as UTF-8 where it is that, else
// one character per byte.
export function decodeLine(bytes) {
  try {
    return {text: utf8.decode(bytes), decoder: utf8};
  } catch (e) {
    return {text: latin1.decode(bytes), decoder: latin1};
  }
}

// A control character (a CR inside a name, say) would break the row or
// vanish: it is shown as its visible symbol, one character for one.
export function visible(text) {
  return text.replace(/[\x00-\x08\x0a-\x1f\x7f]/g, function (c) {
    return String.fromCharCode(c === "\x7f" ? 0x2421 : 0x2400 + c.charCodeAt(0));
  });
}

// The line's text from byte `from` on, at most LONGEST_SHOWN_LINE bytes:
// {text, decoder, start, cutBefore, cutAfter}. output: from makeText.
export function lineWindow(output, line, from) {
  var range = output.lineRange(line);
  var start = Math.max(range[0], Math.min(from || range[0], range[1]));
  var end = Math.min(range[1], start + LONGEST_SHOWN_LINE);
  var decoded = decodeLine(output.bytes(start, end));
  return {text: decoded.text, decoder: decoded.decoder, start: start, cutBefore: start > range[0],
          cutAfter: end < range[1]};
}

export function lineText(output, line) {
  return lineWindow(output, line).text;
}
