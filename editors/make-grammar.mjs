// Writes the TextMate grammar of the files the tool writes, .bs (-d) and
// .bt (-e), with its keywords from the tool's own token table:
//   node editors/make-grammar.mjs KEYWORDS_TXT OUT_JSON
// KEYWORDS_TXT is what `print_tokens keywords` prints (image/print_tokens.cpp):
// "opcode word" per line, " glued" where the tool writes no space after
// the word, so that a name may follow in the same run of letters
// ("returnx"). Nothing else here names a keyword.
//
// Scopes: keywords keyword.control.vorn; names variable.other.vorn; a key
// the table lacks, #id(KEY)#, constant.other.key.vorn; the values
// #int(...)# constant.numeric.integer.vorn, #float(...)#
// constant.numeric.float.vorn, #xy(...)# constant.numeric.pair.vorn and
// #text(n,"...")# string.quoted.double.vorn; the ":: " that starts each
// line of the body punctuation.definition.line.vorn; #include, #begin, #end
// and #GLOBAL# keyword.control.directive.vorn; and in the table file,
// "// path" comment.line.double-slash.vorn and each #define line
// meta.preprocessor.define.vorn, its key constant.other.key.vorn and its
// name variable.other.vorn.
//
// Without the script's table a word can't always be told apart as the tool
// wrote it: a keyword written without a space after it is taken for that
// keyword when letters follow ("returnx": return, then the name x), and
// AND or NOT right after a name ("xAND y") for the keyword. A text ends at
// the first `")# ` after its start: its count of bytes can't be read by a
// TextMate grammar, so a text that itself holds `")# ` ends there.
import {readFileSync, writeFileSync} from "node:fs";

const [keywordsFile, out] = process.argv.slice(2);
if (!keywordsFile || !out) {
  console.error("usage: node make-grammar.mjs KEYWORDS_TXT OUT_JSON");
  process.exit(2);
}

const all = [];
const glued = [];
for (const line of readFileSync(keywordsFile, "latin1").split(/\r?\n/)) {
  if (!/^[0-9]/.test(line)) continue;
  const matched = /^([0-9]+) ([A-Za-z]+)( glued)?$/.exec(line);
  if (!matched) {
    console.error("make-grammar.mjs: can't read the line \"" + line + "\" of " + keywordsFile);
    process.exit(1);
  }
  all.push(matched[2]);
  if (matched[3]) glued.push(matched[2]);
}
if (all.length === 0) {
  console.error("make-grammar.mjs: no keyword in " + keywordsFile);
  process.exit(1);
}
// Longest first, so that an alternation takes "endif" before "end..." and
// "endfunction" before "endif".
const longestFirst = (words) => [...new Set(words)].sort((a, b) => b.length - a.length || (a < b ? -1 : 1));
const ALL = "(?:" + longestFirst(all).join("|") + ")";
const GLUED = "(?:" + longestFirst(glued).join("|") + ")";

// A character of a word the tool writes: anything but white space and the
// punctuation it writes around names and values.
const WORD = "[^\\s#()\\[\\]{};=+\\-*/<>.,|\":]";
const NOT_AFTER_WORD = "(?<!" + WORD + ")";
const NOT_BEFORE_WORD = "(?!" + WORD + ")";
// Keywords the tool writes right after a name, with a space after them.
const AFTER_NAME = "(?:AND|NOT)";

const DECIMAL = "-?[0-9]+";
const KEY = "[0-9A-F]{8}";
const FLOAT = "-?(?:inf|nan|[0-9]+\\.[0-9]+)";

const grammar = {
  $schema: "https://raw.githubusercontent.com/martinring/tmlanguage/master/tmlanguage.json",
  name: "Vorn",
  scopeName: "source.vorn",
  fileTypes: ["bs", "bt"],
  patterns: [
    {include: "#table"},
    {include: "#directives"},
    {include: "#body"},
  ],
  repository: {
    table: {
      patterns: [
        {name: "comment.line.double-slash.vorn", match: "^//.*$"},
        {
          name: "meta.preprocessor.define.vorn",
          match: "^(#define)(\\t)(" + KEY + ")(\\t)([^\\r\\n]*)",
          captures: {
            1: {name: "keyword.control.directive.define.vorn"},
            3: {name: "constant.other.key.vorn"},
            5: {name: "variable.other.vorn"},
          },
        },
      ],
    },
    directives: {
      patterns: [
        {
          name: "meta.preprocessor.include.vorn",
          match: "^(#include) (<)([^\\r\\n]*)(>)",
          captures: {
            1: {name: "keyword.control.directive.vorn"},
            2: {name: "punctuation.definition.string.begin.vorn"},
            3: {name: "string.quoted.other.lt-gt.include.vorn"},
            4: {name: "punctuation.definition.string.end.vorn"},
          },
        },
        {name: "keyword.control.directive.vorn", match: "^#(?:begin|end)(?=\\r?$)"},
      ],
    },
    body: {
      patterns: [
        {match: "^\\t*(::) ", captures: {1: {name: "punctuation.definition.line.vorn"}}},
        {include: "#values"},
        {name: "keyword.control.directive.vorn", match: "#GLOBAL#"},
        {name: "keyword.control.vorn", match: NOT_AFTER_WORD + GLUED + "*" + ALL + NOT_BEFORE_WORD},
        {name: "keyword.control.vorn", match: NOT_AFTER_WORD + GLUED + "+(?=" + WORD + ")"},
        {name: "keyword.control.vorn", match: "(?<=" + WORD + ")" + AFTER_NAME + "(?= )"},
        {name: "variable.other.vorn", match: "(?:(?!" + AFTER_NAME + " )" + WORD + ")+"},
        {name: "punctuation.separator.names.vorn", match: "(?<= )\\|(?= )"},
        {name: "keyword.operator.vorn", match: "[=+\\-*/<>]"},
        {name: "punctuation.terminator.vorn", match: ";"},
        {name: "punctuation.accessor.vorn", match: "\\."},
        {name: "punctuation.section.brackets.vorn", match: "[\\[\\]]"},
        {name: "punctuation.section.braces.vorn", match: "[{}]"},
        {name: "punctuation.section.parens.vorn", match: "[()]"},
      ],
    },
    values: {
      patterns: [
        {name: "constant.other.key.vorn", match: "#id\\(" + KEY + "\\)#"},
        {name: "constant.numeric.integer.vorn", match: "#int\\(" + DECIMAL + "," + KEY + "\\)#"},
        {name: "constant.numeric.float.vorn", match: "#float\\(" + FLOAT + "\\)#"},
        {name: "constant.numeric.pair.vorn", match: "#xy\\(" + FLOAT + ", " + FLOAT + "\\)#"},
        {
          name: "string.quoted.double.vorn",
          begin: "#text\\(" + DECIMAL + ",\"",
          beginCaptures: {0: {name: "punctuation.definition.string.begin.vorn"}},
          end: "\"\\)#(?= )",
          endCaptures: {0: {name: "punctuation.definition.string.end.vorn"}},
        },
      ],
    },
  },
};

writeFileSync(out, JSON.stringify(grammar, null, 2) + "\n");
