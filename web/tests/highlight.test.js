// The source's colours, in node (no page): each value in the exact form
// the tool writes it, and work in proportion to a row's length whatever
// the row holds (no pattern runs on to the row's end from each "#").
const {test, expect} = require("@playwright/test");
const h = require("./helpers");

let loaded = null;
async function highlight() {
  loaded = loaded || await h.pageModuleWithKeywords("view/highlight.js");
  return loaded;
}

// [text, kind] of each coloured part of a line (not the first, which is
// the #include line).
async function parts(line) {
  const {sourceSegments} = await highlight();
  return sourceSegments(line, 1, null).map((segment) => [line.slice(segment[0], segment[1]), segment[2]]);
}

const FORMS = [
  {name: "the forms as written", line: '#id(A0B0C0D0)# #int(-2147483648,80000000)# #float(-1.50000000)# #xy(inf, -nan)# ',
   parts: [["#id(A0B0C0D0)#", "unknown"], ["#int(-2147483648,80000000)#", "value"], ["#float(-1.50000000)#", "value"],
           ["#xy(inf, -nan)#", "value"]]},
  {name: "a text, to the first \")# after its head", line: '\t\t:: Print(#text(12,"Hello, Vorn!")# ) ;',
   parts: [["Print", "name"], ['#text(12,"Hello, Vorn!")#', "value"]]},
  {name: "a text holding quotes and brackets", line: 'x #text(0,"a"b)#c")# y',
   parts: [["x", "name"], ['#text(0,"a"b)#c")#', "value"], ["y", "name"]]},
  {name: "near misses: no value", line: "#int(1,0000000)# #float(1.5)# #id(a0b0c0d0)# #xy(1.00000000,2.00000000)# ",
   parts: [["int", "name"], ["float", "name"], ["id", "name"], ["a0b0c0d0", "name"], ["xy", "name"]]},
  {name: "a text never closed", line: '#text(3,"abc x',
   parts: [["text", "name"], ["abc", "name"], ["x", "name"]]},
  {name: "keywords after #", line: "#begin #end #GLOBAL#x", parts: [["#begin", "keyword"], ["#end", "keyword"],
                                                                    ["#GLOBAL#", "keyword"], ["x", "name"]]},
];
for (const form of FORMS) {
  test("colours: " + form.name, async () => {
    expect(await parts(form.line)).toEqual(form.parts);
  });
}

// Rows made to be slow for a pattern that runs from each "#" to the row's
// end: each examined a bounded number of times per character.
const HARD_ROWS = [
  {name: "a quote, then #int( over and over", row: 'a"' + "#int(".repeat(4000)},
  {name: "#text( heads never closed", row: '#text(1,"'.repeat(3000)},
  {name: "#text( heads closed at the very end", row: '#text(1,"'.repeat(3000) + '")# '},
  {name: "#xy( with digits and no end", row: "#xy(1.00000000, ".repeat(2000)},
  {name: "quotes and brackets", row: '")#("'.repeat(5000)},
];
for (const hard of HARD_ROWS) {
  test("colouring is linear in the row: " + hard.name, async () => {
    const {sourceSegments, colouring} = await highlight();
    const examined = (row) => {
      colouring.examined = 0;
      sourceSegments(row, 1, null);
      return colouring.examined;
    };
    const once = examined(hard.row);
    expect(once, hard.row.length + " characters").toBeLessThanOrEqual(120 * hard.row.length);
    // Four times the row, four times the work (a quadratic scan would be
    // sixteen), give or take the row's end.
    expect(examined(hard.row.repeat(4))).toBeLessThanOrEqual(5 * once);
  });
}
