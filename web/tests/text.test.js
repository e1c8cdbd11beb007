// The text as the file has it: every character drawn as written or made
// visible, long lines cut between characters, names found however the tool
// glues keywords to them, views to select and copy from, and a click on a
// name that costs a slice of work at a time.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

const ASSIGN = 7, SEMICOLON = 9, RETURN = 41, AND = 51, NOT = 57;
const key = (n) => [0xA0, 0xB0, 0xC0, n];
const keyText = (n) => "A0B0C0" + n.toString(16).toUpperCase().padStart(2, "0");
// A name's bytes as scriptBytes takes them: one character per byte.
const utf8 = (text) => Buffer.from(text, "utf8").toString("latin1");

const write = h.writeFile;
const runFiles = h.runFiles;

async function openFromList(page, name) {
  await page.locator("#file-list .path", {hasText: name}).click();
  await expect(page.locator("#source-name")).toHaveText(name + "s");
}

const row = (page, view, line) => page.locator("#" + view + "-view .row[data-line=\"" + (line - 1) + "\"]");

// Where the mouse finds a character of a row's text: its left or right
// edge (side "start" or "end"), in the middle of the row.
function charPoint(page, view, line, index, side) {
  return page.evaluate(([view, line, index, side]) => {
    const tx = document.querySelector("#" + view + "-view .row[data-line=\"" + (line - 1) + "\"] .tx");
    const walker = document.createTreeWalker(tx, NodeFilter.SHOW_TEXT);
    let left = index;
    for (let text; (text = walker.nextNode());) {
      if (left < text.length) {
        const range = document.createRange();
        range.setStart(text, left);
        range.setEnd(text, left + 1);
        const box = range.getBoundingClientRect();
        return {x: side === "end" ? box.right - 1 : box.left + 1, y: box.top + box.height / 2};
      }
      left -= text.length;
    }
    throw new Error("line " + line + " has no character " + index);
  }, [view, line, index, side]);
}

async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, {steps: 8});
  await page.mouse.up();
}

// The selection as the view draws it, rows apart by a line feed; the
// browser's own selection stays empty.
const selected = (page) => page.evaluate(() => {
  if (getSelection().toString() !== "") throw new Error("the browser selected " + getSelection().toString());
  return [...document.querySelectorAll("#source-view .row")].filter((row) => row.querySelector(".sel"))
    .map((row) => [...row.querySelectorAll(".sel")].map((part) => part.textContent).join("")).join("\n");
});
const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// What Ctrl+C puts on the clipboard, as the copy event carries it.
async function copied(page) {
  await page.evaluate(() => {
    window.copiedText = null;
    document.addEventListener("copy", (event) => { window.copiedText = event.clipboardData.getData("text/plain"); },
                              {once: true});
  });
  await page.keyboard.press("Control+C");
  return page.evaluate(() => window.copiedText);
}

test("a view to select from: a double click, a drag in a line, a drag over lines, copied as written", async ({page}, info) => {
  await runFiles(page, write(info.outputPath(), "hello.b", h.hello));
  const print = '\t\t:: Print(#text(12,"Hello, Vorn!")# ) ;';
  await expect(row(page, "source", 8).locator(".tx")).toHaveText(print);

  // A double click on a name selects the word and picks the name; the
  // word stays selected.
  const name = await charPoint(page, "source", 8, print.indexOf("Print") + 2, "start");
  await h.clickTimes(page, name.x, name.y, 2);
  await expect(page.locator("#defines")).toContainText("#define\t5052544E\tPrint");
  await frames(page);
  expect(await selected(page)).toBe("Print");

  // A drag inside the line: part of it.
  const hello = print.indexOf("Hello");
  await drag(page, await charPoint(page, "source", 8, hello, "start"),
             await charPoint(page, "source", 8, hello + "Hello, Vorn!".length - 1, "end"));
  await frames(page);
  expect(await selected(page)).toBe("Hello, Vorn!");
  expect(await copied(page)).toBe("Hello, Vorn!");

  // Over three lines: their text with its tabs.
  await drag(page, await charPoint(page, "source", 6, 0, "start"),
             await charPoint(page, "source", 8, print.length - 1, "end"));
  await frames(page);
  expect(await copied(page)).toBe("\t:: {\n\t\t:: x = #int(258,00000102)# ;\n" + print);
  expect(await h.seriousViolations(page)).toEqual([]);
});

