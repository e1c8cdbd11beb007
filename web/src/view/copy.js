// A view's selection copied: the file's text between its two places, lines
// apart by a line feed (the file's CR LF as LF), tabs and controls as the
// characters they are, a byte that is not UTF-8 as its windows-1252
// character (the nearest a text can come). Up to COPIED_AT_ONCE bytes the
// copy event (Ctrl+C) carries it at once. A larger one is made a slice at
// a time, a turn each, and handed to the clipboard as it comes (the
// Clipboard API's ClipboardItem takes a promise), with its progress and
// Stop on the view's bar. The browser takes what is copied in one piece,
// on the page's thread, so past ASKED_FROM bytes Ctrl+C copies nothing:
// the bar says how large the selection is and offers the copy; past
// MOST_COPIED bytes, or where the browser refuses it, it says so. The
// lines are offered as a download of the file's own bytes as well.
import {MiB, baseName, formatSize, nextTurn} from "../util.js";
import {clipboardText, decodeText} from "../output/text.js";
import {download} from "../output/download.js";
import {characterStart, selectedLines, selectedRange} from "./selection.js";

const COPIED_AT_ONCE = 4 * MiB;
const SLICE = 2 * MiB;
const ASKED_FROM = 32 * MiB;
// A clipboard is no place for more: a browser hands what is copied to the
// system whole, as one text.
const MOST_COPIED = 256 * MiB;

// The text copied for the bytes [from, to) of an output (makeText).
export function copiedText(output, from, to) {
  if (to <= from) return "";
  return clipboardText(decodeText(lineFeedsOnly(output.bytes(from, to))));
}

// The bytes with each CR LF as LF: the bytes between moved, not looked at
// one by one.
function lineFeedsOnly(bytes) {
  var out = null, put = 0, from = 0;
  for (var cr = bytes.indexOf(13); cr >= 0; cr = bytes.indexOf(13, cr + 1)) {
    if (bytes[cr + 1] !== 10) continue;
    out = out || new Uint8Array(bytes.length);
    out.set(bytes.subarray(from, cr), put);
    put += cr - from;
    from = cr + 1;
  }
  if (!out) return bytes;
  out.set(bytes.subarray(from), put);
  return out.subarray(0, put + bytes.length - from);
}

// Where a slice of a copy from `at` ends, before `end`: at a line's start,
// or, in a line longer than a slice, at a character's start that splits no
// CR LF.
export function sliceEnd(output, at, end) {
  if (end - at <= SLICE) return end;
  var cut = at + SLICE;
  var lineStart = output.lineStarts[output.lineOf(cut)];
  if (lineStart > at) return lineStart;
  cut = characterStart(output, cut, at);
  var pair = output.bytes(cut - 1, cut + 1);
  return pair[0] === 13 && pair[1] === 10 ? cut - 1 : cut;
}

// The bytes [from, to) of an output as views of its pieces, not copied.
function rangeParts(output, from, to) {
  var parts = [];
  for (var index = output.chunkAt(from); from < to; ++index) {
    var chunk = output.chunks[index];
    var piece = chunk.subarray(from - output.chunkStarts[index], Math.min(chunk.length, to - output.chunkStarts[index]));
    parts.push(piece);
    from += piece.length;
  }
  return parts;
}

function linesText(lines) {
  var first = (lines[0] + 1).toLocaleString("en"), last = (lines[1] + 1).toLocaleString("en");
  return lines[0] === lines[1] ? "line " + first : "lines " + first + " to " + last;
}

