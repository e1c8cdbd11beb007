// What became of each script between two runs (compare/states.js), in
// node: the states and counts of paths, and tables compared by key.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("./helpers");
const s = require("./compare-scripts");

const {pairPaths, stateOf, countStates, startStates, startTableChanges} = h.pageModule("compare/states.js");
const {finishJob} = h.pageModule("compare/job.js");
const {makeText} = h.pageModule("output/output.js");

test("paths paired and their states from what differs", () => {
  expect(pairPaths(["b", "a", "c"], ["c", "d", "a"])).toEqual([
    {path: "a", before: 1, after: 2}, {path: "b", before: 0, after: -1},
    {path: "c", before: 2, after: 0}, {path: "d", before: -1, after: 1},
  ]);
  const cases = [
    [{before: -1, after: 0}, true, true, "added", false, false],
    [{before: 0, after: -1}, true, true, "removed", false, false],
    [{before: 0, after: 0}, true, true, "same", false, false],
    [{before: 0, after: 0}, false, true, "changed", true, false],
    [{before: 0, after: 0}, true, false, "changed", false, true],
    [{before: 0, after: 0}, false, false, "changed", true, true],
  ];
  for (const [pair, sameSource, sameTable, state, source, table] of cases) {
    expect(stateOf({path: "p", ...pair}, sameSource, sameTable)).toEqual({path: "p", state, source, table});
  }
  expect(countStates(cases.map(([pair, x, y]) => stateOf({path: "p", ...pair}, x, y))))
    .toEqual({added: 1, removed: 1, changed: 3, same: 1, all: 6});
});

test("two folders of the Linux build's outputs: scripts added, removed, changed in one token or the table only, the same", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-states-"));
  try {
    const script = s.scriptWithCuts(path.join(dir, "make"), 0.2, 50, 8, [0.1]);
    // A name of the same length in other letters: outputs of the same size.
    const fifth = s.tableEntries(script.bytes)[5].name;
    const sameLength = Buffer.from(fifth.toString("latin1").toUpperCase(), "latin1");
    // Each path's script before and after (null: not in that run; FAILED:
    // in the run, without outputs).
    const FAILED = "failed";
    const runs = {
      "d/same.b": [script.bytes, script.bytes],
      "d/token.b": [script.bytes, s.version(script, {renamedFunctions: [script.places[0]]})],
      "d/table.b": [script.bytes, s.version(script, {addedEntries: [[[9, 9, 9, 9], "unused"]]})],
      "d/both.b": [script.bytes, s.version(script, {names: {4: "other"}})],
      "d/size.b": [script.bytes, s.version(script, {names: {5: sameLength}})],
      "d/gone.b": [script.bytes, null],
      "d/new.b": [null, script.bytes],
      "d/failed.b": [FAILED, FAILED],
      "d/fixed.b": [FAILED, script.bytes],
    };
    const side = (k) => Object.entries(runs).filter(([, v]) => v[k] !== null).map(([rel, v]) => {
      if (v[k] === FAILED) return {path: rel, source: null, table: null};
      const out = s.outputsOf(path.join(dir, "o" + k), rel, v[k]);
      return {path: rel, source: s.textOf(makeText, out.source, 4096), table: s.textOf(makeText, out.table, 100)};
    });
    const job = startStates(side(0), side(1));
    const states = finishJob(job);
    const said = (found) => [found.state, found.source && "source", found.table && "table"].filter(Boolean).join(" ");
    expect(Object.fromEntries(states.map((found) => [found.path, said(found)]))).toEqual({
      "d/both.b": "changed source table", "d/failed.b": "same", "d/fixed.b": "changed source table",
      "d/gone.b": "removed", "d/new.b": "added", "d/same.b": "same", "d/size.b": "changed source table",
      "d/table.b": "changed table", "d/token.b": "changed source",
    });
    expect(countStates(states)).toEqual({added: 1, removed: 1, changed: 5, same: 2, all: 9});
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

test("tables compared by key: names added, removed and renamed, a key's first line standing for it", () => {
  const table = (lines) => s.textOf(makeText, Buffer.from(lines.map((l) => l + "\r\n").join(""), "latin1"), 7);
  const before = table(["// d/a.bt", "#define\t00000001\tkept", "#define\t00000002\tgone", "#define\t00000003\told",
                        "#define\t00000004\tfirst", "#define\t00000004\tsecond", "#define\t00000005\t\xE9t\xE9"]);
  const after = table(["// e/a.bt", "#define\t00000003\tnew", "#define\t00000001\tkept", "#define\t00000004\tfirst",
                       "#define\t00000006\tadded", "#define\t00000005\t\xE9t\xE9", "not a definition"]);
  const changes = finishJob(startTableChanges(before, after));
  const named = (bytes) => Buffer.from(bytes).toString("latin1");
  expect({
    added: changes.added.map((c) => [c.key, named(c.name), c.line]),
    removed: changes.removed.map((c) => [c.key, named(c.name), c.line]),
    renamed: changes.renamed.map((c) => [c.key, named(c.before), named(c.after), c.beforeLine, c.afterLine]),
  }).toEqual({
    added: [["00000006", "added", 4]],
    removed: [["00000002", "gone", 2]],
    renamed: [["00000003", "old", "new", 3, 1]],
  });
  // A table that is not there has no names.
  const none = finishJob(startTableChanges(null, after));
  expect([none.added.length, none.removed.length, none.renamed.length]).toEqual([5, 0, 0]);
});
