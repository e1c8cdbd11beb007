// A download made when asked for: the pieces the page already keeps, put
// into a Blob for the moment of the download.
//
// A browser may refuse to hold a large Blob: a private window keeps it in
// memory, and Chromium's refuses one of about a GB; a busy one may refuse
// less. Making the Blob does not fail then: reading it does, and a link to
// it starts a download that fails at once as "canceled", which the page is
// never told. So the Blob's last byte is read first (which waits until the
// Blob is whole), and a Blob that can't be read is said on the page, with
// what to try. What happens to a download after the browser took it (a
// full disk, a download cancelled in its list) no page can see.
import {$, formatSize} from "../util.js";

// name: the file's name; parts: its pieces; smaller(name, refused): where
// the file can be had in pieces smaller than the refused size in bytes,
// [{name, label, make()}], make() a promise of a piece's parts. Resolves
// true when the browser took the download.
export function download(name, parts, smaller) {
  hideDownloadTrouble();
  return save(name, parts).then(function (failure) {
    if (failure) showTrouble(name, failure, smaller);
    return !failure;
  });
}

// The trouble of a download before: gone when a new run starts.
export function hideDownloadTrouble() {
  var trouble = $("download-trouble");
  trouble.hidden = true;
  trouble.textContent = "";
}

// Resolves null when the browser took the download, else {size, reason}.
function save(name, parts) {
  var blob;
  try {
    blob = new Blob(parts, {type: "application/octet-stream"});
  } catch (e) {
    var size = parts.reduce(function (sum, part) { return sum + (part.byteLength || part.size || 0); }, 0);
    return Promise.resolve({size: size, reason: reasonOf(e)});
  }
  return readable(blob).then(function (reason) {
    if (reason) return {size: blob.size, reason: reason};
    var url = URL.createObjectURL(blob);
    var link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
    return null;
  });
}

function readable(blob) {
  if (blob.size === 0) return Promise.resolve(null);
  return blob.slice(blob.size - 1).arrayBuffer().then(function () { return null; }, reasonOf);
}

// The browser's own words, to be put inside a sentence of the page's: a
// stop they end with is the sentence's ("... was acquired.").
function reasonOf(error) {
  return ((error && (error.name || "Error")) + (error && error.message ? ": " + error.message : "")).replace(/\.$/, "");
}

function showTrouble(name, failure, smaller) {
  var trouble = $("download-trouble");
  trouble.textContent = "";
  var said = document.createElement("p");
  said.textContent = "The browser would not make the download of " + name + " (" + formatSize(failure.size) + "): " +
    failure.reason + ". A private window keeps downloads in memory and refuses large ones: try the page in a " +
    "normal window.";
  trouble.append(said);
  var offers = smaller ? smaller(name, failure.size) : [];
  if (smaller && offers.length === 0) {
    said.append(" Or download the outputs of the script on screen one by one, with the buttons above its views.");
  }
  if (offers.length) {
    said.append(" Or download it in smaller pieces, one at a time:");
    var list = document.createElement("ul");
    offers.forEach(function (offer) { list.append(offerEntry(offer)); });
    trouble.append(list);
  }
  trouble.hidden = false;
}

function offerEntry(offer) {
  var entry = document.createElement("li");
  var button = document.createElement("button");
  button.type = "button";
  button.textContent = "Download " + offer.label;
  var state = document.createElement("span");
  state.className = "muted";
  button.addEventListener("click", function () {
    button.disabled = true;
    state.textContent = " making it\u2026";
    offer.make().then(function (parts) {
      return save(offer.name, parts);
    }, function (error) {
      return {size: 0, reason: reasonOf(error)};
    }).then(function (failure) {
      button.disabled = false;
      state.textContent = failure ? " not made either: " + failure.reason + "." : " handed to the browser.";
    });
  });
  entry.append(button, state);
  return entry;
}
