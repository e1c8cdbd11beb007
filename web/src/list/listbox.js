// A list as one listbox, a single Tab stop however many entries it holds:
// its cursor, moved by the arrows, Page Up and Down, Home, End and typed
// letters, and the link past it. The cursor is the listbox's active
// descendant: the focus stays on the list, so a move changes two options,
// not the focus, in a list of thousands. The list of files is one (which
// items are listed, and in what order, is tools.js's; what an option
// shows, list.js's); the search's matches are another (search/results.js).
import {$, baseName} from "../util.js";

export let active = null;  // the item at the list of files' cursor
let files = null;          // the list of files' listbox

// The list of files' keys, its clicks and the link past it.
// itemsListed(): the items the list shows, in its order; pickItem(item):
// shows an item; optionOf(item): its option (the list keeps it).
export function initListbox(itemsListed, pickItem, optionOf) {
  files = makeListbox({
    list: $("file-list"), skip: $("skip-files"), after: $("after-files"), listed: itemsListed, pick: pickItem,
    names: function (item) { return [baseName(item.path || ""), item.path || ""]; },
    entryOf: function (option) { return option.item; },
    elementOf: optionOf,
    moved: function (item) { active = item; },
  });
}

// A listbox over entries that each have an option (`.element`, or what
// elementOf(entry) gives):
// list, skip, after: the listbox, the link before it and the place past it;
// listed(): the entries shown, in order; pick(entry): what Enter, Space or
// a click does; names(entry): what typed letters find it by, in turn;
// entryOf(option): the entry of an option; moved(entry): told each time
// the cursor moves (optional). Gives {active(), setActive(entry),
// reveal(entry), choose(entry)}.
export function makeListbox(options) {
  var box = {list: options.list, options: options, active: null, typed: "", typedTimer: 0, pointed: false,
             element: options.elementOf || function (entry) { return entry.element; }};
  box.list.addEventListener("keydown", onKey.bind(null, box));
  box.list.addEventListener("click", function (event) {
    box.pointed = false;
    var option = event.target.closest("[role=option]");
    var entry = option && options.entryOf(option);
    if (entry) chooseIn(box, entry);
  });
  // Focus from the keyboard puts the cursor on the first entry; a click
  // puts it where it clicks (moving it to the first, and the list with it,
  // would take the click away from its entry).
  box.list.addEventListener("mousedown", function () { box.pointed = true; });
  box.list.addEventListener("focus", function () {
    if (!box.active && !box.pointed) setActiveIn(box, options.listed()[0] || null);
    box.pointed = false;
  });
  // The cursor's entry stays in sight when the list's height changes (the
  // page's bars take a line more or less as a run goes on, the window is
  // resized): it was brought into sight for the list as it stood.
  var height = 0;
  new ResizeObserver(function () {
    var now = box.list.clientHeight;
    if (now < height && box.active && box.element(box.active)) revealIn(box, box.active);
    height = now;
  }).observe(box.list);
  options.skip.addEventListener("click", function (event) {
    event.preventDefault();
    skipList(options.after);
  });
  return {active: function () { return box.active; }, setActive: setActiveIn.bind(null, box),
          reveal: revealIn.bind(null, box), choose: chooseIn.bind(null, box)};
}

export function setActive(item) { files.setActive(item); }
export function reveal(item) { files.reveal(item); }

function setActiveIn(box, item) {
  var previous = box.active;
  box.active = item;
  if (box.options.moved) box.options.moved(item);
  if (previous && box.element(previous)) box.element(previous).classList.remove("active");
  var list = box.list;
  if (!item) {
    list.removeAttribute("aria-activedescendant");
    return;
  }
  box.element(item).classList.add("active");
  list.setAttribute("aria-activedescendant", box.element(item).id);
  revealIn(box, item);
}

// Scrolls the list (and only the list) to bring the entry into its sight,
// whole: entries are fractions of a pixel high, and so may the list be
// (its clientHeight is rounded).
function revealIn(box, item) {
  var list = box.list;
  var rect = list.getBoundingClientRect();
  var entry = box.element(item).getBoundingClientRect();
  var top = rect.top + list.clientTop;
  var below = entry.bottom - Math.min(top + list.clientHeight, rect.bottom - list.clientTop);
  if (entry.top < top) list.scrollTop += Math.floor(entry.top - top);
  else if (below > 0) list.scrollTop += Math.min(Math.ceil(below), Math.floor(entry.top - top));
}

export function choose(item) { files.choose(item); }

function chooseIn(box, item) {
  setActiveIn(box, item);
  box.options.pick(item);
}

function onKey(box, event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  var items = box.options.listed();
  if (items.length === 0) return;
  var active = box.active;
  var at = active ? items.indexOf(active) : -1;
  var to = -1;
  switch (event.key) {
    case "ArrowDown": to = Math.min(items.length - 1, at + 1); break;
    case "ArrowUp": to = Math.max(0, at - 1); break;
    case "Home": to = 0; break;
    case "End": to = items.length - 1; break;
    case "PageDown": to = pageFrom(box, items, Math.max(0, at), 1); break;
    case "PageUp": to = pageFrom(box, items, Math.max(0, at), -1); break;
    case "Enter":
      if (active) chooseIn(box, active);
      event.preventDefault();
      return;
    case " ":
      if (box.typed === "") {
        if (active) chooseIn(box, active);
        event.preventDefault();
        return;
      }
      to = typeAhead(box, items, at, event.key);
      break;
    default:
      if (event.key.length !== 1) return;
      to = typeAhead(box, items, at, event.key);
  }
  event.preventDefault();
  if (to >= 0) setActiveIn(box, items[to]);
}

// A page: as many entries as the list shows at once (entries with error
// lines, or after a heading, are taller), at least one. Measured by the
// entries' boxes on screen: a contained group of options is their offset
// parent, so offsetTop counts from the group, not from the list.
function pageFrom(box, items, at, step) {
  var height = box.list.clientHeight;
  var start = box.element(items[at]).getBoundingClientRect();
  var to = at;
  while (to + step >= 0 && to + step < items.length) {
    var next = box.element(items[to + step]).getBoundingClientRect();
    var span = step > 0 ? next.bottom - start.top : start.bottom - next.top;
    if (span > height && to !== at) break;
    to += step;
    if (span > height) break;
  }
  return to;
}

// Letters typed in a row find the next entry whose first name (else its
// second) starts with them; a pause starts a new word.
function typeAhead(box, items, at, key) {
  clearTimeout(box.typedTimer);
  box.typedTimer = setTimeout(function () { box.typed = ""; }, 700);
  box.typed += key.toLowerCase();
  var typed = box.typed;
  var from = typed.length === 1 ? at + 1 : Math.max(0, at);
  for (var t = 0; t < 2; ++t) {
    for (var i = 0; i < items.length; ++i) {
      var index = (from + i) % items.length;
      var name = box.options.names(items[index])[t];
      if (name !== undefined && name.toLowerCase().startsWith(typed)) return index;
    }
  }
  return -1;
}

// Past the list: to the next control that shows after `end`.
function skipList(end) {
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
