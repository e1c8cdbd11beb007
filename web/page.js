// The page: a workbench for a folder of compiled scripts. Each script goes to
// the tool (-d, then -e) in a pool of workers; the list shows every file's
// state, the views show one script's source and table side by side, a search
// runs over every output of the run, and "Download all" gives one zip of
// every file the tool wrote, by the same paths. docs/page.md tells how it
// fits together.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };
  var workerUrl = URL.createObjectURL(new Blob(
    [$("fflate-source").textContent, "\n", $("worker-source").textContent], {type: "text/javascript"}));
  var BANNER_LINES = 14;
  var LONGEST_SHOWN_LINE = 20000;  // characters of a line made at once
  var MiB = 1048576;

  // The words the decompiler writes for opcodes (web/keywords.txt, put in by
  // the build): [word, glued], glued where no space follows the word.
  var KEYWORD_LIST = [/*@KEYWORDS@*/];
  var KEYWORDS = new Set(KEYWORD_LIST.map(function (row) { return row[0]; }));
  var GLUED = KEYWORD_LIST.filter(function (row) { return row[1]; }).map(function (row) { return row[0]; })
    .sort(function (a, b) { return b.length - a.length; });

  // ---- Small helpers ---------------------------------------------------------

  function escapeHtml(text) {
    return text.replace(/[&<>"]/g, function (c) {
      return {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"}[c];
    });
  }

  function plural(count, one, many) {
    return count.toLocaleString("en") + " " + (count === 1 ? one : many || one + "s");
  }

  function formatSize(bytes) {
    if (bytes < 1024) return plural(bytes, "byte");
    if (bytes < MiB) return (bytes / 1024).toFixed(1) + " KiB";
    return (bytes / MiB).toFixed(1) + " MiB";
  }

  function baseName(path) {
    return path.split(/[\\/]/).pop();
  }

  // Runs fn after what is waiting (input, painting), without the 4 ms that
  // a browser puts between nested timeouts.
  var turns = new MessageChannel();
  var waitingTurns = [];
  turns.port1.onmessage = function () { waitingTurns.shift()(); };
  function nextTurn(fn) {
    waitingTurns.push(fn);
    turns.port2.postMessage(0);
  }

  var announceTimer = 0;
  // Through the live region: a screen reader says it, everyone sees it.
  function announce(text) {
    clearTimeout(announceTimer);
    $("status").textContent = "";
    announceTimer = setTimeout(function () { $("status").textContent = text; }, 50);
  }

  // ---- Output files as the page keeps them ------------------------------------

  var utf8 = new TextDecoder("utf-8", {fatal: true});
  var latin1 = new TextDecoder("windows-1252");

  // The tool writes bytes: a line is shown as UTF-8 where it is that, else
  // one character per byte.
  function decodeLine(bytes) {
    try {
      return {text: utf8.decode(bytes), decoder: utf8};
    } catch (e) {
      return {text: latin1.decode(bytes), decoder: latin1};
    }
  }

  // A control character (a CR inside a name, say) would break the row or
  // vanish: it is shown as its visible symbol, one character for one.
  function visible(text) {
    return text.replace(/[\x00-\x08\x0a-\x1f\x7f]/g, function (c) {
      return String.fromCharCode(c === "\x7f" ? 0x2421 : 0x2400 + c.charCodeAt(0));
    });
  }

  // A file as the worker handed it over: pieces that joined are the file,
  // and where each line starts. A file can be larger than one ArrayBuffer,
  // so it is never joined.
  function makeText(file) {
    var chunkStarts = [];
    var at = 0;
    file.chunks.forEach(function (chunk) {
      chunkStarts.push(at);
      at += chunk.length;
    });
    var starts = file.lineStarts;
    var count = starts.length;
    // A last line break ends the last line; it starts no empty one.
    if (count > 1 && starts[count - 1] === file.size) --count;
    if (file.size === 0) count = 0;
    var text = {path: file.path, chunks: file.chunks, chunkStarts: chunkStarts, size: file.size,
                lineStarts: starts, count: count};
    text.bytes = function (start, end) {
      var index = chunkAt(start);
      var chunk = file.chunks[index];
      var offset = start - chunkStarts[index];
      if (offset + (end - start) <= chunk.length) return chunk.subarray(offset, offset + (end - start));
      var joined = new Uint8Array(end - start);
      for (var put = 0; put < joined.length; ++index) {
        var piece = file.chunks[index].subarray(Math.max(0, start + put - chunkStarts[index]));
        piece = piece.subarray(0, Math.min(piece.length, joined.length - put));
        joined.set(piece, put);
        put += piece.length;
      }
      return joined;
    };
    function chunkAt(offset) {
      var low = 0, high = chunkStarts.length - 1;
      while (low < high) {
        var middle = (low + high + 1) >> 1;
        if (chunkStarts[middle] <= offset) low = middle;
        else high = middle - 1;
      }
      return low;
    }
    // [start, end) of a line without its CR LF.
    text.lineRange = function (line) {
      var start = starts[line];
      var end = line + 1 < starts.length ? starts[line + 1] : file.size;
      if (end > start && text.bytes(end - 1, end)[0] === 10) --end;
      if (end > start && text.bytes(end - 1, end)[0] === 13) --end;
      return [start, end];
    };
    // The line's text from byte `from` on, at most LONGEST_SHOWN_LINE bytes.
    text.lineWindow = function (line, from) {
      var range = text.lineRange(line);
      var start = Math.max(range[0], Math.min(from || range[0], range[1]));
      var end = Math.min(range[1], start + LONGEST_SHOWN_LINE);
      var decoded = decodeLine(text.bytes(start, end));
      return {text: decoded.text, decoder: decoded.decoder, start: start, cutBefore: start > range[0],
              cutAfter: end < range[1]};
    };
    text.lineText = function (line) { return text.lineWindow(line).text; };
    text.lineOf = function (offset) {
      var low = 0, high = count - 1;
      while (low < high) {
        var middle = (low + high + 1) >> 1;
        if (starts[middle] <= offset) low = middle;
        else high = middle - 1;
      }
      return low;
    };
    return text;
  }

  // ---- Views: a text file shown a screenful of rows at a time -------------

  // Rows are made only for the lines in sight. The view moves by whole rows:
  // the first line in sight is the view's own state, and the wheel, the keys
  // and the scroll bar change it. Past a few million pixels a browser can't
  // size a scroll area truly, so there the scroll bar stands for a share of
  // the file, while the wheel and the keys still move line by line, so every
  // line can be reached.
  var TALLEST = 8000000;

  function makeView(element, kind) {
    var spacer = document.createElement("div");
    var rows = document.createElement("div");
    spacer.className = "spacer";
    rows.className = "rows";
    element.append(spacer, rows);
    var view = {text: null, first: 0, cursor: 0, picked: -1, mark: null, element: element, kind: kind,
                selectedName: -1, names: null, onName: null, revealMark: false};
    var rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row")) || 18;
    var scheduled = false;
    var expectedTop = 0;
    var wheelRest = 0;

    function inSight() { return Math.max(1, Math.floor(element.clientHeight / rowHeight)); }
    function lastFirst() { return view.text ? Math.max(0, view.text.count - inSight()) : 0; }
    function exact() { return lastFirst() * rowHeight + element.clientHeight <= TALLEST; }

    function spacerHeight() {
      if (!view.text) return 0;
      return Math.min(TALLEST, lastFirst() * rowHeight + element.clientHeight);
    }

    function topFor(first) {
      if (exact()) return first * rowHeight;
      var room = spacerHeight() - element.clientHeight;
      return lastFirst() === 0 ? 0 : Math.round(first / lastFirst() * room);
    }

    function firstFor(top) {
      if (exact()) return Math.round(top / rowHeight);
      var room = Math.max(1, spacerHeight() - element.clientHeight);
      return Math.round(Math.min(1, top / room) * lastFirst());
    }

    view.setFirst = function (first) {
      view.first = Math.max(0, Math.min(lastFirst(), Math.round(first)));
      spacer.style.height = spacerHeight() + "px";
      expectedTop = topFor(view.first);
      element.scrollTop = expectedTop;
      view.render();
    };

    // Keeps the cursor's line in sight.
    view.setCursor = function (line) {
      if (!view.text || view.text.count === 0) return;
      view.cursor = Math.max(0, Math.min(view.text.count - 1, line));
      view.selectedName = -1;
      if (view.cursor < view.first) view.setFirst(view.cursor);
      else if (view.cursor >= view.first + inSight()) view.setFirst(view.cursor - inSight() + 1);
      else view.render();
    };

    function rowHtml(line) {
      // A match past the first window of a long line: the window around it.
      var lineStart = view.text.lineStarts[line];
      var marked = view.mark && view.mark.line === line;
      var from = marked && view.mark.end - lineStart > LONGEST_SHOWN_LINE - 200 ? view.mark.start - 2000 : lineStart;
      var shown = view.text.lineWindow(line, Math.max(lineStart, from));
      var segments = kind === "source" ? sourceSegments(shown.text, line, view.names) : [];
      var mark = null;
      if (marked) {
        var begin = shown.decoder.decode(view.text.bytes(shown.start, Math.max(shown.start, view.mark.start))).length;
        var length = shown.decoder.decode(view.text.bytes(view.mark.start, view.mark.end)).length;
        mark = [begin, begin + length];
      }
      var selected = line === view.cursor ? view.selectedName : -1;
      var body = renderSegments(visible(shown.text), segments, mark, selected);
      var classes = "row" + (line === view.picked ? " picked" : "") + (line === view.cursor ? " cursor" : "");
      return '<div class="' + classes + '" role="option" id="' + element.id + "-line-" + line + '" aria-selected="' +
             (line === view.cursor) + '" aria-posinset="' + (line + 1) + '" aria-setsize="' + view.text.count +
             '" data-line="' + line + '"' + (shown.text === "" ? ' aria-label="line ' + (line + 1) + ', empty"' : "") +
             '><span class="ln" aria-hidden="true">' + (line + 1) + '</span><span class="tx">' +
             (shown.cutBefore ? '<span class="cut">\u2026 </span>' : "") + body +
             (shown.cutAfter ? '<span class="cut"> \u2026</span>' : "") + "</span></div>";
    }

    function render() {
      scheduled = false;
      if (!view.text) {
        spacer.style.height = "0px";
        rows.innerHTML = "";
        element.removeAttribute("aria-activedescendant");
        return;
      }
      spacer.style.height = spacerHeight() + "px";
      var html = [];
      var end = Math.min(view.text.count, view.first + inSight() + 1);
      for (var line = view.first; line < end; ++line) html.push(rowHtml(line));
      rows.style.transform = "translateY(" + element.scrollTop + "px)";
      rows.innerHTML = html.join("");
      var cursorRow = $(element.id + "-line-" + view.cursor);
      if (cursorRow) element.setAttribute("aria-activedescendant", cursorRow.id);
      else element.removeAttribute("aria-activedescendant");
      if (view.revealMark) {
        view.revealMark = false;
        var marked = rows.querySelector("mark");
        if (marked) revealSideways(marked);
      }
      var name = rows.querySelector(".row.cursor .tok-name.selected");
      if (name) revealSideways(name);
    }

    // Scrolls sideways so that the element is in sight, past the line numbers.
    function revealSideways(target) {
      var numbers = rows.querySelector(".ln");
      var gutter = numbers ? numbers.offsetWidth : 0;
      var left = target.offsetLeft;
      var right = left + target.offsetWidth;
      if (left - gutter < element.scrollLeft + gutter) element.scrollLeft = Math.max(0, left - 2 * gutter);
      else if (right > element.scrollLeft + element.clientWidth) element.scrollLeft = right - element.clientWidth + 40;
    }

    view.render = function () {
      if (!scheduled) {
        scheduled = true;
        requestAnimationFrame(render);
      }
    };
    view.show = function (text) {
      view.text = text;
      view.picked = -1;
      view.mark = null;
      view.cursor = 0;
      view.selectedName = -1;
      element.scrollLeft = 0;
      view.setFirst(0);
      // Made at once, so that what is said to be ready is on screen.
      renderNow();
    };
    view.clear = function () {
      view.text = null;
      view.names = null;
      view.first = 0;
      view.render();
    };
    // Brings a line into sight, a third of the way down.
    view.goTo = function (line) {
      if (!view.text) return;
      view.cursor = Math.max(0, Math.min(view.text.count - 1, line));
      view.selectedName = -1;
      view.setFirst(line - Math.floor(inSight() / 3));
    };

    element.addEventListener("scroll", function () {
      // Only the scroll bar moves the view by itself: the wheel and the keys
      // go through setFirst, which sets scrollTop to what it expects. A
      // scroll sideways leaves the rows as they are.
      if (!view.text || Math.abs(element.scrollTop - expectedTop) < 1) return;
      view.first = Math.max(0, Math.min(lastFirst(), firstFor(element.scrollTop)));
      expectedTop = element.scrollTop;
      view.render();
    });
    element.addEventListener("wheel", function (event) {
      if (!view.text || event.ctrlKey) return;
      var across = event.deltaX || (event.shiftKey ? event.deltaY : 0);
      var down = event.shiftKey ? 0 : event.deltaY;
      var lines = 0;
      if (event.deltaMode === 1) lines = down;
      else if (event.deltaMode === 2) lines = down * inSight();
      else {
        wheelRest += down;
        lines = Math.trunc(wheelRest / rowHeight);
        wheelRest -= lines * rowHeight;
      }
      // At either end the page itself scrolls on.
      var atEnd = (lines > 0 && view.first >= lastFirst()) || (lines < 0 && view.first <= 0);
      if (atEnd && !across) {
        wheelRest = 0;
        return;
      }
      event.preventDefault();
      if (across) element.scrollLeft += event.deltaMode === 1 ? across * rowHeight : across;
      if (lines) view.setFirst(view.first + lines);
    }, {passive: false});
    element.addEventListener("keydown", function (event) {
      if (!view.text || view.text.count === 0) return;
      var page = Math.max(1, inSight() - 1);
      var handled = true;
      switch (event.key) {
        case "ArrowDown": view.setCursor(view.cursor + 1); break;
        case "ArrowUp": view.setCursor(view.cursor - 1); break;
        case "PageDown":
          view.setFirst(view.first + page);
          view.setCursor(view.cursor + page);
          break;
        case "PageUp":
          view.setFirst(view.first - page);
          view.setCursor(view.cursor - page);
          break;
        case "Home":
          if (event.ctrlKey) view.setCursor(0);
          else element.scrollLeft = 0;
          break;
        case "End":
          if (event.ctrlKey) view.setCursor(view.text.count - 1);
          else element.scrollLeft = element.scrollWidth;
          break;
        case "ArrowRight":
        case "ArrowLeft":
          handled = view.kind === "source" && moveNameSelection(event.key === "ArrowRight" ? 1 : -1);
          if (!handled) {
            element.scrollLeft += (event.key === "ArrowRight" ? 1 : -1) * 4 * rowHeight;
            handled = true;
          }
          break;
        case "Enter":
        case " ":
          handled = openSelectedName();
          break;
        default:
          handled = false;
      }
      if (handled) event.preventDefault();
    });

    function namesOnCursorRow() {
      return [].slice.call(rows.querySelectorAll(".row.cursor .tok-name"));
    }

    function moveNameSelection(step) {
      var names = namesOnCursorRow();
      if (names.length === 0) return false;
      var next = view.selectedName + step;
      if (view.selectedName < 0) next = step > 0 ? 0 : names.length - 1;
      view.selectedName = Math.max(0, Math.min(names.length - 1, next));
      renderNow();
      announce("Name " + names[view.selectedName].dataset.name);
      return true;
    }

    function openSelectedName() {
      var names = namesOnCursorRow();
      var chosen = names[Math.max(0, view.selectedName)];
      if (!chosen || !view.onName) return false;
      view.onName(chosen.dataset.name);
      return true;
    }

    function renderNow() {
      scheduled = false;
      render();
    }

    element.addEventListener("click", function (event) {
      var row = event.target.closest(".row");
      if (!row) return;
      view.cursor = Number(row.dataset.line);
      var name = event.target.closest(".tok-name");
      view.selectedName = name ? namesOnCursorRowOf(row).indexOf(name) : -1;
      view.render();
      if (name && view.onName) view.onName(name.dataset.name);
    });

    function namesOnCursorRowOf(row) {
      return [].slice.call(row.querySelectorAll(".tok-name"));
    }

    window.addEventListener("resize", function () {
      if (view.text) view.setFirst(view.first);
    });
    return view;
  }

  // ---- The source's colours and names ---------------------------------------

  var SOURCE_TOKENS = /(#id\([0-9A-F]{8}\)#)|(#(?:int|float|xy|text)\((?:"[^"]*"|[^)"])*\)#)|(#(?:include|begin|end|GLOBAL#))|([\p{L}_][\p{L}\p{N}_]*)/gu;

  // A run of letters the tool wrote: a keyword, a name, or a keyword glued
  // to a name ("returnx"). names: the names of the script's table, or null.
  function splitWord(word, names) {
    if (KEYWORDS.has(word)) return [["keyword", word]];
    if (!names || names.has(word)) return [["name", word]];
    for (var i = 0; i < GLUED.length; ++i) {
      var keyword = GLUED[i];
      if (word.length <= keyword.length) continue;
      if (word.startsWith(keyword) && names.has(word.slice(keyword.length))) {
        return [["keyword", keyword], ["name", word.slice(keyword.length)]];
      }
      if (word.endsWith(keyword) && names.has(word.slice(0, -keyword.length))) {
        return [["name", word.slice(0, -keyword.length)], ["keyword", keyword]];
      }
    }
    // A word the tool wrote is a keyword or a table name: one that is
    // neither begins with a keyword glued to a name.
    for (var j = 0; j < GLUED.length; ++j) {
      if (word.length > GLUED[j].length && word.startsWith(GLUED[j])) {
        return [["keyword", GLUED[j]], ["name", word.slice(GLUED[j].length)]];
      }
    }
    return [["name", word]];
  }

  // The coloured parts of a source line: [start, end, kind, name].
  function sourceSegments(text, line, names) {
    if (line === 0) return [];  // #include <NAME.bt>
    var segments = [];
    SOURCE_TOKENS.lastIndex = 0;
    for (var match; (match = SOURCE_TOKENS.exec(text));) {
      var at = match.index;
      if (match[1]) segments.push([at, at + match[0].length, "unknown"]);
      else if (match[2]) segments.push([at, at + match[0].length, "value"]);
      else if (match[3]) segments.push([at, at + match[0].length, "keyword"]);
      else {
        splitWord(match[0], names).forEach(function (part) {
          segments.push([at, at + part[1].length, part[0], part[1]]);
          at += part[1].length;
        });
      }
    }
    return segments;
  }

  var SEGMENT_TAGS = {
    unknown: '<span class="tok-unknown" title="no name for this key in the value table">',
    value: '<span class="tok-value">',
    keyword: '<span class="tok-keyword">',
  };

  // The line as HTML: its coloured parts, with the search match marked
  // across them; selected: the index of the name picked with the keys.
  function renderSegments(text, segments, mark, selected) {
    var cuts = new Set([0, text.length]);
    segments.forEach(function (segment) { cuts.add(segment[0]); cuts.add(segment[1]); });
    if (mark) { cuts.add(Math.min(mark[0], text.length)); cuts.add(Math.min(mark[1], text.length)); }
    var points = [...cuts].sort(function (a, b) { return a - b; });
    var out = "";
    var segmentIndex = 0;
    var nameIndex = -1;
    var open = null;
    for (var i = 0; i + 1 < points.length; ++i) {
      var from = points[i], to = points[i + 1];
      while (segmentIndex < segments.length && segments[segmentIndex][1] <= from) ++segmentIndex;
      var segment = segments[segmentIndex] && segments[segmentIndex][0] <= from ? segments[segmentIndex] : null;
      var piece = escapeHtml(text.slice(from, to));
      if (mark && from >= mark[0] && to <= mark[1] && mark[1] > mark[0]) piece = "<mark>" + piece + "</mark>";
      if (segment !== open) {
        if (open) out += "</span>";
        open = segment;
        if (segment && segment[2] === "name") {
          ++nameIndex;
          var name = escapeHtml(segment[3]);
          out += '<span class="tok-name' + (nameIndex === selected ? " selected" : "") + '" data-name="' + name + '">';
        } else if (segment) {
          out += SEGMENT_TAGS[segment[2]];
        }
      }
      out += piece;
    }
    if (open) out += "</span>";
    return out;
  }

  var sourceView = makeView($("source-view"), "source");
  var tableView = makeView($("table-view"), "table");

  // ---- The run: the files, their states, the pool of workers ---------------

  var run = null;       // {items, started, ended, zip, cancelled}
  var shownItem = null; // the item in the views
  var nextJobId = 1;

  var pool = [];        // {worker, ready, item, memory}
  var warmed = null;    // resolves when the first worker has started

  function spawnWorker() {
    var slot = {worker: new Worker(workerUrl), ready: false, job: null, memory: 0};
    var started;
    slot.started = new Promise(function (resolve) { started = resolve; });
    slot.worker.onmessage = function (event) { fromWorker(slot, event.data, started); };
    slot.worker.onerror = function (event) {
      event.preventDefault();
      var reason = event.message || "the worker stopped";
      started();
      if (!slot.ready) {
        // A worker that can't start (no WebAssembly, too little memory)
        // is not started again and again: what waits fails with the reason.
        slot.worker.terminate();
        pool.splice(pool.indexOf(slot), 1);
        if (run && !run.ended) run.waiting.splice(0).forEach(function (job) { jobFailed(job, reason); });
        return;
      }
      var job = slot.job;
      replaceWorker(slot);
      if (job) jobFailed(job, reason);
      dispatch();
    };
    pool.push(slot);
    return slot;
  }

  function replaceWorker(slot) {
    slot.worker.terminate();
    var index = pool.indexOf(slot);
    if (index >= 0) pool.splice(index, 1);
    spawnWorker();
  }

  // As many workers as the cores allow, each with an instance of the tool,
  // within a memory budget: a worker needs about three times its largest
  // input (the input, the tool's copy and its tables) and 64 MiB besides.
  function poolSize(items) {
    var cores = navigator.hardwareConcurrency || 2;
    var budget = (navigator.deviceMemory || 4) * 1024 * MiB / 2;
    var largest = items.reduce(function (most, item) { return Math.max(most, item.size || 0); }, 0);
    var fits = Math.floor(budget / (64 * MiB + 3 * largest));
    return Math.max(1, Math.min(cores, fits, items.length));
  }

  function fromWorker(slot, message, started) {
    var job = slot.job && slot.job.id === message.id ? slot.job : null;
    switch (message.type) {
      case "ready":
        slot.ready = true;
        started();
        dispatch();
        return;
      case "read":
        if (job) {
          job.read = true;
          dispatch();
        }
        return;
      case "progress":
        if (job) {
          job.item.percent = message.percent;
          updateItem(job.item);
          updateProgress();
        }
        return;
      case "result":
        if (job) resultOf(job.item, message, job.first + message.index);
        return;
      case "failed":
        if (job) {
          slot.job = null;
          replaceWorker(slot);
          jobFailed(job, message.reason);
          dispatch();
        }
        return;
      case "finished":
        slot.memory = message.memory;
        slot.job = null;
        if (job) jobFinished(job);
        // A worker's memory grows with its largest script and never shrinks:
        // one that holds much is replaced by a fresh one.
        if (slot.memory > 512 * MiB) replaceWorker(slot);
        dispatch();
        return;
    }
  }

  // A job: command lines of one item for one worker. A run of many scripts
  // gives each worker a script (its -d and -e) at a time; a run of one
  // gives its -d and its -e to two workers at once, the -e once the -d's
  // worker has read the input, as two readings at once slow both.
  function jobsOf(items) {
    var jobs = [];
    items.forEach(function (item) {
      var split = items.length === 1 ? item.commands.length : 1;
      var each = item.commands.length / split;
      for (var first = 0; first < item.commands.length; first += each) {
        jobs.push({id: nextJobId++, item: item, first: first, commands: item.commands.slice(first, first + each),
                   after: first > 0 ? jobs[jobs.length - 1] : null, read: false});
      }
      item.jobsLeft = split;
    });
    return jobs;
  }

  function canStart(job) {
    return !job.after || job.after.read;
  }

  function dispatch() {
    if (!run || run.ended) return;
    var wanted = Math.max(poolSize(run.items), run.items.length === 1 ? Math.min(2, run.items[0].commands.length) : 0);
    while (pool.length < wanted) spawnWorker();
    pool.forEach(function (slot, index) {
      if (index >= wanted || !slot.ready || slot.job) return;
      var next = run.waiting.findIndex(canStart);
      if (next < 0) return;
      var job = run.waiting.splice(next, 1)[0];
      slot.job = job;
      var item = job.item;
      if (item.state === "waiting") {
        item.state = "running";
        item.percent = 0;
        item.started = performance.now();
        updateItem(item);
      }
      slot.worker.postMessage({type: "run", id: job.id, commands: job.commands, inputs: item.inputs,
                               checksums: run.items.length > 1});
    });
  }

  // ---- Starting a run ------------------------------------------------------------

  // given: [{path, file, size}], each path as the tool is to be given it.
  function startRun(given, leftOut, commandLine) {
    cancelRun(true);
    resetViews();
    var runStarted = performance.now();
    var items = given.map(function (entry, index) {
      var args = commandLine || null;
      return {
        index: index,
        path: entry.path,
        size: entry.size,
        commands: args ? [args] : [["-d", entry.path], ["-e", entry.path]],
        inputs: entry.file ? [{path: entry.path, file: entry.file}] : [],
        state: "waiting",
        percent: 0,
        consoles: [],
        outputs: [],
        texts: {},
        element: null,
      };
    });
    run = {items: items, waiting: jobsOf(items), done: 0, errors: 0, started: runStarted, ended: false,
           leftOut: leftOut, zip: makeZip(Date.now()), single: items.length === 1};
    $("workbench").hidden = false;
    $("run-bar").hidden = false;
    $("search-panel").hidden = true;
    $("cancel").hidden = false;
    $("cancel").disabled = false;
    $("download-all").disabled = true;
    $("zip-info").textContent = "";
    showFileList();
    updateProgress();
    announce(items.length === 1 ? "Running the tool on " + (items[0].path || "no file") + "."
                                : "Running the tool on " + plural(items.length, "file") + ".");
    if (items.length === 0) endRun();
    dispatch();
  }

  function cancelRun(quietly) {
    if (!run || run.ended) return;
    run.cancelled = true;
    pool.slice().forEach(function (slot) {
      if (slot.job) {
        slot.job = null;
        replaceWorker(slot);
      }
    });
    run.items.forEach(function (item) {
      if (item.state === "waiting" || item.state === "running") {
        item.state = "cancelled";
        updateItem(item);
      }
    });
    run.waiting = [];
    endRun();
    if (!quietly) announce("Cancelled: " + plural(run.done, "file") + " of " + run.items.length + " done.");
  }

  // index: the command line's place in the item's, as results of two
  // workers may come in either order.
  function resultOf(item, message, index) {
    item.consoles[index] = {args: message.args, pieces: message.console};
    if (index === 0) item.timings = message.timings;
    message.files.forEach(function (file) {
      item.outputs.push(file);
      item.texts[file.path] = makeText(file);
    });
  }

  function errorLinesOf(item) {
    var lines = [];
    item.consoles.forEach(function (run) {
      consoleLines(run.pieces).lines.forEach(function (line) {
        if (line.indexOf("-> ERROR:") >= 0) lines.push(line);
      });
    });
    return lines;
  }

  // A plain sentence beside the tool's own message.
  var EXPLAINED = [
    [/Bad key offset!/, "No value table where a compiled script keeps one: this is probably not a compiled Vorn script."],
    [/Can't open file/, "The page could not open this file."],
    [/Can't read file/, "The browser could not read this file whole, or had no memory left for its names (has it changed, or is it 4 GiB or more?)."],
    [/Can't (decompile|extract table) to/, "The page could not keep the file the tool wrote."],
  ];

  function explain(lines) {
    var said = [];
    EXPLAINED.forEach(function (row) {
      if (lines.some(function (line) { return row[0].test(line); })) said.push(row[1]);
    });
    return said;
  }

  function jobFinished(job) {
    if (--job.item.jobsLeft === 0 && run && run.items.indexOf(job.item) >= 0) itemFinished(job.item);
  }

  function jobFailed(job, reason) {
    var item = job.item;
    item.failure = item.failure || reason;
    jobFinished(job);
  }

  function itemFinished(item) {
    if (item.failure) {
      itemFailed(item, item.failure);
      return;
    }
    item.consoles = item.consoles.filter(Boolean);
    item.errorLines = errorLinesOf(item);
    item.state = item.errorLines.length ? "error" : "done";
    if (item.outputs.length === 0 && item.state === "done") item.state = "nothing";
    if (item.state !== "done") run.errors++;
    run.done++;
    item.outputs.forEach(function (file) { run.zip.add(file); });
    if (item.outputs.length) $("search-panel").hidden = false;
    updateItem(item);
    updateProgress();
    if (run.single || item === shownItem || (!shownItem && item.outputs.length)) showItem(item);
    if (run.done === run.items.length) endRun();
  }

  function itemFailed(item, reason) {
    item.state = "failed";
    item.errorLines = ["The tool stopped short in the page: " + reason];
    run.errors++;
    run.done++;
    updateItem(item);
    updateProgress();
    if (run.single) showItem(item);
    if (run.done === run.items.length) endRun();
  }

  function endRun() {
    if (run.ended) return;
    run.ended = true;
    run.seconds = (performance.now() - run.started) / 1000;
    $("cancel").hidden = true;
    run.zip.end();
    updateProgress();
    if (!run.cancelled) {
      var wrote = run.items.filter(function (item) { return item.state === "done"; }).length;
      var text = run.single && run.items.length === 1
        ? singleSummary(run.items[0])
        : "Done: " + plural(run.items.length, "file") + ", " + wrote + " decompiled" +
          (run.errors ? ", " + plural(run.errors, "file") + " with errors" : "") + ".";
      announce(text);
    }
    if (seam.onRunEnd) seam.onRunEnd(run);
  }

  function singleSummary(item) {
    if (item.state === "done") return "Done: " + (item.path || "") + " decompiled.";
    var said = explain(item.errorLines || []);
    return (item.errorLines || []).join(" ") + (said.length ? " " + said.join(" ") : "");
  }

  // ---- The progress and the list of files -------------------------------------

  function updateProgress() {
    if (!run) return;
    var total = run.items.length;
    var share = total ? run.done / total : 1;
    if (total === 1 && run.items[0].state === "running") share = run.items[0].percent / 100;
    var percent = Math.round(share * 100);
    var bar = $("progress");
    bar.setAttribute("aria-valuenow", String(percent));
    var text;
    if (run.ended) {
      text = run.cancelled ? "cancelled, " + run.done + " / " + total : "done";
      if (!run.cancelled && total > 1) text = "done, " + total + " / " + total;
      if (!run.cancelled && total === 1 && run.items[0].state !== "done") text = stateText(run.items[0]);
    } else {
      text = total === 1 ? percent + "%" : run.done + " / " + total;
    }
    bar.setAttribute("aria-valuetext", text);
    bar.classList.toggle("done", run.ended && !run.cancelled);
    $("progress-fill").style.width = percent + "%";
    $("progress-text").textContent = text;
    if (run.ended) $("progress-text").title = "in " + run.seconds.toFixed(2) + " s";
  }

  function stateText(item) {
    switch (item.state) {
      case "waiting": return "waiting";
      case "running": return item.percent + "%";
      case "done": return "done";
      case "nothing": return "no file written";
      case "error": return "error";
      case "failed": return "stopped short";
      case "cancelled": return "cancelled";
    }
    return item.state;
  }

  function showFileList() {
    var list = $("file-list");
    list.textContent = "";
    run.items.forEach(function (item) {
      var entry = document.createElement("li");
      var button = document.createElement("button");
      button.type = "button";
      button.className = "file";
      var path = document.createElement("span");
      path.className = "path";
      path.textContent = item.path === undefined ? "(no file)" : item.path;
      var state = document.createElement("span");
      state.className = "state";
      button.append(path, state);
      button.addEventListener("click", function () { showItem(item); });
      entry.append(button);
      list.append(entry);
      item.element = entry;
      updateItem(item);
    });
    var leftOut = $("left-out");
    leftOut.hidden = !run.leftOut;
    leftOut.textContent = run.leftOut ? plural(run.leftOut, "file") + " left out by the filter." : "";
    $("files-heading").textContent = "Files (" + run.items.length + ")";
  }

  function updateItem(item) {
    var entry = item.element;
    if (!entry) return;
    entry.className = "item " + item.state + (item === shownItem ? " shown" : "");
    var button = entry.firstChild;
    button.lastChild.textContent = stateText(item);
    if (item === shownItem) button.setAttribute("aria-current", "true");
    else button.removeAttribute("aria-current");
    var old = entry.querySelector(".errors");
    if (old) old.remove();
    if (item.errorLines && item.errorLines.length) {
      var errors = document.createElement("div");
      errors.className = "errors";
      item.errorLines.concat(explain(item.errorLines)).forEach(function (line, index) {
        var row = document.createElement("div");
        row.className = index < item.errorLines.length ? "error" : "explained";
        row.textContent = line;
        errors.append(row);
      });
      entry.append(errors);
    }
  }

  // ---- One script in the views --------------------------------------------------

  function paneFiles(item) {
    var texts = {source: null, table: null};
    if (item.path === undefined) return texts;
    texts.source = item.texts[item.path + "s"] || null;
    texts.table = item.texts[item.path + "t"] || null;
    return texts;
  }

  function showItem(item) {
    var previous = shownItem;
    shownItem = item;
    if (previous) updateItem(previous);
    updateItem(item);
    showConsole(item);
    $("defines").hidden = true;
    var texts = paneFiles(item);
    // Shown first, so that the views have their height when they are made.
    $("views").hidden = !(texts.source || texts.table);
    sourceView.names = namesOf(item);
    ["source", "table"].forEach(function (pane) {
      var text = texts[pane];
      var view = pane === "source" ? sourceView : tableView;
      var link = $(pane + "-download");
      link.hidden = !text;
      $(pane + "-name").textContent = text ? text.path : pane;
      $(pane + "-info").textContent = text ? formatSize(text.size) + ", " + plural(text.count, "line") : "";
      view.element.setAttribute("aria-label", (pane === "source" ? "Source " : "Table ") + (text ? text.path : "(none)"));
      if (text) {
        link.textContent = "Download " + baseName(text.path);
        link.dataset.path = text.path;
        view.show(text);
      } else {
        view.clear();
      }
    });
    clearMarks();
  }

  function resetViews() {
    shownItem = null;
    sourceView.clear();
    tableView.clear();
    $("console-text").textContent = "";
    $("banner-text").textContent = "";
    $("console-panel").hidden = true;
    $("defines").hidden = true;
    ["source", "table"].forEach(function (pane) {
      $(pane + "-download").hidden = true;
      $(pane + "-name").textContent = pane;
      $(pane + "-info").textContent = "";
    });
    $("views").hidden = true;
    $("search").value = "";
    clearSearch();
  }

  // A download made when asked for: the pieces the page already keeps,
  // put into a Blob for the moment of the download.
  function download(name, parts) {
    var url = URL.createObjectURL(new Blob(parts, {type: "application/octet-stream"}));
    var link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }

  ["source", "table"].forEach(function (pane) {
    $(pane + "-download").addEventListener("click", function () {
      var text = shownItem && shownItem.texts[$(pane + "-download").dataset.path];
      if (text) download(baseName(text.path), text.chunks);
    });
  });

  // ---- Names: the table lines that define a name ------------------------------

  var DEFINE = new TextEncoder().encode("#define\t");

  // name -> table line numbers, read from the table's bytes the first time
  // they are needed.
  function definitionsOf(item) {
    if (item.definitions) return item.definitions;
    var table = paneFiles(item).table;
    var definitions = new Map();
    for (var i = 0; table && i < table.count; ++i) {
      var range = table.lineRange(i);
      var bytes = table.bytes(range[0], range[1]);
      var j = 0;
      while (j < DEFINE.length && bytes[j] === DEFINE[j]) ++j;
      if (j < DEFINE.length) continue;
      var tab = bytes.indexOf(9, DEFINE.length);
      if (tab < 0) continue;
      var defined = decodeLine(bytes.subarray(tab + 1)).text;
      var lines = definitions.get(defined);
      if (lines) lines.push(i);
      else definitions.set(defined, [i]);
    }
    item.definitions = definitions;
    return definitions;
  }

  // The table's names for the source's colours: at once when they are
  // known, else read just after the views are on screen, then shown.
  function namesOf(item) {
    if (!paneFiles(item).table) return null;
    if (item.definitions) return item.definitions;
    setTimeout(function () {
      definitionsOf(item);
      if (shownItem !== item) return;
      sourceView.names = item.definitions;
      sourceView.render();
    }, 0);
    return null;
  }

  function showDefinitions(name) {
    var item = shownItem;
    if (!item) return;
    var panel = $("defines");
    panel.hidden = false;
    panel.textContent = "";
    var heading = document.createElement("h3");
    heading.textContent = name;
    panel.append(heading);
    var table = paneFiles(item).table;
    var lines = table ? definitionsOf(item).get(name) || [] : null;
    var note = document.createElement("p");
    note.className = "muted";
    note.textContent = lines === null ? "No table file to look in." :
      lines.length === 0 ? "No #define line names " + name + "." : plural(lines.length, "#define line") + ":";
    panel.append(note);
    if (lines && lines.length) {
      var list = document.createElement("ul");
      lines.forEach(function (line) {
        var entry = document.createElement("li");
        var button = document.createElement("button");
        button.type = "button";
        button.className = "define";
        button.textContent = (line + 1) + ":  " + visible(table.lineText(line));
        button.addEventListener("click", function () { pickTableLine(line); });
        entry.append(button);
        list.append(entry);
      });
      panel.append(list);
      pickTableLine(lines[0]);
    }
    var usage = document.createElement("p");
    usage.className = "muted usage";
    panel.append(usage);
    if (run && run.items.length > 1) {
      usage.textContent = "Counting the scripts that use it\u2026";
      countScriptsUsing(name, function (count, of) {
        usage.textContent = "Used in " + count + " of " + plural(of, "script") + " of this run.";
      });
    }
    announce(lines && lines.length ? name + ": " + plural(lines.length, "#define line") : note.textContent);
  }

  function pickTableLine(line) {
    tableView.picked = line;
    tableView.goTo(line);
  }

  sourceView.onName = showDefinitions;

  // The scripts of the run whose source holds the name as a word of its
  // own, or after a keyword it is glued to.
  var usageSearch = 0;
  function countScriptsUsing(name, done) {
    var mine = ++usageSearch;
    var needle = new TextEncoder().encode(name);
    var sources = run.items.map(function (item) { return paneFiles(item).source; }).filter(Boolean);
    var count = 0;
    var index = 0;
    function step() {
      if (mine !== usageSearch) return;
      var until = performance.now() + 12;
      while (index < sources.length && performance.now() < until) {
        if (usesName(sources[index++], needle)) ++count;
      }
      if (index < sources.length) nextTurn(step);
      else done(count, sources.length);
    }
    step();
  }

  function isWordByte(byte) {
    return (byte >= 48 && byte <= 57) || (byte >= 65 && byte <= 90) || (byte >= 97 && byte <= 122) ||
           byte === 95 || byte >= 128;
  }

  function usesName(text, needle) {
    var found = false;
    eachMatch(text, needle, false, function (offset) {
      var before = offset > 0 ? text.bytes(offset - 1, offset)[0] : 32;
      var after = offset + needle.length < text.size ? text.bytes(offset + needle.length, offset + needle.length + 1)[0] : 32;
      if (isWordByte(after)) return true;
      if (isWordByte(before)) {
        var lineStart = text.lineStarts[text.lineOf(offset)];
        var word = latin1.decode(text.bytes(Math.max(lineStart, offset - 16), offset)).match(/[A-Za-z_]*$/)[0];
        if (!GLUED.some(function (keyword) { return word === keyword; })) return true;
      }
      found = true;
      return false;
    });
    return found;
  }

  // ---- Search across every file of the run ---------------------------------------

  var MOST_RESULTS_SHOWN = 1000;
  var search = {query: "", token: 0, results: [], total: 0, at: -1, done: false};

  function needlesOf(query) {
    var needles = [new TextEncoder().encode(query)];
    var oneByteEach = /^[\x00-\xff]*$/.test(query) && /[\x80-\xff]/.test(query);
    if (oneByteEach) needles.push(Uint8Array.from(query, function (c) { return c.charCodeAt(0); }));
    return needles;
  }

  function lowerByte(byte) { return byte >= 65 && byte <= 90 ? byte + 32 : byte; }

  // Calls found(offset) for each match in the text, from the start; found
  // returns true to go on. Without matchCase, ASCII letters match either case.
  function eachMatch(text, needle, fold, found) {
    var first = fold ? lowerByte(needle[0]) : needle[0];
    var other = fold && first >= 97 && first <= 122 ? first - 32 : first;
    for (var c = 0; c < text.chunks.length; ++c) {
      var chunk = text.chunks[c];
      var base = text.chunkStarts[c];
      // The next place of each case of the first byte, each looked for
      // again only once passed: a case that is rare is not sought over and
      // over to the end of the piece.
      var nextFirst = chunk.indexOf(first);
      var nextOther = first === other ? -1 : chunk.indexOf(other);
      while (nextFirst >= 0 || nextOther >= 0) {
        var at = nextOther < 0 || (nextFirst >= 0 && nextFirst < nextOther) ? nextFirst : nextOther;
        if (matchesAt(text, chunk, base, at, needle, fold) && !found(base + at)) return;
        if (at === nextFirst) nextFirst = chunk.indexOf(first, at + 1);
        else nextOther = chunk.indexOf(other, at + 1);
      }
    }
  }

  function matchesAt(text, chunk, base, at, needle, fold) {
    var bytes = at + needle.length <= chunk.length ? chunk.subarray(at, at + needle.length)
      : base + at + needle.length <= text.size ? text.bytes(base + at, base + at + needle.length) : null;
    if (!bytes) return false;
    for (var i = 1; i < needle.length; ++i) {
      if (fold ? lowerByte(bytes[i]) !== lowerByte(needle[i]) : bytes[i] !== needle[i]) return false;
    }
    return true;
  }

  function clearSearch() {
    search = {query: "", token: search.token + 1, results: [], total: 0, at: -1, done: false};
    $("search-info").textContent = "";
    $("search-results").textContent = "";
  }

  // Every match in every source and table of the run, a few files per turn,
  // so that the page answers while it searches.
  function startSearch() {
    var query = $("search").value;
    var fold = !$("match-case").checked;
    clearSearch();
    if (!run || query === "") return;
    var mine = search.token;
    search.query = query;
    search.fold = fold;
    var needles = needlesOf(query);
    var files = [];
    run.items.forEach(function (item) {
      var texts = paneFiles(item);
      ["source", "table"].forEach(function (pane) { if (texts[pane]) files.push({item: item, pane: pane, text: texts[pane]}); });
    });
    var index = 0;
    $("search-info").textContent = "Searching\u2026";
    function step() {
      if (mine !== search.token) return;
      var until = performance.now() + 15;
      while (index < files.length && performance.now() < until) searchFile(files[index++], needles, fold);
      if (index < files.length) {
        nextTurn(step);
        return;
      }
      search.done = true;
      var shown = Math.min(search.total, MOST_RESULTS_SHOWN);
      $("search-info").textContent = search.total === 0 ? "No match." :
        plural(search.total, "match", "matches") + " in " + plural(search.files || 0, "file") +
        (shown < search.total ? " (the first " + shown + " listed)" : "") + ".";
    }
    step();
  }

  function searchFile(file, needles, fold) {
    var hits = [];
    needles.forEach(function (needle) {
      eachMatch(file.text, needle, fold, function (offset) {
        hits.push([offset, offset + needle.length]);
        return true;
      });
    });
    if (hits.length === 0) return;
    hits.sort(function (a, b) { return a[0] - b[0]; });
    search.files = (search.files || 0) + 1;
    hits.forEach(function (hit) {
      var result = {item: file.item, pane: file.pane, start: hit[0], end: hit[1], line: file.text.lineOf(hit[0])};
      search.results.push(result);
      search.total++;
      if (search.total <= MOST_RESULTS_SHOWN) listResult(result, file.text);
    });
  }

  function listResult(result, text) {
    var entry = document.createElement("li");
    var button = document.createElement("button");
    button.type = "button";
    button.className = "result";
    var line = text.lineWindow(result.line, Math.max(text.lineStarts[result.line], result.start - 60));
    var shown = visible(line.text).replace(/^\s+/, "").slice(0, 200).replace(/\t/g, " ");
    button.textContent = text.path + ":" + (result.line + 1) + ": " + shown;
    button.addEventListener("click", function () { openResult(result); });
    entry.append(button);
    $("search-results").append(entry);
  }

  function openResult(result) {
    if (result.item !== shownItem) showItem(result.item);
    search.at = search.results.indexOf(result);
    var view = result.pane === "source" ? sourceView : tableView;
    var other = result.pane === "source" ? tableView : sourceView;
    other.mark = null;
    other.render();
    view.mark = {line: result.line, start: result.start, end: result.end};
    view.revealMark = true;
    view.goTo(result.line);
    var pending = search.results.length;
    $("search-info").textContent = "Match " + (search.at + 1) + " of " + pending.toLocaleString("en") + ": " +
      paneFiles(result.item)[result.pane].path + ", line " + (result.line + 1) + ".";
  }

  // Enter and Shift+Enter: the next and the previous match in the script
  // on screen.
  function stepSearch(step) {
    if (!shownItem) return;
    var mine = search.results.filter(function (result) { return result.item === shownItem; });
    if (mine.length === 0) {
      $("search-info").textContent = search.done ? "No match in " + (shownItem.path || "this script") + "." : "Searching\u2026";
      return;
    }
    var current = search.results[search.at];
    var position = current && current.item === shownItem ? mine.indexOf(current) : (step > 0 ? -1 : 0);
    var next = (position + step + mine.length) % mine.length;
    openResult(mine[next]);
  }

  function clearMarks() {
    [sourceView, tableView].forEach(function (view) { view.mark = null; view.render(); });
  }

  var searchTimer = 0;
  $("search").addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(startSearch, 200);
  });
  $("search").addEventListener("keydown", function (event) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (search.query !== $("search").value || search.fold !== !$("match-case").checked) {
      clearTimeout(searchTimer);
      startSearch();
      waitForSearch(function () { stepSearch(event.shiftKey ? -1 : 1); });
      return;
    }
    stepSearch(event.shiftKey ? -1 : 1);
  });
  $("match-case").addEventListener("change", startSearch);

  function waitForSearch(then) {
    var mine = search.token;
    (function check() {
      if (mine !== search.token) return;
      if (search.done || search.results.some(function (r) { return r.item === shownItem; })) then();
      else setTimeout(check, 20);
    })();
  }

  // ---- The zip of every output ------------------------------------------------

  // One zip, stored (not deflated: that would take seconds for a large
  // run), built as the scripts finish. fflate hands each file's pieces back
  // as they are, so the zip's parts are the very pieces the page keeps, not
  // a second copy. In a run of many scripts the workers have counted each
  // file's CRC-32 already; for a single script the page counts it here, a
  // few MiB at a time, after the views are on screen.
  function makeZip(when) {
    var zip = {parts: [], size: 0, queue: [], busy: false, ended: false, ready: false, error: null, files: 0};
    var writer = new fflate.Zip(function (error, data, final) {
      if (error) {
        zip.error = error;
        zipChanged(zip);
        return;
      }
      zip.parts.push(data);
      zip.size += data.length;
      if (final) {
        zip.ready = true;
        zip.readyAt = performance.now();
        zipChanged(zip);
      }
    });
    zip.add = function (file) {
      zip.queue.push(file);
      zip.files++;
      if (!zip.busy) next();
    };
    zip.end = function () {
      zip.ended = true;
      if (!zip.busy) finish();
    };
    function finish() {
      if (zip.closed) return;
      zip.closed = true;
      writer.end();
    }
    function next() {
      var file = zip.queue.shift();
      if (!file) {
        zip.busy = false;
        if (zip.ended) finish();
        return;
      }
      zip.busy = true;
      var entry = new fflate.ZipPassThrough(file.path);
      entry.mtime = when;
      writer.add(entry);
      if (file.crc !== undefined) {
        // Passed through without counting again: process() is the step
        // after the count.
        entry.size = file.size;
        entry.crc = file.crc;
        file.chunks.forEach(function (piece, index) {
          entry.process(piece, index === file.chunks.length - 1);
        });
        if (file.chunks.length === 0) entry.process(new Uint8Array(0), true);
        nextTurn(next);
        return;
      }
      var chunk = 0, offset = 0;
      var STEP = 4 * MiB;
      (function feed() {
        var until = performance.now() + 12;
        while (performance.now() < until) {
          if (chunk >= file.chunks.length) {
            entry.push(new Uint8Array(0), true);
            nextTurn(next);
            return;
          }
          var piece = file.chunks[chunk];
          var end = Math.min(piece.length, offset + STEP);
          entry.push(piece.subarray(offset, end), false);
          offset = end;
          if (offset >= piece.length) { ++chunk; offset = 0; }
        }
        nextTurn(feed);
      })();
    }
    return zip;
  }

  function zipChanged(zip) {
    if (!run || run.zip !== zip) return;
    if (zip.error) {
      $("zip-info").textContent = "The zip could not be made: " + zip.error.message;
      return;
    }
    if (zip.ready) {
      $("download-all").disabled = zip.files === 0;
      $("zip-info").textContent = zip.files === 0 ? "no file to zip" :
        plural(zip.files, "file") + ", " + formatSize(zip.size);
    }
  }

  $("download-all").addEventListener("click", function () {
    if (!run || !run.zip.ready) return;
    var first = run.items[0] && run.items[0].path;
    var name = run.items.length === 1 && first ? baseName(first) + ".zip" : (run.top || "rivoreriruru") + ".zip";
    download(name, run.zip.parts);
  });
  $("cancel").addEventListener("click", function () { cancelRun(false); });

  // ---- The console --------------------------------------------------------

  // Standard output as a console shows it: a backspace moves back one
  // column, what follows overwrites, a tab moves to the next multiple of 8.
  // A piece repeated many times shows as it does after its second copy.
  function consoleLines(pieces) {
    var lines = [""];
    var column = 0;
    var bell = false;
    function put(text) {
      var line = lines[lines.length - 1];
      if (line.length < column) line += " ".repeat(column - line.length);
      lines[lines.length - 1] = line.slice(0, column) + text + line.slice(column + text.length);
      column += text.length;
    }
    pieces.forEach(function (piece) {
      var text = latin1.decode(piece[0]);
      for (var copy = 0; copy < Math.min(piece[1], 2); ++copy) {
        for (var i = 0; i < text.length; ++i) {
          var c = text[i];
          if (c === "\n") { lines.push(""); column = 0; }
          else if (c === "\r") column = 0;
          else if (c === "\b") column = Math.max(0, column - 1);
          else if (c === "\t") column = (Math.floor(column / 8) + 1) * 8;
          else if (c === "\x07") bell = true;
          else put(c);
        }
      }
    });
    return {lines: lines, bell: bell};
  }

  function showConsole(item) {
    var out = $("console-text");
    out.textContent = "";
    $("banner-text").textContent = "";
    $("console-panel").hidden = item.consoles.length === 0 && !item.errorLines;
    item.consoles.forEach(function (entry, index) {
      var shown = consoleLines(entry.pieces);
      if (index === 0) $("banner-text").textContent = shown.lines.slice(0, BANNER_LINES).join("\n");
      var command = document.createElement("div");
      command.className = "command";
      command.textContent = "> rivoreriruru " + entry.args.join(" ");
      out.append(command);
      shown.lines.slice(BANNER_LINES).forEach(function (line, at, all) {
        if (line === "" && at === all.length - 1) return;
        var row = document.createElement("div");
        if (line.indexOf("-> ERROR:") >= 0) row.className = "error";
        row.textContent = line;
        out.append(row);
      });
      if (shown.bell) {
        var done = document.createElement("div");
        done.className = "done";
        done.textContent = "done";
        out.append(done);
      }
    });
    if (item.state === "failed") {
      var row = document.createElement("div");
      row.className = "error";
      row.textContent = item.errorLines[0];
      out.append(row);
    }
  }

  // ---- Choosing files: the pickers, a drop, the filter ------------------------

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

  $("pick-files").addEventListener("click", function () { $("file").click(); });
  $("pick-folder").addEventListener("click", function () { $("folder").click(); });

  function picked(input, inFolder) {
    var files = [].slice.call(input.files);
    input.value = "";
    if (pendingCommandLine) {
      startCommandLine(files[0]);
      return;
    }
    if (files.length === 0) return;
    runFound(files.map(function (file) {
      return {path: inFolder && file.webkitRelativePath ? file.webkitRelativePath : file.name, file: file,
              inFolder: inFolder && !!file.webkitRelativePath};
    }));
  }

  $("file").addEventListener("change", function () { picked($("file"), false); });
  $("folder").addEventListener("change", function () { picked($("folder"), true); });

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

  document.addEventListener("dragover", function (event) {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", function (event) {
    if (event.target === document.documentElement || event.relatedTarget === null) {
      document.body.classList.remove("dragging");
    }
  });
  document.addEventListener("drop", function (event) {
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
  });

  // ---- Workers started ahead ---------------------------------------------------

  // The first worker starts (and warms up) while the page loads, so that a
  // picked file runs at once; the others for the cores once it has.
  spawnWorker();
  warmed = pool[0].started;
  warmed.then(function () {
    var cores = Math.min(navigator.hardwareConcurrency || 2, 4);
    while (pool.length < cores) spawnWorker();
  });

  // ---- A seam for tests ----------------------------------------------------------

  // web/run-headless runs the tool with a command line of its own; it
  // reaches the page through window.rivoTestHook, which it defines before
  // the page loads. A command line waits for the next picked file.
  var pendingCommandLine = null;

  function startCommandLine(file) {
    var args = pendingCommandLine;
    pendingCommandLine = null;
    var path = args.length > 1 ? args[1] : undefined;
    startRun([{path: path, file: file && path !== undefined ? file : null, size: file ? file.size : 0}], 0, args);
  }

  var seam = {
    ready: function () { return warmed; },
    expect: function (args, withFile) {
      pendingCommandLine = args;
      if (!withFile) startCommandLine(null);
    },
    onRunEnd: null,
  };
  if (typeof window.rivoTestHook === "function") window.rivoTestHook(seam);
})();
