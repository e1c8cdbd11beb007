// The list of files as one listbox, a single Tab stop however many files
// there are: its cursor, moved by the arrows, Page Up and Down, Home, End
// and typed letters, and the link past it. The cursor is the listbox's
// active descendant: the focus stays on the list, so a move changes two
// options, not the focus, in a list of thousands. Which items are listed,
// and in what order, is tools.js's; what an option shows, list.js's.
import {$, baseName} from "../util.js";

export let active = null;  // the item at the list's cursor
let listed = null;         // () -> the items listed (not hidden), in order
let pick = null;           // (item) -> shows the item
let typed = "";            // letters typed in a row, to find a file by its name
let typedTimer = 0;

// The list's keys, its clicks and the link past it. itemsListed(): the
// items the list shows, in its order; pickItem(item): shows an item.
export function initListbox(itemsListed, pickItem) {
  listed = itemsListed;
  pick = pickItem;
  var list = $("file-list");
  list.addEventListener("keydown", onKey);
  list.addEventListener("click", function (event) {
    var entry = event.target.closest(".item");
    if (entry && entry.item) choose(entry.item);
  });
  list.addEventListener("focus", function () {
    if (!active) setActive(listed()[0] || null);
  });
  $("skip-files").addEventListener("click", function (event) {
    event.preventDefault();
    skipList();
  });
}

export function setActive(item) {
  var previous = active;
  active = item;
  if (previous && previous.element) previous.element.classList.remove("active");
  var list = $("file-list");
  if (!item) {
    list.removeAttribute("aria-activedescendant");
    return;
  }
  item.element.classList.add("active");
  list.setAttribute("aria-activedescendant", item.element.id);
  reveal(item);
}

// Scrolls the list (and only the list) to bring the entry into its sight,
// whole: entries are fractions of a pixel high.
export function reveal(item) {
  var list = $("file-list");
  var box = list.getBoundingClientRect();
  var entry = item.element.getBoundingClientRect();
  var top = box.top + list.clientTop;
  var below = entry.bottom - (top + list.clientHeight);
  if (entry.top < top) list.scrollTop += Math.floor(entry.top - top);
  else if (below > 0) list.scrollTop += Math.min(Math.ceil(below), Math.floor(entry.top - top));
}

export function choose(item) {
  setActive(item);
  pick(item);
}

function onKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  var items = listed();
  if (items.length === 0) return;
  var at = active ? items.indexOf(active) : -1;
  var to = -1;
  switch (event.key) {
    case "ArrowDown": to = Math.min(items.length - 1, at + 1); break;
    case "ArrowUp": to = Math.max(0, at - 1); break;
    case "Home": to = 0; break;
    case "End": to = items.length - 1; break;
    case "PageDown": to = pageFrom(items, Math.max(0, at), 1); break;
    case "PageUp": to = pageFrom(items, Math.max(0, at), -1); break;
    case "Enter":
      if (active) choose(active);
      event.preventDefault();
      return;
    case " ":
      if (typed === "") {
        if (active) choose(active);
        event.preventDefault();
        return;
      }
      to = typeAhead(items, at, event.key);
      break;
    default:
      if (event.key.length !== 1) return;
      to = typeAhead(items, at, event.key);
  }
  event.preventDefault();
  if (to >= 0) setActive(items[to]);
}

// A page: as many entries as the list shows at once (entries with error
// lines are taller), at least one.
function pageFrom(items, at, step) {
  var height = $("file-list").clientHeight;
  var start = items[at].element;
  var to = at;
  while (to + step >= 0 && to + step < items.length) {
    var next = items[to + step].element;
    var span = step > 0 ? next.offsetTop + next.offsetHeight - start.offsetTop
                        : start.offsetTop + start.offsetHeight - next.offsetTop;
    if (span > height && to !== at) break;
    to += step;
    if (span > height) break;
  }
  return to;
}

// Letters typed in a row find the next file whose name (or else path)
// starts with them; a pause starts a new word.
function typeAhead(items, at, key) {
  clearTimeout(typedTimer);
  typedTimer = setTimeout(function () { typed = ""; }, 700);
  typed += key.toLowerCase();
  var from = typed.length === 1 ? at + 1 : Math.max(0, at);
  var tests = [function (item) { return baseName(item.path || "").toLowerCase().startsWith(typed); },
               function (item) { return (item.path || "").toLowerCase().startsWith(typed); }];
  for (var t = 0; t < tests.length; ++t) {
    for (var i = 0; i < items.length; ++i) {
      var index = (from + i) % items.length;
      if (tests[t](items[index])) return index;
    }
  }
  return -1;
}

// Past the list: to the next control that shows after it.
function skipList() {
  var end = $("after-files");
  var controls = document.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]");
  for (var i = 0; i < controls.length; ++i) {
    var control = controls[i];
    if (!(end.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING)) continue;
    if (control.disabled || control.tabIndex < 0 || control.getClientRects().length === 0) continue;
    control.focus();
    return;
  }
  end.focus();
}
