// Things a user met on the one-file page, each checked as that user would
// see it.
const {test, expect} = require("@playwright/test");
const h = require("./helpers");


const KEY = [0xAA, 0xBB, 0xCC, 0xDD];
const RETURN = 41;

test("before any file, nothing but the controls shows", async ({page}) => {
  await h.openPage(page);
  for (const id of ["run-bar", "progress", "workbench", "views", "source-view"]) {
    await expect(page.locator("#" + id)).toBeHidden();
  }
  await expect(page.getByRole("button", {name: "Choose scripts…"})).toBeVisible();
});

test("a file that is no script: no empty panes, no search box, a plain sentence", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath(), "empty.b", Buffer.alloc(0)));
  await expect(page.locator("#progress-text")).toHaveText("error");
  await expect(page.locator("#views")).toBeHidden();
  await expect(page.getByRole("searchbox")).toBeHidden();
  await expect(page.locator("#status")).toContainText("-> ERROR:\tBad key offset!");
  await expect(page.locator("#status")).toContainText("probably not a compiled Vorn script");
});

test("\"done\" shows when the views and the downloads are ready", async ({page}, info) => {
  const script = h.makeScript(info.outputPath("s16.b"), 16, 50000, 3);
  await h.openPage(page);
  await page.evaluate(() => {
    window.seenAtDone = null;
    new MutationObserver(() => {
      if (window.seenAtDone || document.getElementById("progress-text").textContent !== "done") return;
      window.seenAtDone = {
        rows: document.querySelectorAll("#source-view .row, #table-view .row").length,
        downloads: [...document.querySelectorAll("button.download")].filter((b) => !b.hidden).length,
      };
    }).observe(document.getElementById("progress-text"), {childList: true, characterData: true, subtree: true});
  });
  await h.pick(page, "Choose scripts", script);
  await h.waitForRunEnd(page);
  const seen = await page.evaluate(() => window.seenAtDone);
  expect(seen.downloads).toBe(2);
  expect(seen.rows).toBeGreaterThan(20);
});

test("a name glued to return is a name of its own", async ({page}, info) => {
  const script = h.scriptBytes([RETURN, h.NAME, ...KEY, h.NEWLINE], [[KEY, "myName"]]);
  await h.runFiles(page, h.writeFile(info.outputPath(), "ret.b", script));
  const row = page.locator("#source-view .row").nth(4);
  await expect(row.locator(".tx")).toHaveText("returnmyName");
  await expect(row.locator(".tok-keyword")).toHaveText("return");
  await row.locator(".tok-name", {hasText: "myName"}).click();
  await expect(page.locator("#defines")).toContainText("#define\tAABBCCDD\tmyName");
});

test("a UTF-8 file name shows as typed in the views", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath(), "données.b", h.hello));
  await expect(page.locator("#source-view .row .tx").first()).toHaveText("#include <données.bt>");
  await expect(page.locator("#table-view .row .tx").first()).toHaveText("// données.bt");
});

test("a CR inside a name keeps its row whole", async ({page}, info) => {
  const script = h.scriptBytes([h.NAME, ...KEY, h.NEWLINE], [[KEY, "a\rb"]]);
  await h.runFiles(page, h.writeFile(info.outputPath(), "cr.b", script));
  const row = page.locator("#source-view .row").nth(4);
  await expect(row.locator(".tx")).toHaveText("a\u240db");
  const heights = await page.locator("#source-view .row").evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect().height));
  expect(new Set(heights).size).toBe(1);
  await expect(page.locator("#source-info")).toContainText("9 lines");
});

test("the definitions panel has the views' tab width", async ({page}, info) => {
  await h.runFiles(page, h.writeFile(info.outputPath(), "hello.b", h.hello));
  await page.locator("#source-view .tok-name", {hasText: "Main"}).click();
  const tabs = await page.evaluate(() => [document.querySelector("#defines .define"), document.querySelector("#table-view .row")]
    .map((element) => getComputedStyle(element).tabSize));
  expect(tabs[0]).toBe(tabs[1]);
});

// The views' room in each window size and zoom: layout.test.js.

test("an output past 2 GiB is kept whole, shown and offered", async ({page}, info) => {
  // 32,767 open braces (the deepest that indents), then line breaks: each
  // line holds 32,767 tabs, 2.2 GB from a script of 100 KB.
  const code = Buffer.concat([Buffer.alloc(32767, 0x05), Buffer.alloc(67000, h.NEWLINE)]);
  const script = h.scriptBytes(code, [[KEY, "x"]]);
  await h.runFiles(page, h.writeFile(info.outputPath(), "deep.b", script));
  await expect(page.locator("#progress-text")).toHaveText("done");
  await expect(page.locator("#status")).toHaveText("Done: deep.b decompiled.");
  const size = await page.locator("#source-info").textContent();
  expect(Number(size.match(/^([\d.]+) MiB/)[1])).toBeGreaterThan(2048);
  await expect(page.getByRole("button", {name: "Download deep.bs"})).toBeVisible();
  await expect(page.locator("#table-view .row .tx")).toHaveText(["// deep.bt", "#define\tAABBCCDD\tx"]);
  await page.locator("#source-view").focus();
  await page.keyboard.press("Control+End");
  const lines = (await page.locator("#source-info").textContent()).match(/([\d,]+) lines/)[1].replace(/,/g, "");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText(lines);
});
