// The unified diff of two runs, as `diff -u` writes it and as `patch -p1`
// and `git apply` take it: for each path whose output differs, `--- a/path`
// and `+++ b/path` (`/dev/null` for a file only one run has), then hunks of
// the changed lines with three lines around them. Every line is written
// with its own bytes, CR LF and all; a last line without a line feed is
// followed by "\ No newline at end of file". The patch is made a slice at
// a time (job.js) as pieces: the outputs' own bytes where a line is long,
// copied with the marks before each line into pieces of 64 KiB elsewhere.
import {makeJob} from "./job.js";
import {diffNumbers, makeDiff} from "./diff.js";
import {lineIds} from "./lines.js";

export const CONTEXT = 3;     // lines kept around each change
const PIECE = 65536;          // the pieces the patch is written in, and the line past which one is its own
const NO_NEWLINE = "\\ No newline at end of file\n";

// The job of a run's patch: files, in the order they go in it, are
// {path, before, after} (texts of output.js, or null where the run has no
// such file; a file whose two sides are the same bytes writes nothing).
// Its result is the patch's pieces (Uint8Arrays).
export function startPatch(files) {
  return makeJob(function* (job) {
    var pieces = [];
    var writer = makeWriter(pieces);
    for (var f = 0; f < files.length; ++f) {
      var file = files[f];
      var texts = [file.before || EMPTY, file.after || EMPTY];
      var lines = yield* lineIds(job, texts);
      var found = yield* diffNumbers(job, lines.ids[0], lines.ids[1], lines.distinct);
      var diff = makeDiff(found, texts[0].count, texts[1].count);
      yield* writeFile(job, writer, file, diff);
    }
    writer.flush();
    return pieces;
  });
}

const EMPTY = {count: 0, size: 0, lineStarts: [0], bytes: function () { return new Uint8Array(0); }};

// One file's part of the patch, from its diff (diff.js's makeDiff). A file
// with no change writes nothing, and so does an empty file added or
// removed: without a hunk, only git's own headers could say it.
export function* writeFile(job, writer, file, diff) {
  if (diff.count === 0) return;
  writer.text("--- ");
  writer.bytes(file.before ? quotedPath("a/", file.path) : ascii("/dev/null"));
  writer.text("\n+++ ");
  writer.bytes(file.after ? quotedPath("b/", file.path) : ascii("/dev/null"));
  writer.text("\n");
  var changes = diff.changes;
  for (var k = 0; k < diff.count;) {
    // A hunk: the changes whose context would touch or overlap, together.
    var last = k;
    while (last + 1 < diff.count && changes[4 * (last + 1)] - changes[4 * last + 1] <= 2 * CONTEXT) ++last;
    var a0 = Math.max(0, changes[4 * k] - CONTEXT);
    var b0 = changes[4 * k + 2] - (changes[4 * k] - a0);
    var a1 = Math.min(diff.beforeLines, changes[4 * last + 1] + CONTEXT);
    var b1 = changes[4 * last + 3] + (a1 - changes[4 * last + 1]);
    writer.text("@@ -" + range(a0, a1) + " +" + range(b0, b1) + " @@\n");
    var atA = a0;
    for (var c = k; c <= last; ++c) {
      for (; atA < changes[4 * c]; ++atA) yield* writeLine(job, writer, " ", file.before, atA);
      for (; atA < changes[4 * c + 1]; ++atA) yield* writeLine(job, writer, "-", file.before, atA);
      for (var atB = changes[4 * c + 2]; atB < changes[4 * c + 3]; ++atB) yield* writeLine(job, writer, "+", file.after, atB);
    }
    for (; atA < a1; ++atA) yield* writeLine(job, writer, " ", file.before, atA);
    k = last + 1;
  }
}

// A hunk's range of lines [start, end) as its header gives it: the first
// line counted from 1 and the count (left out when it is 1); for no line,
// the line before them and 0.
function range(start, end) {
  if (end - start === 1) return String(start + 1);
  return (end > start ? start + 1 : start) + "," + (end - start);
}

function* writeLine(job, writer, mark, text, line) {
  var start = text.lineStarts[line];
  var end = line + 1 < text.lineStarts.length ? text.lineStarts[line + 1] : text.size;
  writer.text(mark);
  for (var at = start; at < end; at += PIECE) writer.bytes(text.bytes(at, Math.min(end, at + PIECE)));
  job.work += 16 + (end - start);
  if (text.bytes(end - 1, end)[0] !== 10) writer.text("\n" + NO_NEWLINE);
  if (job.work >= job.until) yield;
}

// Pieces of at most PIECE bytes copied, a longer run of bytes given as it is.
function makeWriter(pieces) {
  var buffer = new Uint8Array(PIECE);
  var used = 0;
  var writer = {};
  writer.flush = function () {
    if (used > 0) pieces.push(buffer.slice(0, used));
    used = 0;
  };
  writer.bytes = function (bytes) {
    if (bytes.length >= PIECE) {
      writer.flush();
      pieces.push(bytes);
      return;
    }
    if (used + bytes.length > PIECE) writer.flush();
    buffer.set(bytes, used);
    used += bytes.length;
  };
  writer.text = function (text) {
    writer.bytes(ascii(text));
  };
  return writer;
}

function ascii(text) {
  var bytes = new Uint8Array(text.length);
  for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const utf8 = new TextEncoder();
const ESCAPES = {0x22: '\\"', 0x5C: "\\\\", 0x07: "\\a", 0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0B: "\\v",
                 0x0C: "\\f", 0x0D: "\\r"};

// The path after its prefix (a/ or b/) as a patch names it: as it is where
// it holds only printable ASCII but the space, `"` and `\`; else in double
// quotes, with C's escapes and every other byte in octal, as git writes it
// and as git apply and GNU patch read it.
export function quotedPath(prefix, path) {
  var bytes = utf8.encode(prefix + path);
  var plain = bytes.every(function (byte) { return byte > 0x20 && byte < 0x7F && byte !== 0x22 && byte !== 0x5C; });
  if (plain) return bytes;
  var quoted = '"';
  bytes.forEach(function (byte) {
    if (ESCAPES[byte]) quoted += ESCAPES[byte];
    else if (byte < 0x20 || byte >= 0x7F) quoted += "\\" + byte.toString(8).padStart(3, "0");
    else quoted += String.fromCharCode(byte);
  });
  return ascii(quoted + '"');
}
