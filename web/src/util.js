// Small helpers every part of the page shares: the element lookup, words
// and sizes in sentences, a turn after what is waiting, and the status line.

export const MiB = 1048576;

export function $(id) {
  return document.getElementById(id);
}

export function plural(count, one, many) {
  return count.toLocaleString("en") + " " + (count === 1 ? one : many || one + "s");
}

export function formatSize(bytes) {
  if (bytes < 1024) return plural(bytes, "byte");
  if (bytes < MiB) return (bytes / 1024).toFixed(1) + " KiB";
  return (bytes / MiB).toFixed(1) + " MiB";
}

export function baseName(path) {
  return path.split(/[\\/]/).pop();
}

// Runs fn after what is waiting (input, painting), without the 4 ms that
// a browser puts between nested timeouts.
const turns = new MessageChannel();
const waitingTurns = [];
turns.port1.onmessage = function () { waitingTurns.shift()(); };
export function nextTurn(fn) {
  waitingTurns.push(fn);
  turns.port2.postMessage(0);
}

let announceTimer = 0;
// Through the live region: a screen reader says it, everyone sees it.
export function announce(text) {
  clearTimeout(announceTimer);
  $("status").textContent = "";
  announceTimer = setTimeout(function () { $("status").textContent = text; }, 50);
}

// Byte arrays joined into one.
export function joinBytes(arrays) {
  var joined = new Uint8Array(arrays.reduce(function (sum, array) { return sum + array.length; }, 0));
  var at = 0;
  arrays.forEach(function (array) {
    joined.set(array, at);
    at += array.length;
  });
  return joined;
}