test("a selection outlives the rows: scrolled out of sight, still copied whole", async ({page}, info) => {
  // "{", then 200 lines "\t:: nameA = nameB;", then "}".
  const entries = [];
  for (let i = 1; i <= 50; ++i) entries.push([key(i), "name" + i]);
  const code = [5, h.NEWLINE];
  for (let i = 0; i < 200; ++i) code.push(h.NAME, ...key(1 + i % 50), ASSIGN, h.NAME, ...key(1 + (i * 7) % 50), SEMICOLON, h.NEWLINE);
  code.push(6, h.NEWLINE);
  const dir = info.outputPath();
  write(dir, "many.b", h.scriptBytes(code, entries));
  const lines = h.linuxOutputs(dir, "many.b")["many.bs"].toString("latin1").split("\r\n");
  await runFiles(page, path.join(dir, "many.b"));
  await expect(row(page, "source", 12).locator(".tx")).toHaveText(lines[11]);
  await drag(page, await charPoint(page, "source", 10, 0, "start"), await charPoint(page, "source", 12, lines[11].length - 1, "end"));
  const want = lines.slice(9, 12).join("\n");
  expect(want).toMatch(/^\t:: name\d+ = name\d+;\n\t:: /);
  expect(await copied(page)).toBe(want);
  // The rows are made again as the view moves: the selection follows
  // while its lines are in sight, and is copied whole when they are not.
  await page.locator("#source-view").hover();
  await page.mouse.wheel(0, 18 * 3);
  await expect(page.locator("#source-view .row .ln").first()).toHaveText("4");
  expect(await selected(page)).toContain(lines[10].trim());
  await page.mouse.wheel(0, 18 * 40);
  await expect(page.locator("#source-view .row .ln").first()).toHaveText("44");
  expect(await copied(page)).toBe(want);
});

// The tool writes a name with no space before the keyword after it ("AND ",
// "NOT ") and none after the keyword before it ("return").
const GLUED_CASES = [
  {name: "AND after the name", before: [], after: [AND], keywords: ["AND"]},
  {name: "NOT after the name", before: [], after: [NOT], keywords: ["NOT"]},
  {name: "return before, AND after", before: [RETURN], after: [AND], keywords: ["return", "AND"]},
];
for (const glued of GLUED_CASES) {
  test("a name with keywords glued to it is picked and counted: " + glued.name, async ({page}, info) => {
    const entries = [[key(1), "dsktgnnypsrsrfjlxi"], [key(2), "other"]];
    const gluedLine = [...glued.before, h.NAME, ...key(1), ...glued.after, h.NAME, ...key(2), h.NEWLINE];
    const dir = info.outputPath();
    const files = [
      write(dir, "shown.b", h.scriptBytes([h.NAME, ...key(1), ASSIGN, h.NAME, ...key(2), SEMICOLON, h.NEWLINE,
                                           ...gluedLine], entries)),
      write(dir, "used.b", h.scriptBytes(gluedLine, entries)),
      write(dir, "none.b", h.scriptBytes([h.NAME, ...key(2), h.NEWLINE], entries)),
    ];
    await runFiles(page, files);
    await openFromList(page, "shown.b");
    const line = row(page, "source", 6);
    await expect(line.locator(".tok-name")).toHaveText(["dsktgnnypsrsrfjlxi", "other"]);
    await expect(line.locator(".tok-keyword")).toHaveText(glued.keywords);
    await line.locator(".tok-name").first().click();
    await expect(page.locator("#defines")).toContainText("#define\t" + keyText(1) + "\tdsktgnnypsrsrfjlxi");
    await expect(page.locator("#defines .usage")).toHaveText("Used in 2 of 3 scripts of this run.");
  });
}

test("a line over 20,000 bytes with non-ASCII before the cut: the row, the match and the result as written", async ({page}, info) => {
  // "xéééééééééé | " 1,000 times, then NeedleName at byte 24,000: each cut
  // (20,000, 2,000 before the match, 60 before it) falls inside an é.
  const filler = "x" + "é".repeat(10);
  const code = [];
  for (let i = 0; i < 1000; ++i) code.push(h.NAME, ...key(1));
  code.push(h.NAME, ...key(2), h.NEWLINE);
  await runFiles(page, write(info.outputPath(), "long.b", h.scriptBytes(code, [[key(1), utf8(filler)], [key(2), "NeedleName"]])));
  const line = row(page, "source", 5).locator(".tx");
  await expect(line).toContainText(filler + " | " + filler + " | " + filler);
  const text = await line.textContent();
  expect(text).not.toMatch(/Ã|\\x/);
  expect(text).toMatch(new RegExp("^" + filler + " \\| "));
  // The row draws the part in sight: its window's end, scrolled to.
  const scrollTo = (where) => page.locator("#source-view").evaluate((view, where) => {
    view.scrollLeft = where === "end" ? view.scrollWidth : 0;
  }, where);
  await scrollTo("end");
  await expect(line).toHaveText(/é \u2026$/);
  expect(await line.textContent()).not.toMatch(/Ã|\\x/);

  await page.getByRole("searchbox").fill("NeedleName");
  const result = page.locator("#search-results [role=option]").first();
  await expect(result).toContainText("é | " + filler + " | NeedleName");
  expect(await result.textContent()).not.toMatch(/Ã|\\x/);
  await result.click();
  const marked = page.locator("#source-view .row", {has: page.locator("mark.current")});
  await expect(marked.locator("mark")).toHaveText("NeedleName");
  await expect(marked.locator(".tx")).toContainText(filler + " | NeedleName");
  await scrollTo("start");
  await expect(line).toHaveText(/^\u2026 é+ \| x/);
});

