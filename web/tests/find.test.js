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

// A small random generator, the same each run.
function randomOf(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

// The rule read plainly, over a string: a match is [i, j) between two
// cluster boundaries whose decomposed code points (each by its key without
// Match case) are the query's. A boundary: the text's end, or a code
// point that combines with nothing before it (class 0), where composing
// the text (NFC) does not join the two sides; so a query that starts with
// a combining mark finds nothing.
function reference(str, query, fold) {
  const key = (c) => {
    if (!fold || c === "\u0131") return c;
    const upper = c.toUpperCase();
    if ([...upper].length === 1 && [...upper.toLowerCase()].length === 1) return upper.toLowerCase();
    return [...c.toLowerCase()].length === 1 ? c.toLowerCase() : c;
  };
  const keys = (s) => [...s.normalize("NFD")].map(key).join("\u0000");
  const points = [...str];
  const starter = (c) => c.codePointAt(0) < 0x300 ||
    !((c + "\u0334").normalize("NFD").startsWith("\u0334") || ("\u0301" + c).normalize("NFD").startsWith(c));
  const nfc = str.normalize("NFC");
  const boundary = (b) => b === points.length || (starter(points[b]) &&
    points.slice(0, b).join("").normalize("NFC") + points.slice(b).join("").normalize("NFC") === nfc);
  const byteAt = (b) => Buffer.byteLength(points.slice(0, b).join(""), "utf8");
  const wanted = keys(query);
  const found = [];
  for (let i = 0; i < points.length; ++i) {
    if (!boundary(i)) continue;
    for (let j = i + 1; j <= points.length; ++j) {
      if (boundary(j) && keys(points.slice(i, j).join("")) === wanted) found.push([byteAt(i), byteAt(j)]);
    }
  }
  return found;
}

const PIECES = ["e", "\u0301", "\u00e9", "E", "\u00c9", "\u0323", "\u1eb9", "\u1ec7", "\u00ea", "\u0302", "a", " ",
                "\u1100", "\u1161", "\u11a8", "\uac00", "\uac01", "K", "\u212a", "k", "\u017f", "s", "S", "\u0131", "i"];
const QUERIES = ["e", "\u00e9", "e\u0301", "\u1ec7", "e\u0323\u0302", "\u00c9 ", "\uac00", "\u1100\u1161", "\u1161",
                 "k", "\u212a", "s", "ee", "\u0301", "i", "\u0131", "a\u0301e"];

test("canonically equal text is equal: matches as the rule reads, the same in every form", async () => {
  const [find, output] = await modules;
  const random = randomOf(7);
  const wrong = [];
  for (let round = 0; round < 300; ++round) {
    let str = "";
    for (let i = 0, length = 1 + random(14); i < length; ++i) str += PIECES[random(PIECES.length)];
    const query = QUERIES[random(QUERIES.length)];
    const fold = random(2) === 1;
    const bytes = Buffer.from(str, "utf8");
    const text = outputOf(output.makeText, bytes, 1 + random(5));
    const expected = reference(str, query, fold);
    const needle = find.makeNeedle(query, fold, false);
    const whole = matches(find, text, needle);
    // Through windows of a few bytes too: each match in the window where it starts.
    const step = 1 + random(6);
    const windowed = [];
    for (let start = 0; start < text.size;) {
      const end = find.windowAfter(text, start, step);
      windowed.push(...matches(find, text, needle, start, end));
      start = end;
    }
    const said = JSON.stringify([str, query, fold]);
    if (JSON.stringify(whole) !== JSON.stringify(expected)) wrong.push(said + " found " + JSON.stringify(whole));
    if (JSON.stringify(windowed) !== JSON.stringify(expected)) wrong.push(said + " in windows of " + step);
    // The same number of matches in the text composed and decomposed.
    for (const form of ["NFC", "NFD"]) {
      const other = str.normalize(form);
      const counted = matches(find, outputOf(output.makeText, Buffer.from(other, "utf8"), 2), needle).length;
      if (counted !== expected.length) wrong.push(said + " as " + form + ": " + counted);
    }
  }
  expect(wrong).toEqual([]);
});

// Work as findIn counts it: bytes read one by one, and a share of those
// leapt over.
function workOf(find, text, query) {
  return find.findIn(text, find.makeNeedle(query, true, false), 0, text.size, () => {});
}

test("the work is linear in the text for every query: near misses, long clusters, every byte value", async () => {
  const [find, output] = await modules;
  const MiB = 1048576;
  const everyByte = Buffer.alloc(MiB);
  for (let i = 0; i < everyByte.length; ++i) everyByte[i] = (i * 7 + (i >> 8)) & 0xFF;
  const cases = [
    {name: "a's, a query of a's then b", bytes: Buffer.alloc(MiB, "a"), query: "a".repeat(2000) + "b"},
    {name: "a's, a query of a's", bytes: Buffer.alloc(MiB, "a"), query: "a".repeat(3000)},
    {name: "é decomposed, over and over", bytes: Buffer.from("e\u0301".repeat(MiB / 3), "utf8"), query: "\u00e9".repeat(500) + "x"},
    {name: "one cluster of a million marks", bytes: Buffer.from("e" + "\u0301".repeat(MiB / 2), "utf8"), query: "e\u0301\u0301"},
    {name: "marks after each letter", bytes: Buffer.from("a\u0323\u0301".repeat(MiB / 5), "utf8"), query: "\u1ea1\u0301".repeat(50)},
    {name: "every byte value", bytes: everyByte, query: "\u00e9a"},
    {name: "every byte value, a long query", bytes: everyByte, query: "\u00ff".repeat(1000)},
  ];
  for (const c of cases) {
    const text = outputOf(output.makeText, c.bytes, 65536);
    const work = workOf(find, text, c.query);
    expect(work, c.name).toBeLessThanOrEqual(20 * text.size + 100);
  }
});

test("a character over 0x7F is found wherever it falls against the words read four bytes at a time", async () => {
  const [find, output] = await modules;
  const wrong = [];
  for (let place = 0; place < 24; ++place) {
    const bytes = Buffer.from("a".repeat(place) + "\u00e9" + "a".repeat(23 - place), "utf8");
    const text = outputOf(output.makeText, bytes, 64);
    const needle = find.makeNeedle("e\u0301", false, false);
    for (let from = 0; from <= place; ++from) {
      for (let to = place + 1; to <= bytes.length; to += 3) {
        const found = matches(find, text, needle, from, to);
        if (JSON.stringify(found) !== JSON.stringify([[place, place + 2]])) wrong.push([place, from, to]);
      }
    }
  }
  expect(wrong).toEqual([]);
});
