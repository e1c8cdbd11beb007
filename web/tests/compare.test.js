// The comparison of two outputs, in node: the line diff (compare/diff.js)
// against diff -u of the Linux build's outputs, its slices bounded by the
// work they count, its rows and steps from change to change, and the words
// changed within a line (compare/words.js).
const {test, expect} = require("@playwright/test");
const {execFileSync, spawnSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("./helpers");
const s = require("./compare-scripts");

const {startDiff, MYERS_LINES} = h.pageModule("compare/diff.js");
const {SLICE_WORK, finishJob} = h.pageModule("compare/job.js");
const {changedWords, MOST_WORDS} = h.pageModule("compare/words.js");
const {makeText} = h.pageModule("output/output.js");

const scratch = () => fs.mkdtempSync(path.join(os.tmpdir(), "rivo-compare-"));

// The after file made from the before file and the diff: the before lines
// it keeps and the after lines it inserts, in order. Equal to the after
// file when the diff is right.
function applied(diff, before, after) {
  const parts = [];
  const line = (text, i) => Buffer.from(text.bytes(text.lineStarts[i], i + 1 < text.lineStarts.length ? text.lineStarts[i + 1] : text.size));
  let kept = 0;
  for (let k = 0; k < diff.count; ++k) {
    const [a0, a1, b0, b1] = diff.changes.subarray(4 * k, 4 * k + 4);
    for (; kept < a0; ++kept) parts.push(line(before, kept));
    for (let j = b0; j < b1; ++j) parts.push(line(after, j));
    kept = a1;
  }
  for (; kept < before.count; ++kept) parts.push(line(before, kept));
  return Buffer.concat(parts);
}

// The lines diff -u marks deleted or inserted.
function diffUCount(folder, before, after) {
  const dir = path.join(folder, "diff-u");
  fs.mkdirSync(dir, {recursive: true});
  fs.writeFileSync(path.join(dir, "before"), before);
  fs.writeFileSync(path.join(dir, "after"), after);
  const run = spawnSync("diff", ["-u", "before", "after"], {cwd: dir, maxBuffer: 1 << 30});
  if (run.status > 1) throw new Error("diff failed: " + run.stderr);
  return run.stdout.toString("latin1").split("\n").slice(2).filter((l) => /^[-+]/.test(l)).length;  // past --- and +++
}

// The least count of deleted and inserted lines, by the longest common
// subsequence (small inputs only).
function leastChanges(a, b) {
  const table = Array.from({length: a.length + 1}, () => new Int32Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; --i) {
    for (let j = b.length - 1; j >= 0; --j) {
      table[i][j] = a[i] === b[j] ? table[i + 1][j + 1] + 1 : Math.max(table[i + 1][j], table[i][j + 1]);
    }
  }
  return a.length + b.length - 2 * table[0][0];
}

const linesText = (lines, end = "\r\n") => Buffer.from(lines.map((l) => l + end).join(""), "utf8");

// A diff run to its end, a slice at a time, with the bytes each slice reads
// of the outputs counted apart from the work the engine counts itself.
function diffInSlices(before, after) {
  let read = 0;
  const counted = (text) => ({...text, bytes: (start, end) => {
    read += end - start;
    return text.bytes(start, end);
  }});
  const job = startDiff(before && counted(before), after && counted(after));
  let mostRead = 0;
  for (let done = false; !done;) {
    read = 0;
    done = job.step();
    mostRead = Math.max(mostRead, read);
  }
  return {diff: job.result, job, mostRead};
}

test("small diffs are minimal, and the lines they mark turn the one text into the other", () => {
  const cases = [
    {before: [], after: []},
    {before: [], after: ["a", "b"]},
    {before: ["a", "b"], after: []},
    {before: ["a", "b", "c"], after: ["a", "b", "c"]},
    {before: ["a", "b", "c"], after: ["a", "x", "c"]},
    {before: ["a", "b", "c", "d"], after: ["c", "d", "a", "b"]},
    {before: ["}", "}", "}", "x", "}"], after: ["}", "x", "}", "}", "}"]},
    {before: ["a", "a", "a"], after: ["a", "a"]},
    {before: ["x", "y"], after: ["x", "y"], afterEnd: "\n"},  // LF only: every line differs
    // Two lines of the same hash (FNV-1a, as lines.js hashes them): still different lines.
    {before: ["a", "line 69888", "b"], after: ["a", "line 571866", "b"]},
  ];
  // And random ones, from few distinct lines (so many repeat).
  let seed = 12345;
  const random = (n) => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n;
  for (let i = 0; i < 150; ++i) {
    const letters = 1 + random(6);
    cases.push({before: Array.from({length: random(40)}, () => "l" + random(letters)),
                after: Array.from({length: random(40)}, () => "l" + random(letters))});
  }
  for (const c of cases) {
    const beforeBytes = linesText(c.before), afterBytes = linesText(c.after, c.afterEnd);
    const before = s.textOf(makeText, beforeBytes, 7), after = s.textOf(makeText, afterBytes, 5);
    const diff = finishJob(startDiff(before, after));
    const name = JSON.stringify(c);
    expect(applied(diff, before, after).equals(afterBytes), name).toBe(true);
    const least = c.afterEnd ? c.before.length + c.after.length : leastChanges(c.before, c.after);
    expect(diff.deleted + diff.inserted, name).toBe(least);
    expect(diff.coarse, name).toBe(false);
  }
  // A last line without its line break differs from the same line with one.
  const noBreak = finishJob(startDiff(s.textOf(makeText, Buffer.from("a\r\nb\r\n")), s.textOf(makeText, Buffer.from("a\r\nb"))));
  expect([noBreak.deleted, noBreak.inserted]).toEqual([1, 1]);
  // A file that is not there is empty.
  expect(finishJob(startDiff(null, s.textOf(makeText, linesText(["a", "b"])))).inserted).toBe(2);
});

test("Linux outputs: no more lines marked than diff -u marks, and the marked lines turn one output into the other", () => {
  const dir = scratch();
  try {
    const script = s.scriptWithCuts(dir, 1, 300, 11, [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]);
    const p = script.places;
    const versions = [
      {name: "the same", change: {}},
      {name: "one token (a function's name)", change: {renamedFunctions: [p[4]]}},
      {name: "names renamed (each used all over)", change: {names: {2: "renamedOne", 40: "r", 77: "a_longer_name_than_before"}}},
      {name: "functions dropped, repeated and moved",
       change: {order: [0, 1, 3, 2, 5, 5, 6, 8, 9], renamedFunctions: [p[6]], names: {9: "n"}}},
      {name: "the first half gone", change: {order: [5, 6, 7, 8, 9]}},
    ];
    const before = s.outputsOf(dir, "v/s.b", script.bytes);
    for (const v of versions) {
      const after = s.outputsOf(path.join(dir, "after"), "v/s.b", s.version(script, v.change));
      for (const kind of ["source", "table"]) {
        const a = s.textOf(makeText, before[kind]), b = s.textOf(makeText, after[kind]);
        const {diff} = diffInSlices(a, b);
        const name = v.name + ", " + kind;
        expect(applied(diff, a, b).equals(after[kind]), name).toBe(true);
        expect(diff.deleted + diff.inserted, name).toBeLessThanOrEqual(diffUCount(dir, before[kind], after[kind]));
        expect(diff.coarse, name).toBe(false);
      }
    }
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

test("a pair of 20 MiB scripts with many changes: every slice's work bounded, the diff no larger than diff -u's", () => {
  const dir = scratch();
  try {
    // Cut in pieces of a few functions (3 to 3.02 MiB, ...) and larger ones
    // between: two small pieces swapped, one repeated, one dropped, 4 MiB
    // dropped; a function renamed after every other cut; 40 of the 2,000
    // names renamed, each used all over.
    const script = s.scriptWithCuts(dir, 20, 2000, 3, [3, 3.02, 3.04, 7, 7.02, 11, 11.02, 11.04, 15]);
    const names = {};
    for (let i = 0; i < 2000; i += 50) names[i] = "renamed" + i;
    const order = [0, 2, 1, 3, 4, 4, 5, 7, 9];
    const changed = s.version(script, {order, names, renamedFunctions: script.places.filter((_, i) => i % 2 === 0)});
    const before = s.outputsOf(dir, "v/big.b", script.bytes).source;
    const after = s.outputsOf(path.join(dir, "after"), "v/big.b", changed).source;
    const a = s.textOf(makeText, before, 16 << 20), b = s.textOf(makeText, after, 16 << 20);
    const {diff, job, mostRead} = diffInSlices(a, b);
    // The work is done in many slices, none of which does more than a
    // slice's work and one step of Myers' algorithm, nor reads more bytes.
    expect(job.slices).toBeGreaterThan(20);
    expect(job.mostSliceWork).toBeLessThanOrEqual(SLICE_WORK + MYERS_LINES * MYERS_LINES);
    expect(mostRead).toBeLessThanOrEqual(SLICE_WORK + 65536);
    expect(diff.count).toBeGreaterThan(10000);
    expect(applied(diff, a, b).equals(after)).toBe(true);
    expect(diff.deleted + diff.inserted).toBeLessThanOrEqual(diffUCount(dir, before, after));
    expect(diff.coarse).toBe(false);
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

test("past what Myers' algorithm may take, a coarser diff that says so, bounded all the same; a job stops where it is", () => {
  let seed = 99;
  const random = (n) => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n;
  const braces = Array.from({length: 10000}, () => ["{", "}", "endif"][random(3)]);
  const thinned = braces.flatMap((line, i) => (i % 3 === 0 ? [] : i % 100 === 1 ? ["new " + i, line] : [line]));
  const cases = [
    // 10,000 lines each of two kinds: lines in common everywhere, nothing to split by.
    {name: "two kinds of lines", before: Array.from({length: 10000}, () => "xy"[random(2)]),
     after: Array.from({length: 10000}, () => "xy"[random(2)]), coarse: true},
    // 10,000 lines each with nothing in common: all deleted, all inserted, which is exact.
    {name: "nothing in common", before: Array.from({length: 10000}, (_, i) => "a" + i),
     after: Array.from({length: 10000}, (_, i) => "b" + i), coarse: false},
    // Lines repeated a few times each, moved about.
    {name: "lines found a few times", before: Array.from({length: 12000}, (_, i) => "r" + (i % 3000)),
     after: Array.from({length: 12000}, (_, i) => "r" + ((i * 7) % 3000)), coarse: false},
    // Lines found all over, a third of them left out and new ones put in:
    // nothing to split by, but the one side's lines that the other has
    // are the other's with lines left out, so the diff is exact.
    {name: "a side the other with lines left out", before: braces, after: thinned, coarse: false,
     least: braces.length + thinned.length - 2 * thinned.filter((line) => !line.startsWith("new")).length},
  ];
  for (const c of cases) {
    const beforeBytes = linesText(c.before), afterBytes = linesText(c.after);
    const a = s.textOf(makeText, beforeBytes), b = s.textOf(makeText, afterBytes);
    const {diff, job} = diffInSlices(a, b);
    expect(diff.coarse, c.name).toBe(c.coarse);
    if (c.least !== undefined) expect(diff.deleted + diff.inserted, c.name).toBe(c.least);
    expect(applied(diff, a, b).equals(afterBytes), c.name).toBe(true);
    expect(job.mostSliceWork, c.name).toBeLessThanOrEqual(SLICE_WORK + MYERS_LINES * MYERS_LINES);
    if (!c.coarse) expect(diff.coarseRegions.length, c.name).toBe(0);
  }
  const many = Array.from({length: 300000}, (_, i) => "line " + i);
  const job = startDiff(s.textOf(makeText, linesText(many)), s.textOf(makeText, linesText(many.slice(1))));
  expect(job.step()).toBe(false);
  const work = job.work;
  job.stop();
  expect(job.step()).toBe(true);
  expect([job.work, job.result, job.stopped]).toEqual([work, undefined, true]);
});

test("rows as a unified diff shows them, and the steps from change to change", () => {
  // before: a b c d e f g h; after: a X c d e Y Z W h -> changes b/X and f g/Y Z W.
  const before = s.textOf(makeText, linesText(["a", "b", "c", "d", "e", "f", "g", "h"]));
  const after = s.textOf(makeText, linesText(["a", "X", "c", "d", "e", "Y", "Z", "W", "h"]));
  const diff = finishJob(startDiff(before, after));
  const rows = [];
  for (let row = 0; row < diff.rowCount; ++row) {
    const r = diff.rowAt(row);
    rows.push([r.kind[0], r.before, r.after, r.pair, diff.changeAt(row)].join(" "));
  }
  expect(rows).toEqual([
    "s 0 0 -1 -1",
    "d 1 -1 1 0", "i -1 1 1 0",
    "s 2 2 -1 -1", "s 3 3 -1 -1", "s 4 4 -1 -1",
    "d 5 -1 5 1", "d 6 -1 6 1", "i -1 5 5 1", "i -1 6 6 1", "i -1 7 -1 1",
    "s 7 8 -1 -1",
  ]);
  const steps = [
    [0, 1, -1], [1, 6, -1], [2, 6, 1], [5, 6, 1], [6, -1, 1], [7, -1, 6], [11, -1, 6],
  ];
  for (const [row, next, previous] of steps) {
    expect([diff.nextChange(row), diff.previousChange(row)], "row " + row).toEqual([next, previous]);
  }
});

test("the words changed within a changed line, as byte ranges of each line", () => {
  const cases = [
    {before: "\t\t:: x = #int(1,00000001)# ;", after: "\t\t:: x = #int(2,00000002)# ;",
     marked: [["1", "00000001"], ["2", "00000002"]]},
    {before: "café au lait", after: "cafe au lait", marked: [["café"], ["cafe"]]},
    {before: "日本語のテキスト", after: "日本語のテクスト", marked: [["キ"], ["ク"]]},
    {before: "a b c", after: "a b c d", marked: [[], [" d"]]},
    {before: "x\t\ty", after: "x\ty", marked: [["\t\t"], ["\t"]]},
    {before: "", after: "x", marked: [[], ["x"]]},
    {before: "same", after: "same", marked: [[], []]},
    {before: "name\xE9 = 1", after: "name = 1", bytes: true, marked: [["name\xE9"], ["name"]]},
  ];
  const bytesOf = (c, text) => Buffer.from(text, c.bytes ? "latin1" : "utf8");
  for (const c of cases) {
    const before = bytesOf(c, c.before), after = bytesOf(c, c.after);
    const found = changedWords(new Uint8Array(before), new Uint8Array(after));
    const text = (bytes, ranges) => ranges.map(([start, end]) => bytes.subarray(start, end).toString(c.bytes ? "latin1" : "utf8"));
    expect([text(before, found.before), text(after, found.after)], c.before).toEqual(c.marked);
    expect(found.whole).toBe(false);
  }
  // Too many words between the same start and end: that part marked whole.
  const many = (n, word) => Array.from({length: n}, (_, i) => word + i).join(" ");
  const before = Buffer.from("start " + many(MOST_WORDS, "a") + " end"), after = Buffer.from("start " + many(MOST_WORDS, "b") + " end");
  const found = changedWords(new Uint8Array(before), new Uint8Array(after));
  expect(found.whole).toBe(true);
  expect([found.before, found.after]).toEqual([[[6, before.length - 4]], [[6, after.length - 4]]]);
});
