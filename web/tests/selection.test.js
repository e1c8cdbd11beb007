// Selecting and copying in a view as in an editor: the selection is two
// places in the file, moved by the mouse and the keys, and a copy is the
// file's text between them, however little of it is in sight. A drag
// scrolls the view at its edges and selects nothing outside it. What lands
// on the clipboard is compared with the Linux build's output.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const h = require("./helpers");

test.use({permissions: ["clipboard-read", "clipboard-write"]});

// A 2 MiB and a 6 MiB structured script with the Linux build's source of
// each, made once for the file.
const made = {};
function script(mib) {
  if (made[mib]) return made[mib];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "rivo-selection-"));
  const rel = "big" + mib + ".b";
  h.makeScript(path.join(dir, rel), mib, 50000, 1);
  const source = h.linuxOutputs(dir, rel)[rel + "s"];
  made[mib] = {file: path.join(dir, rel), source, lines: linesOf(source)};
  return made[mib];
}
test.afterAll(() => {
  for (const one of Object.values(made)) fs.rmSync(path.dirname(one.file), {recursive: true, force: true});
});

// The file's lines as bytes, without their CR LF.
function linesOf(bytes) {
  const lines = [];
  for (let start = 0; start < bytes.length;) {
    let end = bytes.indexOf(10, start);
    if (end < 0) end = bytes.length;
    lines.push(bytes.subarray(start, end > start && bytes[end - 1] === 13 ? end - 1 : end));
    start = end + 1;
  }
  return lines;
}

// The text a copy of bytes gives: UTF-8 as its characters, each byte that
// is no part of a UTF-8 character as its windows-1252 character.
const strict = new TextDecoder("utf-8", {fatal: true});
// windows-1252 from 0x80 to 0x9F (past it, Latin-1), written out: node's
// TextDecoder takes the label for Latin-1.
const CP1252 = [0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160, 0x2039, 0x152, 0x8D,
                0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x2DC, 0x2122, 0x161, 0x203A,
                0x153, 0x9D, 0x17E, 0x178];
const cp1252 = (byte) => String.fromCharCode(byte >= 0x80 && byte < 0xA0 ? CP1252[byte - 0x80] : byte);
function textOf(bytes) {
  try {
    return strict.decode(bytes);
  } catch (e) {
    let text = "";
    for (let i = 0; i < bytes.length;) {
      let length = 0;
      for (let n = 1; n <= 4 && !length && i + n <= bytes.length; ++n) {
        try {
          if ([...strict.decode(bytes.subarray(i, i + n))].length === 1) length = n;
        } catch (e) { /* not a character of n bytes */ }
      }
      text += length ? strict.decode(bytes.subarray(i, i + length)) : cp1252(bytes[i]);
      i += length || 1;
    }
    return text;
  }
}

// Lines first to last (counted from 1) as a copy has them.
const linesText = (lines, first, last) => lines.slice(first - 1, last).map(textOf).join("\n");

// "equal", or where two long texts first differ (a failure shows that,
// not megabytes).
function difference(got, want) {
  if (got === want) return "equal";
  let i = 0;
  while (i < got.length && i < want.length && got[i] === want[i]) ++i;
  return "at " + i + " of " + got.length + " (want " + want.length + "): " + JSON.stringify(got.slice(i - 40, i + 40)) +
         " against " + JSON.stringify(want.slice(i - 40, i + 40));
}

// What the clipboard holds after an action (a mark written before it).
async function clipboardAfter(page, action) {
  await page.evaluate(() => navigator.clipboard.writeText("(nothing copied)"));
  await action();
  return page.evaluate(() => navigator.clipboard.readText());
}
// Ctrl+C, and the copy made (in slices, for a large one).
const copy = (page) => clipboardAfter(page, async () => {
  await page.keyboard.press("Control+C");
  await expect(page.locator("#source-pane .view-said")).not.toHaveText(/^Copying/);
});

// The view's box for the rows: its content's edges, the text's left edge
// (past the line numbers) and the row height.
const viewBox = (page) => page.evaluate(() => {
  const view = document.getElementById("source-view");
  const box = view.getBoundingClientRect();
  const top = box.top + view.clientTop;
  const left = box.left + view.clientLeft;
  const row = view.querySelector(".row");
  return {top, bottom: top + view.clientHeight, left, right: left + view.clientWidth,
          text: left + row.querySelector(".ln").getBoundingClientRect().width, row: row.getBoundingClientRect().height,
          whole: Math.floor(view.clientHeight / row.getBoundingClientRect().height)};
});
const firstShown = (page) => page.locator("#source-view .row .ln").first().textContent().then(Number);
// The last line whose row is wholly in sight.
const lastWhole = async (page) => (await firstShown(page)) + (await viewBox(page)).whole - 1;
const rowOf = (page, line) => page.locator("#source-view .row[data-line=\"" + (line - 1) + "\"]");
const nativeSelection = (page) => page.evaluate(() => getSelection().toString());

