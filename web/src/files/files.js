// Files in: the two pickers and a drop of files and folders, walked, put
// through the filter (filter.js) and run, or added to the run on screen.
// Each file gets the path the tool is to be given: its name when chosen by
// itself, its path from the folder that holds what was given otherwise.
// A drop in Chromium gives handles (the File System Access API), through
// which a file is read again when it is tried again.
import {$, announce, plural} from "../util.js";
import {compileFilter, initFilter, showFilterState} from "./filter.js";
import {addToRun, startRun} from "../run/run.js";
import {keptWhole} from "../keep/keep.js";
import {run} from "../state.js";
import {numbered} from "../output/zip.js";
import {isArchive, openArchives} from "./archive.js";

// takenBySeam(files): asked first when a chooser hands files over; true
// when they were taken for the test seam's waiting command line.
let takenBySeam = function () { return false; };

export function initFiles(seamTakes) {
  takenBySeam = seamTakes;
  $("pick-files").addEventListener("click", function () { $("file").click(); });
  $("pick-folder").addEventListener("click", function () { $("folder").click(); });
  $("file").addEventListener("change", function () { picked($("file"), false); });
  $("folder").addEventListener("change", function () { picked($("folder"), true); });
  // Only a drag that carries files is taken: text dragged out of a view
  // goes where the browser puts it (into the search box, or nowhere).
  document.addEventListener("dragover", function (event) {
    if (!carriesFiles(event.dataTransfer)) return;
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", function (event) {
    if (event.target === document.documentElement || event.relatedTarget === null) {
      document.body.classList.remove("dragging");
    }
  });
  document.addEventListener("drop", dropped);
  initFilter();
  initQuestion();
  window.addEventListener("beforeunload", function (event) {
    if (!holdsWork()) return;
    event.preventDefault();
    event.returnValue = "";
  });
}

// Leaving the page loses a run's outputs, unless every one is kept in the
// browser (keep.js), and stops a run that goes on.
function holdsWork() {
  if (!run || keptWhole()) return false;
  return (!run.ended && run.items.length > 0) || run.items.some(function (item) { return item.outputs.length > 0; });
}

function carriesFiles(transfer) {
  return !!transfer && [].indexOf.call(transfer.types || [], "Files") >= 0;
}

// found: [{path, file, handle, inFolder, root}]: root numbers what was
// given (a file, or a folder with what it holds). Two given under the same
// name are both kept: the later one's name gets a number, "level (2).b" or
// "data (2)", and the run's notes say so. Files from folders and from
// archives (archive.js; their entries stand in for them) go through the
// filter; files given one by one are all tried. While a run is on screen,
// the page asks whether to add them to it or start a new run.
let picks = 0;  // picks and drops so far: an archive read for an older one is dropped
function runFound(found) {
  var inFolders = found.some(function (entry) { return entry.inFolder || isArchive(entry.path); });
  var filter = compileFilter($("filter").value);
  if (inFolders && filter.error) {
    showFilterState();
    announce("Nothing was run: the filter can't be read. " + filter.error);
    return;
  }
  if (!run || run.items.length === 0 || run.seam) {
    takeFound(found, filter, false);
    return;
  }
  var tried = found.filter(function (entry) { return !entry.inFolder || filter.test(entry.path); }).length;
  ask("Add " + plural(tried, "file") + " to this run, or start a new run with " + (tried === 1 ? "it" : "them") + "?",
      function (adding) { takeFound(found, filter, adding); });
}

// adding: the files go into the run on screen, under paths none of its
// files has.
function takeFound(found, filter, adding) {
  var notes = [];
  var named = distinctRoots(found, notes, adding ? run.items : []);
  var now = ++picks;
  var wanted = function () { return now === picks; };
  openArchives(named, filter.test, wanted).then(function (opened) {
    if (wanted()) runNamed(opened.found, filter, opened.leftOut, notes.concat(opened.notes), adding);
  });
}

