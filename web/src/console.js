// The tool's standard output as a console shows it, the console panel of
// the item on screen, and the tool's error lines with a plain sentence
// beside each kind.
import {$} from "./util.js";
import {latin1} from "./text.js";

const BANNER_LINES = 14;

// Standard output as a console shows it: a backspace moves back one
// column, what follows overwrites, a tab moves to the next multiple of 8.
// A piece repeated many times shows as it does after its second copy.
// pieces: [[bytes, repeats]]; returns {lines, bell}.
export function consoleLines(pieces) {
  var lines = [""];
  var column = 0;
  var bell = false;
  function put(text) {
    var line = lines[lines.length - 1];
    if (line.length < column) line += " ".repeat(column - line.length);
    lines[lines.length - 1] = line.slice(0, column) + text + line.slice(column + text.length);
    column += text.length;
  }
  pieces.forEach(function (piece) {
    var text = latin1.decode(piece[0]);
    for (var copy = 0; copy < Math.min(piece[1], 2); ++copy) {
      for (var i = 0; i < text.length; ++i) {
        var c = text[i];
        if (c === "\n") { lines.push(""); column = 0; }
        else if (c === "\r") column = 0;
        else if (c === "\b") column = Math.max(0, column - 1);
        else if (c === "\t") column = (Math.floor(column / 8) + 1) * 8;
        else if (c === "\x07") bell = true;
        else put(c);
      }
    }
  });
  return {lines: lines, bell: bell};
}

// The "-> ERROR:" lines of every command line of an item.
export function errorLinesOf(item) {
  var lines = [];
  item.consoles.forEach(function (run) {
    consoleLines(run.pieces).lines.forEach(function (line) {
      if (line.indexOf("-> ERROR:") >= 0) lines.push(line);
    });
  });
  return lines;
}

// A plain sentence beside the tool's own message.
const EXPLAINED = [
  [/Bad key offset!/, "No value table where a compiled script keeps one: this is probably not a compiled Vorn script."],
  [/Can't open file/, "The page could not open this file."],
  [/Can't read file/, "The browser could not read this file whole (has it changed, or is it 4 GiB or more?)."],
  [/Can't (decompile|extract table) to/, "The page could not keep the file the tool wrote."],
];

export function explain(lines) {
  var said = [];
  EXPLAINED.forEach(function (row) {
    if (lines.some(function (line) { return row[0].test(line); })) said.push(row[1]);
  });
  return said;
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
}
