// A download made when asked for: the pieces the page already keeps, put
// into a Blob for the moment of the download.
//
// Making a Blob of bytes copies them: the renderer holds the copy until
// the browser has taken it (to its memory, or to disk when large). So the
// Blob is made a slice at a time, each slice's copy taken before the next
// is made, and the download is a Blob of those slices, which copies
// nothing more: the page never holds a second copy of its outputs. The
// zip's slices show their progress, and can be cancelled.
//
// A browser may refuse to hold a large Blob: a private window keeps it in
// memory, and Chromium's refuses one of about a GB; a busy one may refuse
// less. Making the Blob does not fail then: reading it does, and a link to
// it starts a download that fails at once as "canceled", which the page is
// never told. So each slice's last byte is read first (which waits until
// the slice is whole), and a Blob that can't be read is said on the page,
// with what to try. What happens to a download after the browser took it
// (a full disk, a download cancelled in its list) no page can see.
import {$, MiB, announce, formatSize} from "../util.js";
import {run} from "../state.js";

// The bytes of a slice: its copy takes a few tens of milliseconds.
const SLICE = 64 * MiB;

// name: the file's name; parts: its pieces; smaller(name, refused): where
// the file can be had in pieces smaller than the refused size in bytes,
// [{name, label, make()}], make() a promise of a piece's parts. Resolves
// true when the browser took the download.
export function download(name, parts, smaller) {
  hideDownloadTrouble();
  return save(name, parts, null).then(function (failure) {
    if (failure) showTrouble(name, failure, smaller);
    return !failure;
  });
}

// The run's zip (ready), named name: while it is made, past a slice, the
// button is busy, the progress shows beside it and Cancel stops it. A new
// run stops it too. Resolves true when the browser took the download.
export function downloadZip(name, zip) {
  var button = $("download-all");
  var cancel = $("zip-cancel");
  var bar = $("zip-progress");
  var info = $("zip-info");
  var said = info.textContent;
  var shown = false;
  var hadFocus = document.activeElement === button;
  hideDownloadTrouble();
  button.disabled = true;
  var watch = {
    stopped: false,
    current: function () { return run && run.zip === zip; },
    progress: function (done, total) {
      if (!shown) {
        shown = true;
        bar.hidden = false;
        cancel.hidden = false;
        button.setAttribute("aria-busy", "true");
        if (document.activeElement === button || document.activeElement === document.body) cancel.focus();
        announce("Making the zip of " + formatSize(total) + ".");
      }
      bar.value = done / total;
      info.textContent = "making the zip: " + Math.floor(done / total * 100) + "% (" + formatSize(done) + " of " +
                         formatSize(total) + ")";
    },
  };
  cancel.onclick = function () {
    watch.stopped = true;
    if (watch.stop) watch.stop();
  };
  return save(name, zip.parts, watch).then(function (failure) {
    var focused = document.activeElement === cancel || (hadFocus && document.activeElement === document.body);
    bar.hidden = true;
    cancel.hidden = true;
    button.removeAttribute("aria-busy");
    if (!watch.current()) return false;
    button.disabled = false;
    info.textContent = said;
    if (focused) button.focus();
    if (failure && failure.cancelled) {
      announce("The zip was not made: cancelled.");
    } else if (failure) {
      showTrouble(name, failure, zip.smaller);
    } else if (shown) {
      announce("The zip is made and handed to the browser.");
    }
    return !failure;
  });
}

// The trouble of a download before: gone when a new run starts, and the
// parts still to download with it.
export function hideDownloadTrouble() {
  if (partsJob) partsJob.stopped = partsJob.gone = true;
  partsJob = null;
  var trouble = $("download-trouble");
  trouble.hidden = true;
  trouble.textContent = "";
}

function sizeOf(part) {
  return part.byteLength !== undefined ? part.byteLength : part.size || 0;
}