function runNamed(named, filter, leftOut, notes, adding) {
  var tried = [];
  named.forEach(function (entry) {
    if (entry.inFolder && !filter.test(entry.path)) {
      ++leftOut;
      return;
    }
    tried.push({path: entry.path, file: entry.file, handle: entry.handle});
  });
  tried.sort(function (a, b) { return a.path < b.path ? -1 : a.path > b.path ? 1 : 0; });
  if (adding) {
    addToRun(tried, leftOut, notes);
    if (tried.length === 0) announce("Nothing was added: the filter left out " + plural(leftOut, "file") + ".");
    return;
  }
  var tops = new Set(named.map(function (entry) { return topOf(entry.path); }));
  startRun(tried, leftOut, undefined, notes);
  if (tops.size === 1 && named.length && named[0].inFolder) run.top = [...tops][0];
  if (tried.length === 0) {
    announce((leftOut ? "No file to try: the filter left out " + plural(leftOut, "file") + "." : "No file to try.") +
             (notes.length ? " " + notes.join(" ") : ""));
  }
}

// The question before files join a run: a modal dialog, "Add to this run"
// first; Escape or Cancel leaves the run as it is. then(adding) follows an
// answer.
let answer = null;

function initQuestion() {
  var dialog = $("add-or-new");
  [["add-to-run", "add"], ["new-run", "new"], ["add-cancel", ""]].forEach(function (pair) {
    $(pair[0]).addEventListener("click", function () { dialog.close(pair[1]); });
  });
  dialog.addEventListener("close", function () {
    var then = answer;
    answer = null;
    if (!then) return;
    if (dialog.returnValue === "add" || dialog.returnValue === "new") then(dialog.returnValue === "add");
    else announce("Nothing was added: the run is as it was.");
  });
}

// Files given while the question is open take the place of those it was
// asked for.
function ask(question, then) {
  var dialog = $("add-or-new");
  $("add-or-new-text").textContent = question;
  answer = then;
  if (dialog.open) return;
  dialog.returnValue = "";
  dialog.showModal();
}

function topOf(path) {
  var slash = path.indexOf("/");
  return slash < 0 ? path : path.slice(0, slash);
}

// Each root's top name made distinct from every other's, and from those
// of the items of a run the files join: a root whose name an earlier one
// has is renamed, with what it holds.
function distinctRoots(found, notes, joined) {
  var names = new Map();   // root -> {top, renamed, folder}
  found.forEach(function (entry) {
    if (!names.has(entry.root)) names.set(entry.root, {top: topOf(entry.path), folder: entry.path.indexOf("/") >= 0});
  });
  var order = [...names.keys()].sort(function (a, b) { return a - b; });
  var taken = new Set();
  var kept = new Set();
  joined.forEach(function (item) {
    if (item.path === undefined) return;
    taken.add(topOf(item.path));
    kept.add(topOf(item.path));
  });
  names.forEach(function (root) { taken.add(root.top); });
  order.forEach(function (key) {
    var root = names.get(key);
    if (!kept.has(root.top)) {
      kept.add(root.top);
      return;
    }
    var renamed = root.top;
    for (var n = 2; taken.has(renamed); ++n) renamed = root.folder ? root.top + " (" + n + ")" : numbered(root.top, n);
    taken.add(renamed);
    kept.add(renamed);
    notes.push("Another " + (root.folder ? "folder" : "file") + " named " + root.top + " was given: it is listed as " +
               renamed + ".");
    root.renamed = renamed;
  });
  var seen = new Set();
  return found.map(function (entry) {
    var root = names.get(entry.root);
    var path = root.renamed ? root.renamed + entry.path.slice(root.top.length) : entry.path;
    // Within one root, paths come from one folder and differ already.
    for (var n = 2; seen.has(path); ++n) path = numbered(entry.path, n);
    seen.add(path);
    return {path: path, file: entry.file, handle: entry.handle, inFolder: entry.inFolder};
  });
}