// view: from makeView. Gives the view its bar, and selectionChanged.
export function initCopy(view) {
  var bar = document.createElement("div");
  bar.className = "view-bar";
  bar.innerHTML = '<span class="view-said" role="status"></span>' +
                  '<button type="button" class="small" data-act="copy" hidden>Copy</button>' +
                  '<button type="button" class="small" data-act="save" hidden>Download lines</button>' +
                  '<button type="button" class="small" data-act="stop" hidden>Stop</button>';
  view.element.after(bar);
  var said = bar.querySelector(".view-said");
  var buttons = {};
  bar.querySelectorAll("button").forEach(function (button) { buttons[button.dataset.act] = button; });
  var job = null;  // the copy going on: {stopped}

  function say(text, shown) {
    said.textContent = text;
    buttons.copy.hidden = !shown.copy;
    buttons.save.hidden = !shown.save;
    buttons.stop.hidden = !shown.stop;
  }

  function what() {
    var range = selectedRange(view.selection);
    return linesText(selectedLines(view.selection)) + " (" + formatSize(range[1] - range[0]) + ")";
  }

  function tooLarge() {
    return "Not copied: " + what() + " is more than a clipboard takes (at most " + formatSize(MOST_COPIED) +
           " here). Download the lines instead.";
  }

  // reset: another file, or none; a copy going on stops.
  view.selectionChanged = function (view, reset) {
    if (reset && job) {
      job.stopped = true;
      job = null;
    }
    if (job) return;
    if (view.isSelectionEmpty()) say("", {});
    else say("Selected: " + what() + ".", {copy: true, save: true});
  };

  // Heard on the document: with nothing of its own selected, Firefox fires
  // the copy event at the body, not at the view that has the focus.
  document.addEventListener("copy", function (event) {
    if (document.activeElement !== view.element || !view.text || view.isSelectionEmpty()) return;
    event.preventDefault();
    var range = selectedRange(view.selection);
    var size = range[1] - range[0];
    if (size > ASKED_FROM) {
      say(size > MOST_COPIED ? tooLarge() : "Not copied yet: " + what() + " goes to the clipboard in one piece, which " +
          "holds the page up while the browser takes it, and the browser may refuse it. Copy to go on, or download " +
          "the lines.", {copy: size <= MOST_COPIED, save: true});
      return;
    }
    if (size > COPIED_AT_ONCE) {
      copyInSlices();
      return;
    }
    event.clipboardData.setData("text/plain", copiedText(view.text, range[0], range[1]));
    say("Copied " + what() + ".", {copy: true, save: true});
  });

  buttons.copy.addEventListener("click", copyInSlices);
  buttons.stop.addEventListener("click", function () {
    if (job) job.stopped = true;
  });
  buttons.save.addEventListener("click", function () {
    var range = selectedRange(view.selection);
    var lines = selectedLines(view.selection);
    var name = baseName(view.text.path).replace(/(\.[^.]*)?$/, function (extension) {
      return " (lines " + (lines[0] + 1) + "-" + (lines[1] + 1) + ")" + extension;
    });
    download(name, rangeParts(view.text, range[0], range[1]));
  });

  // The selection to the clipboard a slice at a time.
  function copyInSlices() {
    if (!view.text || view.isSelectionEmpty() || job) return;
    var output = view.text;
    var range = selectedRange(view.selection);
    var size = range[1] - range[0];
    var described = what();
    if (size > MOST_COPIED) {
      say(tooLarge(), {save: true});
      return;
    }
    if (!navigator.clipboard || !navigator.clipboard.write || typeof ClipboardItem === "undefined") {
      say("Not copied: this browser lets the page copy only what Ctrl+C copies at once, up to " +
          formatSize(COPIED_AT_ONCE) + ". Download the lines instead.", {save: true});
      return;
    }
    var mine = job = {stopped: false};  // stopped: by Stop, or another file shown
    var parts = [];
    var made = new Promise(function (resolve, reject) {
      var at = range[0];
      nextTurn(function slice() {
        if (mine.stopped || job !== mine) {
          reject(new Error("stopped"));
          return;
        }
        var end = sliceEnd(output, at, range[1]);
        // Each slice's text becomes its UTF-8 here, not all at the end.
        parts.push(new Blob([copiedText(output, at, end)]));
        at = end;
        say("Copying " + described + ": " + Math.floor((at - range[0]) / size * 100) + "%", {stop: true});
        if (at < range[1]) nextTurn(slice);
        else resolve(new Blob(parts, {type: "text/plain"}));
      });
    });
    say("Copying " + described + "\u2026", {stop: true});
    var written;
    try {
      written = navigator.clipboard.write([new ClipboardItem({"text/plain": made})]);
    } catch (error) {
      written = Promise.reject(error);
    }
    written.then(function () {
      if (job !== mine) return;
      job = null;
      say("Copied " + described + ".", {copy: true, save: true});
    }, function (error) {
      if (job !== mine) return;  // another file shown meanwhile
      job = null;
      if (mine.stopped) say("Copy stopped: the clipboard holds what it held.", {copy: true, save: true});
      else say("Not copied: the browser did not take " + described + " onto the clipboard (" +
               (error && error.message || error) + "). Download the lines instead.", {copy: true, save: true});
    });
  }
}