// Characters that would reorder or break a row, or that are no character:
// each drawn as a visible escape, the row left to right, copied as it is.
const SPECIAL_CASES = [
  {name: "a right-to-left override (U+202E)", bytes: utf8("ab\u202Ecd"), drawn: "ab\\u202Ecd", copied: "ab\u202Ecd"},
  {name: "the C1 control U+0085", bytes: utf8("nl\u0085x"), drawn: "nl\\u0085x", copied: "nl\u0085x"},
  {name: "the C1 control U+009B", bytes: utf8("csi\u009By"), drawn: "csi\\u009By", copied: "csi\u009By"},
  {name: "a byte that is not UTF-8", bytes: "caf\xE9", drawn: "caf\\xE9", copied: "café"},
];
for (const special of SPECIAL_CASES) {
  test("a name holding " + special.name + " is drawn visibly, left to right", async ({page}, info) => {
    const entries = [[key(1), special.bytes], [key(2), "after"]];
    const script = write(info.outputPath(), "special.b", h.scriptBytes(
      [h.NAME, ...key(1), ASSIGN, h.NAME, ...key(2), SEMICOLON, h.NEWLINE], entries));
    await runFiles(page, script);
    const tx = row(page, "source", 5).locator(".tx");
    await expect(tx).toHaveText(special.drawn + " = after;");
    await expect(tx.locator(".tok-name")).toHaveText([special.drawn, "after"]);
    // Each character of the row stands right of the one before; asked
    // again until the page has settled, and the edges shown when it fails.
    await expect.poll(() => tx.evaluate((element) => {
      const lefts = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let text; (text = walker.nextNode());) {
        for (let i = 0; i < text.length; ++i) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          lefts.push(range.getBoundingClientRect().left);
        }
      }
      return lefts.every((left, i) => i === 0 || left > lefts[i - 1]) ? "left to right" : lefts.join(" ");
    })).toBe("left to right");

    // The name is the file's: its #define line is found.
    await tx.locator(".tok-name").first().click();
    await expect(page.locator("#defines h3")).toHaveText(special.drawn);
    await expect(page.locator("#defines")).toContainText("1 #define line:");
    // Ctrl+A and Ctrl+C in the view: the file's text, lines apart by a line feed.
    await page.locator("#source-view").focus();
    await page.keyboard.press("Control+A");
    expect((await copied(page)).split("\n")[4]).toBe(special.copied + " = after;");
    expect(await h.seriousViolations(page)).toEqual([]);
  });
}

// A click on a name costs a slice of work at a time, however long the name:
// counting its uses reads each byte once, in slices, between turns, and
// what it shows of the name is a row's window of it.
const LONG_NAMES = [
  {name: "1 MiB of one letter", text: "a".repeat(1 << 20)},
  {name: "800 KB of é", text: "é".repeat(400000)},
];
for (const long of LONG_NAMES) {
  test("a click on a name of " + long.name + ": counted in slices, each task's work bounded", async ({page}, info) => {
    const entries = [[key(1), utf8(long.text)], [key(2), "x"]];
    const dir = info.outputPath();
    await page.addInitScript(() => { window.rivoTestHook = (seam) => { window.rivoSeam = seam; }; });
    await h.countDomWork(page);
    await runFiles(page, [
      write(dir, "big.b", h.scriptBytes([h.NAME, ...key(1), h.NEWLINE, h.NAME, ...key(2), h.NEWLINE], entries)),
      write(dir, "glued.b", h.scriptBytes([h.NAME, ...key(1), AND, h.NAME, ...key(2), h.NEWLINE], entries)),
      write(dir, "none.b", h.scriptBytes([h.NAME, ...key(2), h.NEWLINE], entries)),
    ]);
    await openFromList(page, "big.b");
    const name = row(page, "source", 5).locator(".tok-name").first();
    await expect(name).toBeVisible();
    await h.domWork(page);
    await name.click();
    await expect(page.locator("#defines .usage")).toHaveText("Used in 2 of 3 scripts of this run.");
    await expect(page.locator("#defines")).toContainText("1 #define line:");
    // The count's slices, as its budget counts them: 2 MiB of bytes stepped
    // through (names.js's SLICE_BYTES), past which a slice may go by one
    // leap over a piece of an output and one match's neighbours; in all a
    // few times the name's bytes, each source byte read once.
    const uses = await page.evaluate(() => window.rivoSeam.uses());
    const bytes = utf8(long.text).length;
    expect(uses.done).toBe(true);
    expect(uses.slices).toBeGreaterThan(1);
    expect(uses.mostSliceWork).toBeLessThanOrEqual(2097152 + 1048576);
    expect(uses.work).toBeLessThanOrEqual(6 * bytes);
    // What the page shows of the name, in any one task: a row's window of
    // it (LONGEST_SHOWN_LINE, 20,000 bytes) in the source, in the table and
    // in the #define line's button, not the name whole.
    expect((await h.domWork(page)).characters).toBeLessThanOrEqual(4 * 20000);
  });
}