// Resolves null when the browser took the download, else {size, reason},
// or {cancelled: true} when watch (null, or {stopped, current(),
// progress(done, total)}) stopped it.
function save(name, parts, watch) {
  return blobOf(parts, watch).then(function (made) {
    if (made.failure || made.cancelled) return made.failure || made;
    var url = URL.createObjectURL(made.blob);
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

// The parts as one Blob made of slices of about SLICE bytes, each read
// whole before the next is made: {blob}, {failure: {size, reason}} or
// {cancelled: true}.
function blobOf(parts, watch) {
  var total = parts.reduce(function (sum, part) { return sum + sizeOf(part); }, 0);
  var slices = [];
  var done = 0;
  var next = 0;
  var stopping = new Promise(function (resolve) {
    if (watch) watch.stop = function () { resolve({cancelled: true}); };
  });
  function failed(reason) {
    return {failure: {size: total, reason: reason}};
  }
  function step() {
    if (watch && (watch.stopped || !watch.current())) return {cancelled: true};
    if (watch && done > 0 && next < parts.length) watch.progress(done, total);
    if (next >= parts.length) {
      try {
        return {blob: new Blob(slices, {type: "application/octet-stream"})};
      } catch (e) {
        return failed(reasonOf(e));
      }
    }
    var group = [];
    var size = 0;
    while (next < parts.length && (size === 0 || size + sizeOf(parts[next]) <= SLICE)) {
      size += sizeOf(parts[next]);
      group.push(parts[next++]);
    }
    var slice;
    try {
      slice = new Blob(group);
    } catch (e) {
      return failed(reasonOf(e));
    }
    return Promise.race([readable(slice), stopping]).then(function (reason) {
      if (reason && reason.cancelled) return reason;
      if (reason) return failed(reason);
      slices.push(slice);
      done += slice.size;
      return step();
    });
  }
  return Promise.resolve().then(step);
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

// The download refused, said on the page and in the status line; a zip
// of more than one entry is offered in parts, all downloaded one after
// another by one button.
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
  var told = "Not downloaded: the browser refused " + name + " (" + formatSize(failure.size) + ").";
  if (offers.length) {
    said.append(" Or download it in " + offers.length + " smaller zips, one after another, which together hold " +
                "every file (the browser may ask whether the page may download several files):");
    trouble.append(partsControl(name, offers));
    told += " It can be downloaded in " + offers.length + " parts, with the button under the run bar.";
  }
  trouble.hidden = false;
  announce(told);
}

let partsJob = null;  // the parts being downloaded: {stopped, gone (with the trouble said)}

// One button that downloads the parts in turn, each taken by the browser
// before the next is made; Stop between them. Where a part is refused, the
// button goes on from it.
function partsControl(name, offers) {
  var row = document.createElement("p");
  row.className = "parts";
  var button = document.createElement("button");
  button.type = "button";
  var stop = document.createElement("button");
  stop.type = "button";
  stop.textContent = "Stop";
  stop.hidden = true;
  var state = document.createElement("span");
  state.className = "muted";
  row.append(button, " ", stop, " ", state);
  var from = 0;
  function offer() {
    button.textContent = from === 0 ? "Download the " + offers.length + " parts" :
                         from === offers.length - 1 ? "Download part " + offers.length :
                         "Download parts " + (from + 1) + " to " + offers.length;
  }
  offer();
  button.addEventListener("click", function () {
    var job = partsJob = {stopped: false, gone: false};
    var first = from;
    var hadFocus = document.activeElement === button;
    button.disabled = true;
    stop.hidden = false;
    if (hadFocus) stop.focus();
    announce("Downloading " + name + " in " + offers.length + " parts, one after another.");
    var watch = {stopped: false, current: function () { return !job.stopped; }, progress: function () {}};
    stop.onclick = function () {
      job.stopped = true;
      if (watch.stop) watch.stop();
    };
    (function next() {
      if (from >= offers.length || job.stopped) {
        finish(job.stopped ? "Stopped after " + handed(first, from) + ". " : "");
        return;
      }
      var part = offers[from];
      state.textContent = "Part " + (from + 1) + " of " + offers.length + ": " + part.label + "\u2026";
      part.make().then(function (parts) {
        return save(part.name, parts, watch);
      }, function (error) {
        return {size: 0, reason: reasonOf(error)};
      }).then(function (failure) {
        if (failure && !failure.cancelled) {
          finish("Part " + (from + 1) + " of " + offers.length + " (" + part.name + ") was not made: " + failure.reason +
                 ". " + (from > first ? capital(handed(first, from)) + ". " : ""));
          return;
        }
        if (!failure) {
          ++from;
          announce("Part " + from + " of " + offers.length + " of " + name + " handed to the browser.");
        }
        next();
      });
    })();
    function finish(trouble) {
      if (job.gone) return;
      if (partsJob === job) partsJob = null;
      var focused = document.activeElement === stop || document.activeElement === document.body;
      button.disabled = false;
      stop.hidden = true;
      var done = from >= offers.length;
      var text = done ? "All " + offers.length + " parts of " + name + " were handed to the browser." :
                        trouble + "The button downloads the rest.";
      state.textContent = text;
      if (done) {
        from = 0;
        button.hidden = true;
      }
      offer();
      announce(text);
      if (focused) (done ? $("download-all") : button).focus();
    }
  });
  return row;
}

function handed(first, end) {
  if (end === first) return "no part handed to the browser";
  var parts = end - first === 1 ? "part " + end + " was" :
              "parts " + (first + 1) + (end - first === 2 ? " and " : " to ") + end + " were";
  return parts + " handed to the browser";
}

function capital(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
