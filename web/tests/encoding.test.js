// Texts read in other encodings than UTF-8 (output/encoding.js, through
// the text model of output/text.js), in each browser: their TextDecoders
// differ in the details, and each is asked what the bytes are. Scripts
// whose names and texts are written in each encoding (by Python's codecs,
// not by the page) are decompiled by the Linux build; the page's model of
// their outputs gives the characters, maps every offset back to its byte,
// and suggests the encoding.
const {test, expect} = require("@playwright/test");
const {execFileSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("./helpers");

// text.js, encoding.js and output.js in one script, as window.rivoText.
const bundle = require("esbuild").buildSync({
  stdin: {contents: 'export * from "./output/text.js"; export * as encoding from "./output/encoding.js"; ' +
                    'export {makeText} from "./output/output.js";',
          resolveDir: path.join(__dirname, "..", "src")},
  bundle: true, format: "iife", globalName: "rivoText", write: false, logLevel: "warning",
}).outputFiles[0].text;

// A page of nothing from a folder of its own (a file: URL, so that it has
// local storage), with the bundle loaded.
let blank = null;
test.afterAll(() => blank && fs.rmSync(path.dirname(blank), {recursive: true, force: true}));
async function openModel(page) {
  if (!blank) {
    blank = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "rivo-encoding-")), "blank.html");
    fs.writeFileSync(blank, "<!DOCTYPE html><title>blank</title>");
  }
  await page.goto("file://" + blank);
  await page.addScriptTag({content: bundle});
}

// A name and a text in each encoding, written by Python's codecs.
const SAMPLES = [
  {encoding: "shift_jis", codec: "cp932", name: "勇者の剣", text: "こんにちは、世界！ゲームを始めます。"},
  // 鷗 is one of EUC-JP's characters of three bytes (0x8F, then two).
  {encoding: "euc-jp", codec: "euc_jp", name: "森鷗外", text: "これは日本語のテキストです。"},
  {encoding: "euc-kr", codec: "euc_kr", name: "용사", text: "안녕하세요 세계. 게임을 시작합니다."},
  {encoding: "gbk", codec: "gbk", name: "勇士", text: "你好，世界。这是一个游戏的开始。"},
  {encoding: "big5", codec: "big5", name: "勇士", text: "你好，世界。這是一個遊戲的開始。"},
  {encoding: "windows-1250", codec: "cp1250", name: "Příšerně", text: "Žluťoučký kůň úpěl ďábelské ódy."},
  {encoding: "windows-1251", codec: "cp1251", name: "Герой", text: "Привет, мир. Это начало игры."},
  {encoding: "windows-1252", codec: "cp1252", name: "Café", text: "Où est la bibliothèque? Ça coûte très cher."},
];

function encoded(codec, text) {
  return execFileSync("python3", ["-c", "import sys; sys.stdout.buffer.write(sys.argv[1].encode(sys.argv[2]))", text, codec]);
}

const NAME = 0x16, ASSIGN = 7, TEXT = 27, SEMICOLON = 9, NEWLINE = 1;

// A script whose one name and one text are those bytes: `name = #text(…)# ;`.
function scriptOf(name, text) {
  const count = Buffer.alloc(4);
  count.writeInt32LE(text.length);
  const code = Buffer.concat([Buffer.from([NAME, 1, 2, 3, 4, ASSIGN, TEXT]), count, text,
                              Buffer.from([0, SEMICOLON, NEWLINE])]);
  return h.scriptBytes(code, [[[1, 2, 3, 4], name.toString("latin1")]]);
}

// The Linux build's outputs of each sample's script: [{..., source, table}].
const outputs = (() => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-encoded-"));
  try {
    return SAMPLES.map((sample) => {
      const rel = sample.encoding + ".b";
      const nameBytes = encoded(sample.codec, sample.name), textBytes = encoded(sample.codec, sample.text);
      h.writeFile(dir, rel, scriptOf(nameBytes, textBytes));
      const out = h.linuxOutputs(dir, rel);
      return {...sample, nameBytes: [...nameBytes], textBytes: [...textBytes], source: [...out[rel + "s"]],
              table: [...out[rel + "t"]]};
    });
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
})();