test("go to line: Ctrl+G in a view, a line number, Enter; a line out of range said plainly", async ({page}, info) => {
  await runFiles(page, write(info.outputPath(), "hello.b", h.hello));
  const view = page.locator("#source-view");
  const field = page.getByRole("textbox", {name: "Go to line"}).first();
  await view.focus();
  await page.keyboard.press("Control+G");
  await expect(field).toBeFocused();
  await page.keyboard.type("7");
  await page.keyboard.press("Enter");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText("7");
  await expect(view).toBeFocused();

  await page.keyboard.press("Control+G");
  await page.keyboard.type("99");
  await page.keyboard.press("Enter");
  await expect(page.locator("#source-go-note")).toHaveText("No line 99: the file has 13 lines.");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText("7");
  expect(await h.seriousViolations(page)).toEqual([]);
  await field.fill("x");
  await page.keyboard.press("Enter");
  await expect(page.locator("#source-go-note")).toHaveText("Type a line number from 1 to 13, or a range such as 1-10.");
  await page.keyboard.press("Escape");
  await expect(view).toBeFocused();
});

// The text model itself, in node: bytes to text and back, the window of a
// long line, a search result's text.
const model = async () => h.pageModule("output/text.js");
const outputOf = async (bytes, pieces) => {
  const {makeText} = h.pageModule("output/output.js");
  const chunks = [];
  for (let at = 0; at < bytes.length; at += pieces) chunks.push(new Uint8Array(bytes.subarray(at, at + pieces)));
  const starts = [0];
  bytes.forEach((byte, i) => { if (byte === 10) starts.push(i + 1); });
  return makeText({path: "t.bs", chunks, size: bytes.length, lineStarts: starts});
};

const BYTE_CASES = [
  {name: "UTF-8", bytes: "c3a9e282acf09f9880", drawn: "é€😀"},
  {name: "a stray byte among characters", bytes: "41e942c3a9", drawn: "A\\xE9Bé"},
  {name: "a sequence cut short", bytes: "e282", drawn: "\\xE2\\x82"},
  {name: "an overlong form and a surrogate", bytes: "c0afeda080", drawn: "\\xC0\\xAF\\xED\\xA0\\x80"},
  {name: "a byte order mark", bytes: "efbbbf41", drawn: "\\uFEFFA"},
  {name: "controls, C1 controls, bidirectional controls", bytes: "0d7fc285c29be280aee281a709", drawn: "\u240d\u2421\\u0085\\u009B\\u202E\\u2067\t"},
];
for (const c of BYTE_CASES) {
  test("the text model: " + c.name, async () => {
    const {decodeText, encodeText, byteLength, visible} = await model();
    const bytes = Buffer.from(c.bytes, "hex");
    const text = decodeText(bytes);
    expect(visible(text)).toBe(c.drawn);
    expect(Buffer.from(encodeText(text)).toString("hex")).toBe(c.bytes);
    expect(byteLength(text)).toBe(bytes.length);
  });
}

test("the text model: a long line's windows cut between characters", async () => {
  const {lineWindow, clipboardText, decodeText} = await model();
  // "xéééééééééé | " 1,000 times, NeedleName at 24,000, in pieces of 4,099 bytes.
  const filler = "x" + "é".repeat(10);
  const line = Buffer.from((filler + " | ").repeat(1000) + "NeedleName\r\n", "utf8");
  for (const pieces of [line.length, 4099]) {
    const output = await outputOf(line, pieces);
    const first = lineWindow(output, 0);
    expect(first.start).toBe(0);
    expect(first.end).toBe(19999);
    expect(first.cutAfter).toBe(true);
    expect(first.text.endsWith("é")).toBe(true);
    const around = lineWindow(output, 0, 24000 - 2000);
    expect(around.start).toBe(22001);
    expect(around.text.startsWith("éé | x")).toBe(true);
    expect(around.text.endsWith("NeedleName")).toBe(true);
  }
  expect(clipboardText(decodeText(Buffer.from("6361e909", "hex")))).toBe("caé\t");
});
