// The room the text gets: the list of files at one side, sized by a
// splitter (dragged, or moved with the keys as a window splitter is) and
// hidden or shown by the Files button or Enter on the splitter; the
// console shown or hidden; the views shown, the source, the table or
// both. Where the window is narrow the list stands above the views and the
// splitter sizes its height. The layout is kept in localStorage for the
// next visit; where storage is refused the page works the same, without
// keeping it.
import {$} from "../util.js";

const LAYOUT_KEY = "rivoreriruru.layout";
const NARROW = "(max-width: 700px)";  // as page.css has it
const STEP = 16;                      // px a key moves the splitter
const BIG_STEP = 64;                  // with Shift
const LEAST = {wide: 180, narrow: 80};
const ROOM_LEFT = 320;    // px kept for the views beside the list
const PANE_LEAST = 130;   // px of a view's pane above or below the list: its head, bar and a few rows
const VIEWS = ["source", "table", "both"];
const SHORT = 560;  // px of the window's height

let layout = {side: 320, sideHeight: 240, sideHidden: false, consoleHidden: false, views: "both"};
let narrow = null;
let bothForNow = false;  // a hidden view brought back by a line opened in it: for this visit, not kept

function loadLayout() {
  var kept = null;
  try {
    kept = JSON.parse(window.localStorage.getItem(LAYOUT_KEY));
  } catch (e) {
    kept = null;  // storage refused, or nothing kept
  }
  if (!kept || typeof kept !== "object") return;
  if (isSize(kept.side)) layout.side = kept.side;
  if (isSize(kept.sideHeight)) layout.sideHeight = kept.sideHeight;
  if (typeof kept.sideHidden === "boolean") layout.sideHidden = kept.sideHidden;
  if (typeof kept.consoleHidden === "boolean") layout.consoleHidden = kept.consoleHidden;
  if (VIEWS.indexOf(kept.views) >= 0) layout.views = kept.views;
}

function isSize(value) {
  return typeof value === "number" && isFinite(value) && value >= 0 && value < 100000;
}

function keepLayout() {
  try {
    window.localStorage.setItem(LAYOUT_KEY, JSON.stringify(layout));
  } catch (e) {
    // Storage refused (a setting, a sandboxed frame): not kept.
  }
}

// views: the views made by makeView; a view asked to show a line while its
// pane is hidden (a match or a #define line opened) brings both views back.
export function initLayout(views) {
  narrow = window.matchMedia(NARROW);
  // Until the user has chosen, the text's room comes first: a narrow or
  // short window (a phone, a large zoom) leaves the console out, and a
  // short one the list too (the Files button brings it).
  layout.consoleHidden = window.innerHeight < SHORT || narrow.matches;
  layout.sideHidden = window.innerHeight < SHORT;
  loadLayout();
  showLayout();
  narrow.addEventListener("change", showLayout);
  $("side-toggle").addEventListener("click", function () { setSideHidden(!layout.sideHidden); });
  $("console-toggle").addEventListener("click", function () {
    layout.consoleHidden = !layout.consoleHidden;
    keepLayout();
    showLayout();
  });
  document.querySelectorAll(".view-choice button").forEach(function (button) {
    button.addEventListener("click", function () {
      layout.views = button.dataset.views;
      bothForNow = false;
      keepLayout();
      showLayout();
    });
  });
  views.forEach(function (view) {
    view.onReveal = function () {
      if (shownViews() === "both" || shownViews() === view.kind) return;
      bothForNow = true;
      showLayout();
      views.forEach(function (each) { each.measure(); });
    };
  });
  initSplitter($("splitter"));
}

function shownViews() {
  return bothForNow ? "both" : layout.views;
}

