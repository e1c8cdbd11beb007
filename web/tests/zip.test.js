// The run's zip as extractors read it: Info-ZIP's unzip, Python's zipfile,
// bsdtar and 7z extract every name as the list shows it, and every file as
// the Linux build writes it; names that would be unsafe, that Windows
// can't hold or that would clash on another system are said in the list
// and made safe.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");
const h = require("./helpers");
const x = require("./extractors");

test.skip(x.missing().length > 0, "missing: " + x.missing().join(", "));

// The files under dir, by their paths from it; names read as bytes, so
// that one that is no UTF-8 shows in a diff rather than failing the walk.
function filesUnder(dir, prefix = Buffer.alloc(0)) {
  const here = Buffer.concat([Buffer.from(dir + "/"), prefix]);
  return fs.readdirSync(here, {withFileTypes: true, encoding: "buffer"}).flatMap((entry) => {
    const rel = prefix.length ? Buffer.concat([prefix, Buffer.from("/"), entry.name]) : entry.name;
    return entry.isDirectory() ? filesUnder(dir, rel) : [rel.toString("utf8")];
  });
}

// The zip's names as the list gives them: an item's outputs by its path,
// or by the names its note gives. Returns {zip name: path given}.
async function namesInList(page) {
  const names = {};
  for (const item of await page.locator("#file-list .item").all()) {
    const given = await item.evaluate((option) => option.item.path);
    const note = item.locator(".zip-note");
    if (await note.count()) {
      const [, source, table] = (await note.textContent()).match(/^in the zip as (.+?s), (.+?t): /);
      names[source] = given + "s";
      names[table] = given + "t";
    } else {
      names[given + "s"] = given + "s";
      names[given + "t"] = given + "t";
    }
  }
  return names;
}

// Downloads the run's zip; extracts it with unzip, zipfile, bsdtar and 7z;
// each name is one the list gives, each file the Linux build's output for
// the path given, and no name one that Windows' own extractor could not
// create. Returns the entries as zipfile reads them.
async function checkZip(page, info, top) {
  await expect(page.getByRole("button", {name: "Download all (.zip)"})).toBeEnabled();
  const downloading = page.waitForEvent("download");
  await page.getByRole("button", {name: "Download all (.zip)"}).click();
  const zip = info.outputPath("run.zip");
  await (await downloading).saveAs(zip);
  const names = await namesInList(page);
  const expected = {};
  for (const [name, output] of Object.entries(names)) {
    const rel = output.slice(0, -1);
    expected[name] = h.linuxOutputs(top, rel)[output];
  }
  expect(x.nameProblems(Object.keys(expected))).toEqual([]);

  const {into, entries} = x.extractAll(zip, info.outputPath("out"));
  for (const tool of x.TOOLS) {
    expect(filesUnder(into[tool]).sort(), tool).toEqual(Object.keys(expected).sort());
    for (const [name, bytes] of Object.entries(expected)) {
      expect(Buffer.compare(fs.readFileSync(path.join(into[tool], name)), bytes), tool + ": " + name).toBe(0);
    }
  }
  for (const entry of entries) {
    expect(entry.system, entry.name).toBe(3);
    expect(entry.mode.toString(8), entry.name).toBe("100644");
    expect(entry.utf8, entry.name).toBe(/[^\x00-\x7f]/.test(entry.name));
  }
  return entries;
}

const NAMES = ["données/café.b", "日本語/スクリプト 1.b", "Ünïcödé name.b", "#%&'/q.b", "emoji 😀.b", "plain.b"];

test("the zip: unzip, zipfile, bsdtar and 7z extract every name as listed, every file as the Linux build writes it", async ({page}, info) => {
  const top = info.outputPath("pick");
  NAMES.forEach((name, index) => h.makeScript(path.join(top, "data", name), 0.02, 150 + index, index + 1));
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#progress-text")).toHaveText("done, 6 / 6");
  await expect(page.locator("#file-list .zip-note")).toHaveCount(0);
  const entries = await checkZip(page, info, top);
  expect(entries.map((entry) => entry.name).sort()).toEqual(NAMES.flatMap((name) => ["data/" + name + "s", "data/" + name + "t"]).sort());
});