test("a script whose names and texts are in each encoding: its outputs read as those characters, and every offset maps back", async ({page}) => {
  await openModel(page);
  const results = await page.evaluate((outputs) => {
    const t = window.rivoText;
    // An output as a worker hands it over, in pieces of 5 bytes, so that
    // characters fall across them.
    const textOf = (bytes) => {
      const chunks = [];
      for (let i = 0; i < bytes.length; i += 5) chunks.push(Uint8Array.from(bytes.slice(i, i + 5)));
      const lineStarts = [0];
      bytes.forEach((byte, i) => { if (byte === 10) lineStarts.push(i + 1); });
      return t.makeText({path: "t", chunks, size: bytes.length, lineStarts});
    };
    return outputs.map((o) => {
      t.setTextEncoding(o.encoding);
      const found = {encoding: o.encoding, problems: []};
      for (const kind of ["source", "table"]) {
        const bytes = Uint8Array.from(o[kind]);
        const text = t.decodeText(bytes);
        found[kind] = text;
        if (t.byteLength(text) !== bytes.length) found.problems.push(kind + ": byteLength");
        if (t.encodeText(text).join() !== bytes.join()) found.problems.push(kind + ": encodeText");
        // Each character's bytes: where it starts, the start of each of its
        // bytes; its length, characterLength's; a window from within it,
        // from the character after it.
        const output = textOf(o[kind]);
        let at = 0;
        for (const c of text) {
          const length = t.byteLength(c);
          const line = output.lineOf(at);
          if (t.characterLength(bytes, at, bytes.length) !== length) found.problems.push(kind + ": length at " + at);
          for (let k = 0; k < length; ++k) {
            if (t.characterStart(output, at + k, output.lineStarts[line]) !== at) found.problems.push(kind + ": start of " + (at + k));
            const range = output.lineRange(line);
            if (k > 0 && at + length <= range[1] && t.lineWindow(output, line, at + k).start !== at + length) {
              found.problems.push(kind + ": window from " + (at + k));
            }
          }
          at += length;
        }
      }
      found.name = t.decodeText(Uint8Array.from(o.nameBytes));
      found.text = t.decodeText(Uint8Array.from(o.textBytes));
      return found;
    });
  }, outputs);
  for (const r of results) {
    const sample = SAMPLES.find((s) => s.encoding === r.encoding);
    expect(r.problems, r.encoding).toEqual([]);
    expect([r.name, r.text], r.encoding).toEqual([sample.name, sample.text]);
    expect(r.source, r.encoding).toContain(sample.name + " = #text(" + encoded(sample.codec, sample.text).length + ',"' + sample.text + '")# ;');
    expect(r.table, r.encoding).toContain("#define\t01020304\t" + sample.name + "\r\n");
  }
});

