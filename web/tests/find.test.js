// The matcher and the windows of a search, in node: no page needed.
const {test, expect} = require("@playwright/test");

const modules = Promise.all([import("../src/search/find.js"), import("../src/output/output.js")]);

// An output as a worker hands it over, in pieces of `piece` bytes, so that
// matches and characters fall across pieces.
function outputOf(makeText, bytes, piece) {
  const chunks = [];
  for (let i = 0; i < bytes.length; i += piece) chunks.push(new Uint8Array(bytes.subarray(i, i + piece)));
  const lineStarts = [0];
  for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 10) lineStarts.push(i + 1);
  return makeText({path: "t", chunks, size: bytes.length, lineStarts});
}

function matches(find, text, needle, from = 0, to = text.size) {
  const found = [];
  find.findIn(text, needle, from, to, (start, end) => { found.push([start, end]); });
  return found;
}

test("a query is found as whole characters, in either case only where a case is one character", async () => {
  const [find, output] = await modules;
  const text = outputOf(output.makeText, Buffer.from("café É © ß SS x_y x-y\r\nÉCOLE aaa 𝄞\r\n", "utf8"), 3);
  const at = (s) => Buffer.from("café É © ß SS x_y x-y\r\nÉCOLE aaa 𝄞\r\n", "utf8").indexOf(Buffer.from(s, "utf8"));
  const cases = [
    {query: "©", fold: true, found: [[at("©"), at("©") + 2]]},
    {query: "\u00a9\u00a9", fold: true, found: []},
    {query: "Ã", fold: true, found: []},
    {query: "é", fold: false, found: [[3, 5]]},
    {query: "É", fold: true, found: [[3, 5], [6, 8], [at("ÉCOLE"), at("ÉCOLE") + 2]]},
    {query: "CAFÉ", fold: true, found: [[0, 5]]},
    {query: "ß", fold: true, found: [[at("ß"), at("ß") + 2]]},
    {query: "aa", fold: true, found: [[at("aaa"), at("aaa") + 2], [at("aaa") + 1, at("aaa") + 3]]},
    {query: "𝄞", fold: true, found: [[at("𝄞"), at("𝄞") + 4]]},
    {query: "x", fold: true, word: true, found: [[at("x-y"), at("x-y") + 1]]},
    {query: "É", fold: true, word: true, found: [[6, 8]]},
    {query: "caf", fold: true, word: true, found: []},
  ];
  for (const c of cases) {
    expect(matches(find, text, find.makeNeedle(c.query, c.fold, Boolean(c.word))), c.query).toEqual(c.found);
  }
});

// Lines of many lengths, some far longer than a step and full of two- and
// three-byte characters, so that cuts fall near characters' ends.
function manyLines() {
  let text = "";
  for (let i = 0; i < 400; ++i) {
    text += "ab:".repeat((i * 7919) % 41) + (i % 17 === 0 ? "é€:".repeat(60 + i) : "") + (i % 5 ? "\r\n" : "\n");
  }
  return Buffer.from(text + "no break at the end é", "utf8");
}

test("windows: the same cuts inside long lines both ways, and every match found in exactly one", async () => {
  const [find, output] = await modules;
  const bytes = manyLines();
  const text = outputOf(output.makeText, bytes, 1000);
  const needle = find.makeNeedle("é€:", true, false);
  const all = matches(find, text, needle);
  expect(all.length).toBeGreaterThan(1000);
  const lineStarts = new Set(Array.from(text.lineStarts));
  for (const step of [64, 100, 257, 4096]) {
    const forward = [];
    for (let start = 0; start < text.size;) {
      const end = find.windowAfter(text, start, step);
      if (end <= start) throw new Error("no window after " + start);
      forward.push([start, end]);
      start = end;
    }
    const back = [];
    for (let end = text.size; end > 0;) {
      const start = find.windowBefore(text, end, step);
      if (start >= end) throw new Error("no window before " + end);
      back.unshift([start, end]);
      end = start;
    }
    const cuts = (windows) => windows.map(([start]) => start).filter((start) => !lineStarts.has(start));
    expect(cuts(back).join(","), "step " + step).toEqual(cuts(forward).join(","));
    const known = new Set([...lineStarts, ...cuts(forward)]);
    for (const windows of [forward, back]) {
      // Windows start at a line or at a cut, never inside a character,
      // and are about a step long.
      expect(windows.filter(([start, end]) => (bytes[start] & 0xC0) === 0x80 || end - start > step + 3)).toEqual([]);
      const found = windows.flatMap(([start, end]) => matches(find, text, needle, start, end));
      expect(found, "step " + step).toEqual(all);
    }
    const wrong = [];
    for (let offset = 0; offset < text.size; offset += 13) {
      const start = find.windowHolding(text, offset, step);
      if (start > offset || find.windowAfter(text, start, step) <= offset || !known.has(start)) wrong.push(offset);
    }
    expect(wrong, "step " + step).toEqual([]);
  }
});