const HAZARDS = [
  {given: "data/..\\..\\x.b", zip: "data/..\u2216..\u2216x.b", why: "a \\ in a name is \u2216 in the zip"},
  {given: "data/B.b", zip: "data/B (2).b", why: "data/B.bs is also a folder, for data/b.bs/c.b"},
  {given: "data/CON.b", zip: "data/_CON.b", why: "CON is a device on Windows: _CON in the zip"},
  {given: "data/Case.b"},
  {given: "data/a.b", zip: "data/a (2).b", why: "data/a.bs is also a folder, for data/a.bs/c.b"},
  {given: "data/a.bs/c.b"},
  {given: "data/aux/x.b", zip: "data/_aux/x.b", why: "aux is a device on Windows: _aux in the zip"},
  {given: "data/b.bs/c.b"},
  {given: "data/cafe\u0301.b", zip: "data/caf\u00e9.b", why: "a name is in Unicode's composed form (NFC) in the zip"},
  {given: "data/caf\u00e9.b", zip: "data/caf\u00e9 (2).b", why: "its name differs only by Unicode normalisation from data/cafe\u0301.b"},
  {given: "data/case.b", zip: "data/case (2).b", why: "its name differs only by case from data/Case.b"},
  {given: "data/ctl\x01 del\x7f.b", zip: "data/ctl\u2401 del\u2421.b", why: "a U+0001 and U+007F in a name are \u2401 and \u2421 in the zip",
   shown: ["data/ctl", "\u2401", " del", "\u2421", ".b"]},
  {given: "data/dots./x.b", zip: "data/dots\u2024/x.b", why: "a folder's name can't end in a dot on Windows: \u2024 in the zip"},
  {given: "data/e\u202Eb.b", zip: "data/e\u2216u202Eb.b", why: "a U+202E in a name is \u2216u202E in the zip",
   shown: ["data/e", "\\u202E", "b.b"]},
  {given: "data/q \"<*>|:\".b", zip: "data/q \uff02\uff1c\uff0a\uff1e\uff5c\uff1a\uff02.b",
   why: "a \", <, *, >, | and : in a name are \uff02, \uff1c, \uff0a, \uff1e, \uff5c and \uff1a in the zip"},
  {given: "data/space /x.b", zip: "data/space\u2420/x.b", why: "a folder's name can't end in a space on Windows: \u2420 in the zip",
   shown: ["data/space", "\u2420", "/x.b"]},
  {given: "data/sub/ok.b"},
  {given: "data/tab\there.b", zip: "data/tab\u2409here.b", why: "a tab in a name is \u2409 in the zip", shown: ["data/tab", "\u2409", "here.b"]},
  {given: "data/trailing.b ", shown: ["data/trailing.b", "\u2420"]},
  {given: "data/what?.b", zip: "data/what\uff1f.b", why: "a ? in a name is \uff1f in the zip"},
  {given: "data/what\uff1f.b", zip: "data/what\uff1f (2).b", why: "its name is the same in the zip as data/what?.b"},
];

// The list shows a path as the views show text: what can't be seen as it
// is (a control character, a tab, a U+202E that would turn the rest of
// the row around, a space that ends a name) stands apart as its symbol
// or escape (shown: the path's text in parts, each odd part one such).
test("zip names: characters Windows can't hold and its device names replaced, clashes by case, normalisation or with a folder said and kept apart; the list shows what can't be seen", async ({page}, info) => {
  const top = info.outputPath("pick");
  HAZARDS.forEach((hazard, index) => h.makeScript(path.join(top, hazard.given), 0.01, 100 + index, index + 1));
  await h.openPage(page);
  await page.locator("#filter").fill('*.b "*.b "');
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  const listed = HAZARDS.slice().sort((a, b) => a.given < b.given ? -1 : 1);
  await expect(page.locator("#file-list .path")).toHaveText(listed.map((hazard) => (hazard.shown || [hazard.given]).join("")));
  for (const [index, hazard] of listed.entries()) {
    const item = page.locator("#file-list .item").nth(index);
    expect(await item.evaluate((option) => option.item.path)).toBe(hazard.given);
    const shown = hazard.shown || [hazard.given];
    await expect(item.locator(".path .esc")).toHaveText(shown.filter((part, at) => at % 2 === 1));
    const note = item.locator(".zip-note");
    if (hazard.zip) await expect(note).toHaveText("in the zip as " + hazard.zip + "s, " + hazard.zip + "t: " + hazard.why);
    else await expect(note).toHaveCount(0);
  }
  expect(await h.axeSerious(page)).toEqual([]);
  await checkZip(page, info, top);
});

// Case.b's first run reads bytes that are no script (as a file changed under
// the page would give), so it fails while case.b is done; tried again, it
// is decompiled: the zip names both as the first run planned them and the
// list says, not in the order the retry finished them.
test("a retry keeps the zip's names as planned: a clash by case named as the list says", async ({page}, info) => {
  const top = info.outputPath("pick");
  const given = ["data/Case.b", "data/case.b"];
  given.forEach((name, index) => h.makeScript(path.join(top, name), 0.01, 100 + index, index + 1));
  await page.addInitScript(() => {
    let spoiled = false;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (!spoiled && message && message.type === "run" && message.inputs[0].path.endsWith("Case.b")) {
        spoiled = true;
        message = {...message, inputs: [{...message.inputs[0], file: new Blob(["no script"])}]};
      }
      return post.call(this, message, ...rest);
    };
  });
  await h.openPage(page);
  await h.pick(page, "Choose a folder", path.join(top, "data"));
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item.error")).toHaveCount(1);
  await page.getByRole("button", {name: "Retry the failed file"}).click();
  await h.waitForRunEnd(page);
  await expect(page.locator("#file-list .item.done")).toHaveCount(2);
  await expect(page.locator("#file-list .zip-note")).toHaveText(["in the zip as data/case (2).bs, data/case (2).bt: its name differs only by case from data/Case.b"]);
  await checkZip(page, info, top);
});