test("any bytes map to text and back exactly in each encoding; bytes that are no character are drawn as escapes", async ({page}) => {
  await openModel(page);
  const results = await page.evaluate(() => {
    const t = window.rivoText;
    let seed = 2024;
    const random = (n) => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n;
    // Bytes of every kind, high ones most, with runs of pairs and threes.
    const bytes = new Uint8Array(200000);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = random(4) === 0 ? random(0x80) : 0x80 + random(0x80);
    return t.encoding.ENCODINGS.map(({name}) => {
      t.setTextEncoding(name);
      const text = t.decodeText(bytes);
      let lengths = 0, raw = 0;
      for (const c of text) {
        lengths += t.byteLength(c);
        if (/[\udc80-\udcff]/.test(c)) ++raw;
      }
      return {name, same: t.encodeText(text).join() === bytes.join(), length: t.byteLength(text), lengths, raw};
    });
  });
  for (const r of results) {
    expect([r.name, r.same, r.length, r.lengths]).toEqual([r.name, true, 200000, 200000]);
  }
  // Some bytes are no character in every encoding but the single-byte
  // ones, where every byte is one.
  expect(results.filter((r) => r.raw === 0).map((r) => r.name)).toEqual(["windows-1250", "windows-1251", "windows-1252"]);
  const shown = await page.evaluate(() => {
    const t = window.rivoText;
    t.setTextEncoding("shift_jis");
    // A lead byte at the end, a lead byte before a byte no pair ends with,
    // 0xFF, and NEC's copy of a character that 0xFA 0x5C writes (0xED 0x40).
    return [[0x82], [0x82, 0x20], [0xFF], [0xED, 0x40], [0xFA, 0x5C]].map((b) => t.visible(t.decodeText(Uint8Array.from(b))));
  });
  expect(shown).toEqual(["\\x82", "\\x82 ", "\\xFF", "\\xED@", "纊"]);
});

test("an encoding suggested for texts that are not UTF-8, the one that reads them; the choice kept for the next visit", async ({page}) => {
  await openModel(page);
  // And names and texts of more languages, where two single-byte encodings
  // read the same bytes as letters: names in kanji alone, none of them met
  // often (Windows-1250 reads 0x8F 0xE9 as Ź é); Russian read as Latin
  // letters in 1252, Hungarian's ő and ű as õ and û.
  const more = [
    ["shift_jis", "cp932", ["魔王城"]],
    ["euc-jp", "euc_jp", ["魔王城", "伝説の剣を手に入れた。"]],
    ["windows-1252", "cp1252", ["Größe", "Die Straße ist für Fußgänger gesperrt."]],
    ["windows-1252", "cp1252", ["Niño", "El señor compró una canción en la estación."]],
    ["windows-1250", "cp1250", ["Łódź", "Zażółć gęślą jaźń."]],
    ["windows-1250", "cp1250", ["Győr", "Árvíztűrő tükörfúrógép."]],
    ["windows-1251", "cp1251", ["Меч", "Съешь же ещё этих мягких французских булок."]],
    ["windows-1251", "cp1251", ["Київ", "Щастя, добро і мир у кожному домі."]],
  ].map(([encoding, codec, texts]) => [encoding, texts.map((text) => [...encoded(codec, text)])]);
  const suggested = await page.evaluate(([outputs, more]) => {
    const e = window.rivoText.encoding;
    const bytes = (list) => Uint8Array.from(list);
    const utf8 = new TextEncoder();
    return {
      each: outputs.map((o) => [o.encoding, e.suggestEncoding([bytes(o.nameBytes), bytes(o.textBytes)])]),
      utf8: e.suggestEncoding([utf8.encode("勇者の剣"), utf8.encode("plain")]),
      none: e.suggestEncoding([]),
      more: more.map(([encoding, texts]) => [encoding, e.suggestEncoding(texts.map(bytes))]),
    };
  }, [outputs, more]);
  expect(suggested.each).toEqual(outputs.map((o) => [o.encoding, o.encoding]));
  expect(suggested.more).toEqual(more.map(([encoding]) => [encoding, encoding]));
  expect([suggested.utf8, suggested.none]).toEqual([null, null]);

  const kept = [];
  for (const step of ["big5", null, "not an encoding"]) {
    await openModel(page);
    kept.push(await page.evaluate((name) => {
      const e = window.rivoText.encoding;
      const before = e.savedEncoding();
      if (name === "not an encoding") window.localStorage.setItem("rivoreriruru.encoding", name);
      else if (name) e.saveEncoding(name);
      return before;
    }, step));
  }
  await openModel(page);
  kept.push(await page.evaluate(() => window.rivoText.encoding.savedEncoding()));
  expect(kept).toEqual(["utf-8", "big5", "big5", "utf-8"]);
});