// The script's run, its source view wholly in the window.
async function openScript(page, mib) {
  const one = script(mib);
  await h.runFiles(page, one.file);
  await expect(page.locator("#source-info")).toContainText(one.lines.length.toLocaleString("en") + " lines");
  await page.locator("#source-view").evaluate((view) => view.scrollIntoView({block: "center"}));
  return one;
}

test("a click on line 1, 10,000 lines scrolled, a Shift+click: the copy holds every line between", async ({page}) => {
  const {lines} = await openScript(page, 2);
  const box = await viewBox(page);
  await page.mouse.click(box.text + 1, box.top + box.row / 2);
  await page.mouse.move(box.text + 40, box.top + 100);
  await page.mouse.wheel(0, 10000 * box.row);
  await expect.poll(() => firstShown(page)).toBe(10001);
  // A Shift+click past the end of a row near the bottom: up to that line's end.
  const last = await lastWhole(page);
  let target = last;
  for (; target > last - 10; --target) {
    const right = await rowOf(page, target).locator(".tx").evaluate((tx) => tx.getBoundingClientRect().right);
    if (right < box.right - 20) break;
  }
  const row = await rowOf(page, target).boundingBox();
  await page.keyboard.down("Shift");
  await page.mouse.click(box.right - 10, row.y + row.height / 2);
  await page.keyboard.up("Shift");
  expect(await nativeSelection(page)).toBe("");
  await expect(page.locator("#source-pane .view-said")).toHaveText(
    "Selected: lines 1 to " + target.toLocaleString("en") + " (" + formatSize(byteLengthOf(lines, 1, target)) + ").");
  const copied = await copy(page);
  expect(copied.split("\n").length).toBe(target);
  expect(difference(copied, linesText(lines, 1, target))).toBe("equal");
  expect(await h.wcagViolations(page)).toEqual([]);
});

function byteLengthOf(lines, first, last) {
  return lines.slice(first - 1, last).reduce((sum, line) => sum + line.length + 2, 0) - 2;
}

function formatSize(bytes) {
  if (bytes < 1024) return bytes + " bytes";
  if (bytes < 1048576) return (bytes / 1024).toFixed(1) + " KiB";
  return (bytes / 1048576).toFixed(1) + " MiB";
}

test("a drag held at the view's bottom edge, then below it: the view scrolls and the rows passed over are selected", async ({page}) => {
  const {lines} = await openScript(page, 2);
  const box = await viewBox(page);
  const x = box.text + 2;  // on each row's first character: its start
  // The view scrolls a row or two a frame: asked every 50 ms, not at
  // intervals that grow to a second past the frame that got there.
  const scrolled = () => expect.poll(() => firstShown(page), {intervals: [50]});
  await page.mouse.move(x, box.top + box.row / 2);
  await page.mouse.down();
  await page.mouse.move(x, box.bottom - 1, {steps: 4});
  await scrolled().toBeGreaterThan(40);
  expect(await nativeSelection(page)).toBe("");
  const held = await firstShown(page);
  await page.mouse.move(x, box.bottom + 20, {steps: 2});
  await scrolled().toBeGreaterThan(held + 100);
  expect(await nativeSelection(page)).toBe("");
  await page.mouse.up();
  const last = await lastWhole(page);
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText(String(last));
  // From line 1's start to the start of the last line passed over.
  expect(difference(await copy(page), linesText(lines, 1, last - 1) + "\n")).toBe("equal");
  expect(await nativeSelection(page)).toBe("");

  // Back up past the top edge: the view scrolls back, the anchor stays.
  await page.mouse.move(x, box.top + box.row * 3);
  await page.keyboard.down("Shift");
  await page.mouse.down();
  await page.mouse.move(x, box.top - 30, {steps: 3});
  await scrolled().toBe(1);
  await page.mouse.up();
  await page.keyboard.up("Shift");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText("1");
  expect(await copy(page)).toBe("(nothing copied)");
});

