// The run's progress bar and its text.
import {$} from "../util.js";
import {stateText} from "../item/item.js";

// The counter's room for the whole run, so that what follows it (Cancel)
// stays put as the count grows: its longest text, in digits' widths.
export function reserveProgressText(run) {
  var total = run.items.length;
  var longest = total === 1 ? "100%" : total.toLocaleString("en") + " / " + total.toLocaleString("en");
  $("progress-text").style.minWidth = longest.length + "ch";
}

export function updateProgress(run) {
  if (!run) return;
  var total = run.items.length;
  // A run of no file has done nothing: an empty bar, not a full one.
  var share = total ? run.done / total : 0;
  if (total === 1 && run.items[0].state === "running") share = run.items[0].percent / 100;
  var percent = Math.round(share * 100);
  var bar = $("progress");
  bar.setAttribute("aria-valuenow", String(percent));
  var count = run.done.toLocaleString("en") + " / " + total.toLocaleString("en");
  var text;
  if (run.ended) {
    text = run.cancelled ? "cancelled, " + count : "done";
    if (!run.cancelled && total !== 1) text = "done, " + count;
    if (!run.cancelled && total === 1 && run.items[0].state !== "done") text = stateText(run.items[0]);
  } else {
    text = total === 1 ? percent + "%" : count;
  }
  bar.setAttribute("aria-valuetext", text);
  bar.classList.toggle("done", run.ended && !run.cancelled && total > 0);
  $("progress-fill").style.width = percent + "%";
  $("progress-text").textContent = text;
  if (run.ended) $("progress-text").title = "in " + run.seconds.toFixed(2) + " s";
}
