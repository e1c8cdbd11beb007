// The unified diff of two runs (compare/patch.js), in node: patch -p1 and
// git apply take it, and it turns the "before" outputs into the "after"
// ones byte for byte.
const {test, expect} = require("@playwright/test");
const {execFileSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("./helpers");
const s = require("./compare-scripts");

const {startPatch, quotedPath} = h.pageModule("compare/patch.js");
const {finishJob} = h.pageModule("compare/job.js");
const {makeText} = h.pageModule("output/output.js");

// Every file below dir: {relative path: bytes}.
function filesIn(dir) {
  const found = {};
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, {withFileTypes: true})) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else found[path.relative(dir, full)] = fs.readFileSync(full);
    }
  };
  walk(dir);
  return found;
}

test("the patch of two runs: patch -p1 and git apply turn the before outputs into the after ones, byte for byte", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-patch-"));
  try {
    const script = s.scriptWithCuts(path.join(dir, "make"), 0.3, 100, 5, [0.1, 0.2]);
    const variants = {
      "v/a.b": [script.bytes, s.version(script, {renamedFunctions: [script.places[1]]})],  // one token
      "v/t.b": [script.bytes, s.version(script, {addedEntries: [[[1, 2, 3, 4], "onlyInTheTable"]]})],
      "v/n.b": [script.bytes, s.version(script, {names: {3: "renamed", 7: Buffer.from([0x82, 0xA0])}, order: [0, 2, 1]})],
      "v/same.b": [script.bytes, script.bytes],
      "v/gone.b": [script.bytes, null],
      "v/new.b": [null, s.version(script, {order: [2]})],
      "v/with space \u00e9.b": [script.bytes, s.version(script, {names: {1: "x"}})],
    };
    const before = {}, after = {};
    for (const [rel, [old, now]] of Object.entries(variants)) {
      if (old) Object.assign(before, {[rel + "s"]: s.outputsOf(path.join(dir, "o1"), rel, old).source,
                                      [rel + "t"]: s.outputsOf(path.join(dir, "o1"), rel, old).table});
      if (now) Object.assign(after, {[rel + "s"]: s.outputsOf(path.join(dir, "o2"), rel, now).source,
                                     [rel + "t"]: s.outputsOf(path.join(dir, "o2"), rel, now).table});
    }
    // And files the tool doesn't write, for the line ends: a last line
    // without a line break, one that gains or loses one, CR without LF,
    // LF without CR.
    const odd = {
      "x/no-break.txt": ["a\r\nb\r\nc", "a\r\nB\r\nc"],
      "x/break-added.txt": ["a\r\nb", "a\r\nb\r\n"],
      "x/break-lost.txt": ["a\r\nb\r\n", "a\r\nb"],
      "x/cr.txt": ["a\rb\r\nc\r\n", "a\rB\r\nc\r\n"],
      "x/lf.txt": ["1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "1\n2\n3\nfour\n5\n6\n7\n8\n9\n10\neleven\n12\n"],
      "x/gone-no-break.txt": ["only", null],
      "x/new-no-break.txt": [null, "new\r\nlast"],
    };
    for (const [rel, [old, now]] of Object.entries(odd)) {
      if (old !== null) before[rel] = Buffer.from(old, "latin1");
      if (now !== null) after[rel] = Buffer.from(now, "latin1");
    }
    const paths = [...new Set([...Object.keys(before), ...Object.keys(after)])].sort();
    const files = paths.map((rel) => ({
      path: rel,
      before: before[rel] ? s.textOf(makeText, before[rel], 1000) : null,
      after: after[rel] ? s.textOf(makeText, after[rel], 999) : null,
    }));
    // An empty file added: no hunk to say it with, so not in the patch.
    files.push({path: "x/empty.txt", before: null, after: s.textOf(makeText, Buffer.alloc(0))});
    const patch = Buffer.concat(finishJob(startPatch(files)));
    const patchFile = path.join(dir, "run.patch");
    fs.writeFileSync(patchFile, patch);
    const text = patch.toString("latin1");
    expect(text).toContain("--- a/v/a.bs\n+++ b/v/a.bs\n");
    expect(text).toContain("--- a/v/gone.bs\n+++ /dev/null\n");
    expect(text).toContain("--- /dev/null\n+++ b/v/new.bt\n");
    expect(text).toContain('--- "a/v/with space \\303\\251.bs"\n');
    expect(text).toContain("\n-b\n\\ No newline at end of file\n+b\r\n");
    expect(text).not.toContain("v/same.b");
    expect(text).not.toContain("empty.txt");

    for (const [tool, args] of [["patch", ["-p1", "--batch", "-i", patchFile]], ["git", ["apply", patchFile]]]) {
      const work = path.join(dir, tool);
      for (const [rel, bytes] of Object.entries(before)) h.writeFile(work, rel, bytes);
      execFileSync(tool, args, {cwd: work, stdio: ["ignore", "pipe", "pipe"]});
      expect(filesIn(work), tool).toEqual(after);
    }
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

test("paths in a patch: as they are where they can be, else quoted as git quotes them", () => {
  const cases = [
    ["data/ai/a.bs", "a/data/ai/a.bs"],
    ["my file.bs", '"a/my file.bs"'],
    ["caf\u00e9.bs", '"a/caf\\303\\251.bs"'],
    ['q"uote\\.bs', '"a/q\\"uote\\\\.bs"'],
    ["tab\there.bs", '"a/tab\\there.bs"'],
    ["bell\u0007.bs", '"a/bell\\a.bs"'],
    ["del\u007f.bs", '"a/del\\177.bs"'],
  ];
  for (const [given, written] of cases) expect(Buffer.from(quotedPath("a/", given)).toString("latin1"), given).toBe(written);
});
