// The list's own notes of each item, kept here rather than on the item:
// its option, and what the option shows of it now (its state, whether it
// is counted as failed, its error lines), so that a change redraws only
// what changed.
const notes = new WeakMap();  // item -> {element, state, failed, errors}

export function noteOf(item) {
  return notes.get(item) || null;
}

export function setNote(item, note) {
  notes.set(item, note);
}

// The item's option, or null while it is not made.
export function elementOf(item) {
  var note = notes.get(item);
  return note ? note.element : null;
}