function showLayout() {
  var workbench = $("workbench");
  workbench.style.setProperty("--side", layout.side + "px");
  workbench.style.setProperty("--side-height", layout.sideHeight + "px");
  workbench.classList.toggle("side-hidden", layout.sideHidden);
  workbench.classList.toggle("console-hidden", layout.consoleHidden);
  $("console-toggle").setAttribute("aria-expanded", String(!layout.consoleHidden));
  $("views").dataset.shown = shownViews();
  $("side-toggle").setAttribute("aria-expanded", String(!layout.sideHidden));
  document.querySelectorAll(".view-choice button").forEach(function (button) {
    button.setAttribute("aria-pressed", String(button.dataset.views === shownViews()));
  });
  var splitter = $("splitter");
  var across = narrow.matches ? "narrow" : "wide";
  splitter.setAttribute("aria-orientation", narrow.matches ? "horizontal" : "vertical");
  splitter.setAttribute("aria-label", narrow.matches ? "Height of the list of files" : "Width of the list of files");
  var size = layout.sideHidden ? 0 : narrow.matches ? layout.sideHeight : layout.side;
  splitter.setAttribute("aria-valuemin", "0");
  splitter.setAttribute("aria-valuemax", String(Math.max(size, mostSize(across))));
  splitter.setAttribute("aria-valuenow", String(Math.round(size)));
  splitter.setAttribute("aria-valuetext", layout.sideHidden ? "hidden" : Math.round(size) + " pixels");
}

function setSideHidden(hidden) {
  var side = $("side");
  var focusInside = side.contains(document.activeElement);
  layout.sideHidden = hidden;
  keepLayout();
  showLayout();
  if (hidden && focusInside) $("side-toggle").focus();
}

// The most the list may take: the workbench less the room kept for the
// views; above them, what the work shows besides the views (its bar, the
// console) and a few rows of each view (read when the splitter moves).
function mostSize(across) {
  var workbench = $("workbench");
  if (workbench.hidden) return across === "narrow" ? layout.sideHeight : layout.side;
  if (across === "wide") return Math.max(LEAST.wide, workbench.clientWidth - ROOM_LEFT);
  var views = $("views");
  var besides = views.parentNode.scrollHeight - views.offsetHeight;
  var kept = besides + (shownViews() === "both" ? 2 : 1) * PANE_LEAST;
  return Math.max(LEAST.narrow, workbench.clientHeight - kept);
}

// The list's size in px, within its least and most; kept unless a drag
// is still going on.
function setSize(size, going) {
  var across = narrow.matches ? "narrow" : "wide";
  size = Math.round(Math.max(LEAST[across], Math.min(mostSize(across), size)));
  if (across === "narrow") layout.sideHeight = size;
  else layout.side = size;
  layout.sideHidden = false;
  if (!going) keepLayout();
  showLayout();
}

function currentSize() {
  return narrow.matches ? layout.sideHeight : layout.side;
}

// The splitter: a drag sets the list's size under the pointer; the keys
// move it by steps (Shift: larger), Home and End to its least and most,
// Enter hides the list or shows it again.
function initSplitter(splitter) {
  splitter.addEventListener("keydown", function (event) {
    var step = event.shiftKey ? BIG_STEP : STEP;
    var grow = narrow.matches ? "ArrowDown" : "ArrowRight";
    var shrink = narrow.matches ? "ArrowUp" : "ArrowLeft";
    if (event.key === grow && layout.sideHidden) setSideHidden(false);
    else if (event.key === grow) setSize(currentSize() + step);
    else if (event.key === shrink && !layout.sideHidden) setSize(currentSize() - step);
    else if (event.key === "Home") setSize(0);
    else if (event.key === "End") setSize(Infinity);
    else if (event.key === "Enter") setSideHidden(!layout.sideHidden);
    else return;
    event.preventDefault();
  });
  splitter.addEventListener("pointerdown", function (event) {
    if (event.button !== 0) return;
    event.preventDefault();
    splitter.focus({preventScroll: true});
    splitter.setPointerCapture(event.pointerId);
    splitter.classList.add("dragging");
    var side = $("side");
    function move(moved) {
      var box = (layout.sideHidden ? splitter : side).getBoundingClientRect();
      setSize(narrow.matches ? moved.clientY - box.top : moved.clientX - box.left, true);
    }
    function end() {
      keepLayout();
      splitter.classList.remove("dragging");
      splitter.removeEventListener("pointermove", move);
      splitter.removeEventListener("pointerup", end);
      splitter.removeEventListener("pointercancel", end);
    }
    splitter.addEventListener("pointermove", move);
    splitter.addEventListener("pointerup", end);
    splitter.addEventListener("pointercancel", end);
  });
}