test("Shift with the arrows, Home, End, Page Down and Ctrl+Home/End extends the selection as an editor does", async ({page}) => {
  const {lines} = await openScript(page, 2);
  const view = page.locator("#source-view");
  await view.focus();
  await page.keyboard.press("Control+Home");
  const keys = async (...pressed) => { for (const key of pressed) await page.keyboard.press(key); };
  await keys("Shift+ArrowDown", "Shift+ArrowDown");
  expect(await copy(page)).toBe(linesText(lines, 1, 2) + "\n");
  await keys("Shift+End");
  expect(await copy(page)).toBe(linesText(lines, 1, 3));
  await keys("Shift+Home");
  expect(await copy(page)).toBe(linesText(lines, 1, 2) + "\n");
  await keys("Shift+ArrowLeft");
  expect(await copy(page)).toBe(linesText(lines, 1, 2));
  await keys("Shift+ArrowRight", "Shift+ArrowRight");
  expect(await copy(page)).toBe(linesText(lines, 1, 2) + "\n" + textOf(lines[2]).slice(0, 1));
  // Escape leaves the caret: nothing is copied.
  await keys("Escape");
  expect(await copy(page)).toBe("(nothing copied)");

  const box = await viewBox(page);
  const page1 = box.whole - 1;
  await keys("Control+Home", "Shift+PageDown");
  expect(await copy(page)).toBe(linesText(lines, 1, page1) + "\n");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText(String(page1 + 1));
  await keys("Shift+PageDown", "Shift+PageUp");
  expect(await copy(page)).toBe(linesText(lines, 1, page1) + "\n");
  // To the file's end and back to its start.
  await keys("Control+Shift+End");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText(String(lines.length));
  expect(difference(await copy(page), linesText(lines, 1, lines.length))).toBe("equal");
  await keys("Control+Shift+Home");
  expect(await copy(page)).toBe("(nothing copied)");
  await keys("Control+End", "Shift+ArrowUp", "Shift+Home");
  expect(await copy(page)).toBe(linesText(lines, lines.length - 1, lines.length));
  expect(await nativeSelection(page)).toBe("");
  expect(await h.wcagViolations(page)).toEqual([]);
});

test("words: Ctrl+Shift+Right and Left, a double click, a triple click; a name clicked by a script", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
  const print = '\t\t:: Print(#text(12,"Hello, Vorn!")# ) ;';
  const row = rowOf(page, 8);
  await expect(row.locator(".tx")).toHaveText(print);
  const view = page.locator("#source-view");
  await view.focus();
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < 7; ++i) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Home");
  await page.keyboard.press("Control+Shift+ArrowRight");
  expect(await copy(page)).toBe("\t\t:: Print");
  await page.keyboard.press("Control+Shift+ArrowRight");
  expect(await copy(page)).toBe("\t\t:: Print(#text");
  await page.keyboard.press("Control+Shift+ArrowLeft");
  expect(await copy(page)).toBe("\t\t:: Print(#");
  const box = await row.locator(".tok-name").boundingBox();
  await h.clickTimes(page, box.x + box.width / 2, box.y + box.height / 2, 2);
  expect(await copy(page)).toBe("Print");
  await h.clickTimes(page, box.x + box.width / 2, box.y + box.height / 2, 3);
  expect(await copy(page)).toBe(print + "\n");
  // A click that no press made (a script's, an assistive tool's) picks a name too.
  await rowOf(page, 5).locator(".tok-name", {hasText: "Main"}).evaluate((name) => name.click());
  await expect(page.locator("#defines h3")).toHaveText("Main");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText("5");
});

// What is selected to the file's end holds all of it: a table ends with a
// line end, whose CR LF is the file's too; a source ends with "#end".
const WHOLE_FILE = [
  {name: "Ctrl+A in the table", view: "table", keys: ["Control+A"]},
  {name: "Ctrl+A in the source", view: "source", keys: ["Control+A"]},
  {name: "Ctrl+Home, Ctrl+Shift+End", view: "table", keys: ["Control+Home", "Control+Shift+End"]},
  {name: "Ctrl+End, Ctrl+Shift+Home", view: "table", keys: ["Control+End", "Control+Shift+Home"]},
  {name: "a triple click on the last line", view: "table", keys: ["triple click on the last line"], lastLine: true},
];
for (const c of WHOLE_FILE) {
  test("the whole file to the last byte: " + c.name + "; the copy and Download lines are the Linux build's file", async ({page}, info) => {
    const dir = info.outputPath("files");
    await h.runFiles(page, h.writeFile(dir, "hello.b", h.hello));
    let file = h.linuxOutputs(dir, "hello.b")["hello.b" + c.view[0]];
    expect(file.subarray(-2).toString("latin1")).toBe(c.view === "table" ? "\r\n" : "nd");
    const view = page.locator("#" + c.view + "-view");
    await view.focus();
    for (const key of c.keys) {
      if (!key.startsWith("triple")) {
        await page.keyboard.press(key);
        continue;
      }
      const last = await view.locator(".row").last().locator(".tx").boundingBox();
      await h.clickTimes(page, last.x + 2, last.y + last.height / 2, 3);
    }
    const bar = page.locator("#" + c.view + "-pane .view-bar");
    const lines = linesOf(file).length;
    if (c.lastLine) file = file.subarray(file.lastIndexOf(10, file.length - 2) + 1);
    await expect(bar.locator(".view-said")).toHaveText("Selected: " + (c.lastLine ? "line " + lines : "lines 1 to " + lines) +
                                                       " (" + file.length + " bytes).");
    const copied = await clipboardAfter(page, async () => {
      await page.keyboard.press("Control+C");
      await expect(bar.locator(".view-said")).toHaveText(/^Copied /);
    });
    expect(copied).toBe(file.toString("utf8").replace(/\r\n/g, "\n"));
    const downloaded = page.waitForEvent("download");
    await bar.getByRole("button", {name: "Download lines"}).click();
    expect(fs.readFileSync(await (await downloaded).path()).equals(file)).toBe(true);
  });
}

