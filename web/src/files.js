// Files in: the two pickers, a drop of files and folders, and the filter.
// Each file gets the path the tool is to be given: its name when chosen by
// itself, its path from the folder that holds what was given otherwise.
import {$, announce, baseName, plural} from "./util.js";
import {startRun} from "./run.js";
import {run} from "./state.js";

// takenBySeam(files): asked first when a chooser hands files over; true
// when they were taken for the test seam's waiting command line.
let takenBySeam = function () { return false; };

export function initFiles(seamTakes) {
  takenBySeam = seamTakes;
  $("pick-files").addEventListener("click", function () { $("file").click(); });
  $("pick-folder").addEventListener("click", function () { $("folder").click(); });
  $("file").addEventListener("change", function () { picked($("file"), false); });
  $("folder").addEventListener("change", function () { picked($("folder"), true); });
  document.addEventListener("dragover", function (event) {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", function (event) {
    if (event.target === document.documentElement || event.relatedTarget === null) {
      document.body.classList.remove("dragging");
    }
  });
  document.addEventListener("drop", dropped);
}

// The filter's patterns as one test of a file's name (or of its path,
// for a pattern with a slash).
function filterOf(patterns) {
  var tests = patterns.split(/\s+/).filter(Boolean).map(function (pattern) {
    var source = pattern.replace(/[.+^${}()|\\]/g, "\\$&").replace(/\*/g, "[^/]*").replace(/\?/g, "[^/]");
    var regex = new RegExp("^" + source + "$", "i");
    return pattern.indexOf("/") >= 0 ? function (path) { return regex.test(path); }
                                     : function (path) { return regex.test(baseName(path)); };
  });
  if (tests.length === 0) return function () { return true; };
  return function (path) { return tests.some(function (test) { return test(path); }); };
}

// found: [{path, file, inFolder}]; files from folders go through the
// filter, files given one by one are all tried. Paths are as the tool is
// to be given them: from the folder that holds what was given.
function runFound(found) {
  var accept = filterOf($("filter").value);
  var seen = new Set();
  var given = [];
  var leftOut = 0;
  found.forEach(function (entry) {
    if (seen.has(entry.path)) return;
    seen.add(entry.path);
    if (entry.inFolder && !accept(entry.path)) {
      ++leftOut;
      return;
    }
    given.push({path: entry.path, file: entry.file, size: entry.file.size});
  });
  given.sort(function (a, b) { return a.path < b.path ? -1 : a.path > b.path ? 1 : 0; });
  var tops = new Set(found.map(function (entry) { return entry.path.split("/")[0]; }));
  startRun(given, leftOut);
  if (tops.size === 1 && found.length && found[0].inFolder) run.top = [...tops][0];
  if (given.length === 0) {
    announce(leftOut ? "No file to try: the filter left out " + plural(leftOut, "file") + "." : "No file to try.");
  }
}

function picked(input, inFolder) {
  var files = [].slice.call(input.files);
  input.value = "";
  if (takenBySeam(files)) return;
  if (files.length === 0) return;
  runFound(files.map(function (file) {
    return {path: inFolder && file.webkitRelativePath ? file.webkitRelativePath : file.name, file: file,
            inFolder: inFolder && !!file.webkitRelativePath};
  }));
}

// A dropped folder is walked with the entries API; each file keeps its
// path from what was dropped (the folder's name first).
function walkEntry(entry, found, inFolder) {
  if (entry.isFile) {
    return new Promise(function (resolve) {
      entry.file(function (file) {
        found.push({path: entry.fullPath.replace(/^\//, ""), file: file, inFolder: inFolder});
        resolve();
      }, function () { resolve(); });
    });
  }
  if (!entry.isDirectory) return Promise.resolve();
  var reader = entry.createReader();
  return new Promise(function (resolve) {
    var children = [];
    (function more() {
      // readEntries gives at most about 100 entries a call.
      reader.readEntries(function (batch) {
        if (batch.length === 0) {
          Promise.all(children.map(function (child) { return walkEntry(child, found, true); })).then(resolve);
          return;
        }
        children.push.apply(children, batch);
        more();
      }, function () { resolve(); });
    })();
  });
}

function dropped(event) {
  event.preventDefault();
  document.body.classList.remove("dragging");
  var items = [].slice.call(event.dataTransfer.items || []);
  var entries = items.map(function (item) { return item.webkitGetAsEntry ? item.webkitGetAsEntry() : null; });
  if (entries.length === 0 || entries.some(function (entry) { return !entry; })) {
    runFound([].slice.call(event.dataTransfer.files).map(function (file) {
      return {path: file.name, file: file, inFolder: false};
    }));
    return;
  }
  var found = [];
  Promise.all(entries.map(function (entry) { return walkEntry(entry, found, false); })).then(function () {
    runFound(found);
  });
}
