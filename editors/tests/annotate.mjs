// Writes vscode-tmgrammar-test's test files from the files the tool wrote:
// each line as the tool wrote it, and under it an assertion line for each
// expectation that falls on it.
//   node annotate.mjs KEYWORDS_TXT EXPECTED_TXT SOURCE.bs TABLE.bt OUT_DIR
// EXPECTED_TXT: see expected.txt. Each keyword of KEYWORDS_TXT (the token
// table's words, as print_tokens prints them) is expected as a keyword
// where it stands alone on a line. An expectation whose text is not in the
// file fails the run: the tool no longer writes what the test checks.
import {readFileSync, writeFileSync} from "node:fs";
import {basename, join} from "node:path";

const [keywordsFile, expectedFile, sourceFile, tableFile, outDir] = process.argv.slice(2);
const COMMENT = "//";
const files = {bs: sourceFile, bt: tableFile};
const lines = {};
for (const [kind, file] of Object.entries(files)) lines[kind] = readFileSync(file, "latin1").split("\n");
const notes = {bs: new Map(), bt: new Map()};  // line index -> [assertion lines]
let failed = false;

function expect(kind, line, start, length, scopes) {
  const mark = start < COMMENT.length
    ? COMMENT + " <" + "~".repeat(start) + "-".repeat(length) + " " + scopes
    : COMMENT + " ".repeat(start - COMMENT.length) + "^".repeat(length) + " " + scopes;
  if (!notes[kind].has(line)) notes[kind].set(line, []);
  notes[kind].get(line).push(mark);
}

for (const row of readFileSync(expectedFile, "utf8").split("\n")) {
  if (row === "" || row.startsWith("#")) continue;
  const [kind, marked, scopes] = row.split("\t");
  const text = marked.replaceAll("\\t", "\t");
  const open = text.indexOf("[");
  const close = text.indexOf("]", open);
  const whole = text.slice(0, open) + text.slice(open + 1, close) + text.slice(close + 1);
  const index = lines[kind].findIndex((line) => line.includes(whole));
  if (index < 0) {
    console.error("annotate.mjs: no line of the ." + kind + " holds " + JSON.stringify(whole));
    failed = true;
    continue;
  }
  expect(kind, index, lines[kind][index].indexOf(whole) + open, close - open - 1, scopes);
}

// Every keyword, on the line where it stands alone (after the indentation
// and ":: ", or with the spaces the tool writes around it).
for (const line of readFileSync(keywordsFile, "latin1").split("\n")) {
  const matched = /^[0-9]+ ([A-Za-z]+)/.exec(line);
  if (!matched) continue;
  const word = matched[1];
  const index = lines.bs.findIndex((text) => text.replace(/^\t*(:: )?/, "").replace(/\r$/, "").trim() === word);
  if (index < 0) {
    console.error("annotate.mjs: the keyword " + word + " stands alone on no line of the .bs");
    failed = true;
    continue;
  }
  const at = lines.bs[index].search(new RegExp("(?<![A-Za-z])" + word + "(?![A-Za-z])"));
  expect("bs", index, at, word.length, "keyword.control.vorn - variable.other.vorn");
}

for (const [kind, file] of Object.entries(files)) {
  const out = [COMMENT + ' SYNTAX TEST "source.vorn" "' + basename(file) + ', as the tool wrote it"'];
  lines[kind].forEach((line, index) => {
    out.push(line);
    for (const note of notes[kind].get(index) || []) out.push(note);
  });
  writeFileSync(join(outDir, basename(file) + ".test"), Buffer.from(out.join("\n"), "latin1"));
}
process.exit(failed ? 1 : 0);