test("the caret past the table's last line break: Shift+Left takes the line break alone, Shift+Right goes back past it and no further", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
  await page.locator("#table-view").focus();
  const copyTable = () => clipboardAfter(page, async () => {
    await page.keyboard.press("Control+C");
    await expect(page.locator("#table-pane .view-said")).toHaveText(/^Copied /);
  });
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Shift+ArrowLeft");
  expect(await copyTable()).toBe("\n");
  await page.keyboard.press("Shift+ArrowLeft");
  expect(await copyTable()).toBe("t\n");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Shift+ArrowRight");
  expect(await copyTable()).toBe("t");
  await page.keyboard.press("Shift+ArrowRight");
  expect(await copyTable()).toBe("t\n");
  await page.keyboard.press("Shift+ArrowRight");
  expect(await copyTable()).toBe("t\n");
});

test("Go to line with a range selects the lines; the bar copies them and offers them as a download", async ({page}) => {
  const {lines, source} = await openScript(page, 2);
  await page.locator("#source-view").focus();
  await page.keyboard.press("Control+G");
  await page.keyboard.type("10,034-1");
  await page.keyboard.press("Enter");
  await expect(page.locator("#source-view")).toBeFocused();
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText("1");
  const want = linesText(lines, 1, 10034);
  expect(difference(await copy(page), want)).toBe("equal");
  const bar = page.locator("#source-pane .view-bar");
  await expect(bar.locator(".view-said")).toHaveText(/^Copied lines 1 to 10,034 \(/);
  expect(difference(await clipboardAfter(page, async () => {
    await bar.getByRole("button", {name: "Copy"}).click();
    await expect(bar.locator(".view-said")).toHaveText(/^Copied lines 1 to 10,034 \(/);
  }), want)).toBe("equal");
  const downloaded = page.waitForEvent("download");
  await bar.getByRole("button", {name: "Download lines"}).click();
  const file = await (await downloaded).path();
  expect((await downloaded).suggestedFilename()).toBe("big2 (lines 1-10034).bs");
  const end = byteLengthOf(lines, 1, 10034);
  expect(fs.readFileSync(file).equals(source.subarray(0, end))).toBe(true);
  expect(await h.wcagViolations(page)).toEqual([]);
});

test("a copy past what a copy event carries: made in slices, the clipboard written whole; refused, said, with the download", async ({page}) => {
  const {lines, source} = await openScript(page, 6);
  expect(source.length).toBeGreaterThan(16 * 1048576);
  const bar = page.locator("#source-pane .view-bar");
  await page.locator("#source-view").focus();
  await page.keyboard.press("Control+A");
  await page.evaluate(() => {
    window.barTexts = [];
    const said = document.querySelector("#source-pane .view-said");
    new MutationObserver(() => window.barTexts.push(said.textContent)).observe(said, {childList: true, characterData: true, subtree: true});
  });
  const copied = await clipboardAfter(page, async () => {
    await page.keyboard.press("Control+C");
    await expect(bar.locator(".view-said")).toHaveText(/^Copied lines 1 to /);
  });
  expect(difference(copied, linesText(lines, 1, lines.length))).toBe("equal");
  // A turn of its own for each slice of at most 2 MiB: each said its progress.
  const steps = await page.evaluate(() => window.barTexts.filter((text) => /^Copying .*: \d+%$/.test(text)).length);
  expect(steps).toBeGreaterThanOrEqual(Math.ceil(source.length / (2 * 1048576)));

  // A clipboard that refuses: said, and the lines offered as a download.
  await page.evaluate(() => { navigator.clipboard.write = () => Promise.reject(new Error("too large for the system")); });
  await bar.getByRole("button", {name: "Copy"}).click();
  await expect(bar.locator(".view-said")).toHaveText(/^Not copied: the browser did not take lines 1 to [\d,]+ \([\d.]+ MiB\) onto the clipboard \(too large for the system\)\. Download the lines instead\.$/);
  const downloaded = page.waitForEvent("download");
  await bar.getByRole("button", {name: "Download lines"}).click();
  expect(fs.readFileSync(await (await downloaded).path()).equals(source)).toBe(true);
  expect(await h.wcagViolations(page)).toEqual([]);
});
