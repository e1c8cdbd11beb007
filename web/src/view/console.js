// The tool's standard output as a console shows it: the console panel of
// the item on screen.
import {$} from "../util.js";
import {latin1} from "../output/text.js";
import {consoleBytes} from "../item/item.js";

const BANNER_LINES = 14;

// Standard output as a console shows it: a backspace moves back one
// column, what follows overwrites, a tab moves to the next multiple of 8.
// A piece repeated many times shows as it does after its second copy.
// pieces: [[bytes, repeats]]; returns {lines, bell}.
function consoleLines(pieces) {
  var lines = [""];
  var column = 0;
  var bell = false;
  function put(text) {
    var line = lines[lines.length - 1];
    if (line.length < column) line += " ".repeat(column - line.length);
    lines[lines.length - 1] = line.slice(0, column) + text + line.slice(column + text.length);
    column += text.length;
  }
  var text = latin1.decode(consoleBytes(pieces));
  for (var i = 0; i < text.length; ++i) {
    var c = text[i];
    if (c === "\n") { lines.push(""); column = 0; }
    else if (c === "\r") column = 0;
    else if (c === "\b") column = Math.max(0, column - 1);
    else if (c === "\t") column = (Math.floor(column / 8) + 1) * 8;
    else if (c === "\x07") bell = true;
    else put(c);
  }
  return {lines: lines, bell: bell};
}

// The console's two texts scroll when a line is long or the window
// narrow; then each is a named region in the Tab order, so that the keys
// scroll it too. Checked when its text changes and when its size does.
const SCROLLING_NAMES = {"console-text": "Console output", "banner-text": "The tool's banner"};
let watched = null;

function watchScrolling() {
  if (watched) return;
  watched = new ResizeObserver(function (entries) {
    entries.forEach(function (entry) { markScrolling(entry.target); });
  });
  Object.keys(SCROLLING_NAMES).forEach(function (id) { watched.observe($(id)); });
  $("banner").addEventListener("toggle", function () { markScrolling($("banner-text")); });
}

function markScrolling(element) {
  var scrolls = element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight;
  if (scrolls === (element.getAttribute("tabindex") === "0")) return;
  if (scrolls) {
    element.setAttribute("tabindex", "0");
    element.setAttribute("role", "region");
    element.setAttribute("aria-label", SCROLLING_NAMES[element.id]);
  } else {
    ["tabindex", "role", "aria-label"].forEach(function (name) { element.removeAttribute(name); });
  }
}

export function clearConsole() {
  $("console-text").textContent = "";
  $("banner-text").textContent = "";
  $("console-panel").hidden = true;
}

export function showConsole(item) {
  var out = $("console-text");
  out.textContent = "";
  $("banner-text").textContent = "";
  $("console-panel").hidden = item.consoles.length === 0 && !item.errorLines;
  item.consoles.forEach(function (entry, index) {
    var shown = consoleLines(entry.pieces);
    if (index === 0) $("banner-text").textContent = shown.lines.slice(0, BANNER_LINES).join("\n");
    var command = document.createElement("div");
    command.className = "command";
    command.textContent = "> rivoreriruru " + entry.args.join(" ");
    out.append(command);
    shown.lines.slice(BANNER_LINES).forEach(function (line, at, all) {
      if (line === "" && at === all.length - 1) return;
      var row = document.createElement("div");
      if (line.indexOf("-> ERROR:") >= 0) row.className = "error";
      row.textContent = line;
      out.append(row);
    });
    if (shown.bell) {
      var done = document.createElement("div");
      done.className = "done";
      done.textContent = "done";
      out.append(done);
    }
  });
  if (item.state === "failed") {
    var row = document.createElement("div");
    row.className = "error";
    row.textContent = item.errorLines[0];
    out.append(row);
  }
  watchScrolling();
  markScrolling(out);
  markScrolling($("banner-text"));
}
