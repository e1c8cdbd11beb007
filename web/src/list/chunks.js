// The list's options in groups of about CHUNK_SIZE, each group laid out
// and painted on its own (page.css): an option's change then costs the
// browser its group, and the list's own layout and paint walk the groups,
// not the thousands of options. The groups are presentational (role
// "none"): assistive technology sees the options as the listbox's own.
export const CHUNK_SIZE = 100;

function newChunk() {
  var chunk = document.createElement("div");
  chunk.className = "chunk";
  chunk.setAttribute("role", "none");
  return chunk;
}

// Options added at the list's end.
export function appendOptions(list, options) {
  var chunk = list.lastElementChild;
  var added = document.createDocumentFragment();
  options.forEach(function (option) {
    if (!chunk || chunk.childElementCount >= CHUNK_SIZE) added.append(chunk = newChunk());
    chunk.append(option);
  });
  list.append(added);
}

// The list's options put anew, in this order.
export function refillOptions(list, options) {
  list.textContent = "";
  appendOptions(list, options);
}

// An option moved before another (null: to the list's end). A group that
// grows to twice its size splits in two, one that empties goes: a run's
// moves, a few for each of its files, keep the groups about their size.
export function placeOption(list, option, before) {
  var from = option.parentNode;
  var chunk = before ? before.parentNode : list.lastElementChild;
  chunk.insertBefore(option, before);
  if (from !== chunk && from.childElementCount === 0) from.remove();
  if (chunk.childElementCount >= 2 * CHUNK_SIZE) {
    var half = newChunk();
    while (half.childElementCount < CHUNK_SIZE) half.prepend(chunk.lastElementChild);
    chunk.after(half);
  }
}