function picked(input, inFolder) {
  var files = [].slice.call(input.files);
  input.value = "";
  if (takenBySeam(files)) return;
  if (files.length === 0) return;
  runFound(files.map(function (file, index) {
    var inPicked = inFolder && !!file.webkitRelativePath;
    return {path: inPicked ? relativePathOf(file) : file.name, file: file, inFolder: inPicked,
            root: inPicked ? 0 : index};
  }));
}

// Chromium gives a picked folder's files their paths with each "\" as "/",
// though a name on Linux may hold "\" (a file named "..\..\x.b" comes as
// "data/../../x.b"): the file's own name is taken as it is. A folder's
// name with a "\" can't be told from two folders.
function relativePathOf(file) {
  var path = file.webkitRelativePath;
  var mangled = file.name.replace(/\\/g, "/");
  if (mangled !== file.name && path.endsWith("/" + mangled)) return path.slice(0, path.length - mangled.length) + file.name;
  return path;
}

// A dropped folder is walked with the entries API; each file keeps its
// path from what was dropped (the folder's name first).
function walkEntry(entry, found, inFolder, root) {
  if (entry.isFile) {
    return new Promise(function (resolve) {
      entry.file(function (file) {
        found.push({path: entry.fullPath.replace(/^\//, ""), file: file, inFolder: inFolder, root: root});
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
          Promise.all(children.map(function (child) { return walkEntry(child, found, true, root); })).then(resolve);
          return;
        }
        children.push.apply(children, batch);
        more();
      }, function () { resolve(); });
    })();
  });
}

// A dropped thing's handle (a promise of one, or of null): asked during
// the drop, the only time the browser gives it.
function handleOf(item) {
  try {
    return item.getAsFileSystemHandle ? Promise.resolve(item.getAsFileSystemHandle()).catch(function () { return null; })
                                      : null;
  } catch (error) {
    return null;
  }
}

// A dropped handle walked as the entries API is: each file with its path
// from what was dropped, and its handle.
function walkHandle(handle, path, found, inFolder, root) {
  if (handle.kind === "file") {
    return handle.getFile().then(function (file) {
      found.push({path: path, file: file, handle: handle, inFolder: inFolder, root: root});
    }, function () {});
  }
  var children = [];
  var iterator = handle.values();
  return (function more() {
    return iterator.next().then(function (step) {
      if (step.done) {
        return Promise.all(children.map(function (child) {
          return walkHandle(child, path + "/" + child.name, found, true, root);
        }));
      }
      children.push(step.value);
      return more();
    });
  })().catch(function () {});
}

// A drop without files (text selected in a view, a link) leaves the run
// as it is.
function dropped(event) {
  document.body.classList.remove("dragging");
  if (!carriesFiles(event.dataTransfer)) return;
  event.preventDefault();
  var items = [].filter.call(event.dataTransfer.items || [], function (item) { return item.kind === "file"; });
  var handles = items.map(handleOf);
  var entries = items.map(function (item) { return item.webkitGetAsEntry ? item.webkitGetAsEntry() : null; });
  var files = [].slice.call(event.dataTransfer.files || []);
  if (items.length && handles.every(Boolean)) {
    Promise.all(handles).then(function (given) {
      if (given.every(Boolean)) {
        var found = [];
        Promise.all(given.map(function (handle, index) { return walkHandle(handle, handle.name, found, false, index); }))
          .then(function () { if (found.length) runFound(found); });
      } else {
        walkDropped(files, entries);
      }
    });
    return;
  }
  walkDropped(files, entries);
}

// A drop walked with the entries API (or, without it, its files).
function walkDropped(files, entries) {
  if (entries.length === 0 || entries.some(function (entry) { return !entry; })) {
    if (files.length === 0) return;
    runFound(files.map(function (file, index) {
      return {path: file.name, file: file, inFolder: false, root: index};
    }));
    return;
  }
  var found = [];
  Promise.all(entries.map(function (entry, index) { return walkEntry(entry, found, false, index); })).then(function () {
    if (found.length) runFound(found);
  });
}
