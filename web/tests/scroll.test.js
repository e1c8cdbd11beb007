// A 64 MiB script's source (about 6 million lines, far past the height a
// browser can give a scroll area): the wheel, the keys and the scroll bar
// move by whole rows, and every line near the end is shown in turn; all of
// it selected is offered to copy, not copied at once.
const {test, expect} = require("@playwright/test");
const path = require("path");
const h = require("./helpers");

const firstShown = (page) => page.locator("#source-view .row .ln").first().textContent().then(Number);
const lastShown = (page) => page.evaluate(() => {
  const view = document.getElementById("source-view");
  const bottom = view.getBoundingClientRect().bottom;
  const rows = [...view.querySelectorAll(".row")].filter((row) => row.getBoundingClientRect().bottom <= bottom + 0.5);
  return Number(rows[rows.length - 1].querySelector(".ln").textContent);
});

test("64 MiB: row by row to the last line, by wheel, keys and scroll bar", async ({page}, info) => {
  const script = h.makeScript(info.outputPath("big.b"), 64, 50000, 1);
  await h.openPage(page);
  await h.pick(page, "Choose scripts", script);
  await h.waitForRunEnd(page);
  const lines = Number((await page.locator("#source-info").textContent()).match(/([\d,]+) lines/)[1].replace(/,/g, ""));
  expect(lines).toBeGreaterThan(1000000);
  const view = page.locator("#source-view");
  const rowHeight = await page.evaluate(() => document.querySelector("#source-view .row").getBoundingClientRect().height);

  // Ctrl+End: the last line at the bottom.
  await view.focus();
  await page.keyboard.press("Control+End");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText(String(lines));
  expect(await lastShown(page)).toBe(lines);
  // The rows in sight, as they stand here (a scroll bar under the rows, if
  // they are wider than the view, takes from its height).
  const inSight = await page.evaluate((row) => Math.floor(document.getElementById("source-view").clientHeight / row), rowHeight);

  // The wheel: 60 rows up in one go, then one row at a time back down; no
  // line is skipped on the way.
  await view.hover();
  await page.mouse.wheel(0, -60 * rowHeight);
  await expect.poll(() => firstShown(page)).toBe(lines - inSight + 1 - 60);
  for (let step = 1; step <= 60; ++step) {
    await page.mouse.wheel(0, rowHeight);
    await expect.poll(() => firstShown(page)).toBe(lines - inSight + 1 - 60 + step);
  }
  expect(await lastShown(page)).toBe(lines);

  // Page Up and Page Down: a screenful less one line.
  await page.keyboard.press("PageUp");
  await expect.poll(() => firstShown(page)).toBe(lines - inSight + 1 - (inSight - 1));
  await page.keyboard.press("PageDown");
  await expect.poll(() => firstShown(page)).toBe(lines - inSight + 1);

  // Arrows: the cursor walks up one line at a time; past the top line in
  // sight the view follows by one row.
  const top = await firstShown(page);
  for (let i = 0; i < inSight + 3; ++i) await page.keyboard.press("ArrowUp");
  await expect(page.locator("#source-view .row.cursor .ln")).toHaveText(String(lines - inSight - 3));
  expect(await firstShown(page)).toBe(top - 4);

  // The scroll bar: dragged to the very top, then to the very bottom.
  await page.evaluate(() => { const v = document.getElementById("source-view"); v.scrollTop = 0; });
  await expect.poll(() => firstShown(page)).toBe(1);
  await page.evaluate(() => { const v = document.getElementById("source-view"); v.scrollTop = v.scrollHeight; });
  await expect.poll(() => lastShown(page)).toBe(lines);

  // Ctrl+A and Ctrl+C over 200 MB: nothing copied at once; the size said,
  // the copy and the download offered.
  await view.focus();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Control+C");
  const bar = page.locator("#source-pane .view-bar");
  await expect(bar.locator(".view-said")).toHaveText(new RegExp("^Not copied yet: lines 1 to " + lines.toLocaleString("en") +
    " \\(\\d+\\.\\d MiB\\) goes to the clipboard in one piece"));
  await expect(bar.getByRole("button", {name: "Copy"})).toBeVisible();
  await expect(bar.getByRole("button", {name: "Download lines"})).toBeVisible();
});
