// The page: gives a compiled script to the tool in a worker, shows the
// progress, the console, the source and the table file, and offers the two
// files for download exactly as the tool wrote them.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };
  var latin1 = new TextDecoder("windows-1252");
  var workerUrl = URL.createObjectURL(new Blob([$("worker-source").textContent], {type: "text/javascript"}));
  var BANNER_LINES = 14;
  var LONGEST_SHOWN_LINE = 20000;

  var worker = null;
  // Made ahead, so that it has started (and warmed up) before a file comes.
  var spareWorker = null;
  var spareReady = null;  // a promise: the spare worker has started

  function makeSpareWorker() {
    spareWorker = new Worker(workerUrl);
    spareReady = new Promise(function (resolve) {
      spareWorker.onmessage = function (event) {
        if (event.data.type === "ready") resolve();
      };
      spareWorker.onerror = function () { resolve(); };  // the run will report it
    });
  }
  makeSpareWorker();
  var run = null;             // the run on screen
  var pendingCommandLine = null;  // set by web/run-headless before it gives the file

  // ---- Views: a text file shown a screenful of rows at a time -------------

  // Rows are made only for the lines in sight, so a file of hundreds of MiB
  // costs a screenful of elements. Past a few million pixels a browser can't
  // size the scroll area truly; then the scroll position is read as a share
  // of the whole file.
  function makeView(element, decorate) {
    var spacer = document.createElement("div");
    var rows = document.createElement("div");
    spacer.className = "spacer";
    rows.className = "rows";
    element.append(spacer, rows);
    var view = {bytes: null, starts: null, count: 0, picked: -1, mark: null, element: element};
    var rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row")) || 18;
    var tallest = 8000000;
    var scheduled = false;

    function lineText(index) {
      var start = view.starts[index];
      var end = index + 1 < view.starts.length ? view.starts[index + 1] : view.bytes.length;
      if (end > start && view.bytes[end - 1] === 10) --end;
      if (end > start && view.bytes[end - 1] === 13) --end;
      var cut = end - start > LONGEST_SHOWN_LINE;
      var text = latin1.decode(view.bytes.subarray(start, cut ? start + LONGEST_SHOWN_LINE : end));
      return cut ? text + " \u2026" : text;
    }

    function layout() {
      var total = view.count * rowHeight;
      var height = Math.min(total, tallest);
      var shown = Math.ceil(element.clientHeight / rowHeight) + 1;
      return {total: total, height: height, shown: shown};
    }

    function render() {
      scheduled = false;
      if (!view.bytes) {
        spacer.style.height = "0px";
        rows.innerHTML = "";
        return;
      }
      var size = layout();
      spacer.style.height = size.height + "px";
      var top = element.scrollTop;
      var first, offset;
      if (size.total <= tallest) {
        first = Math.floor(top / rowHeight);
        offset = first * rowHeight;
      } else {
        var share = top / Math.max(1, size.height - element.clientHeight);
        first = Math.round(Math.min(1, share) * Math.max(0, view.count - size.shown + 1));
        offset = top;
      }
      var html = [];
      for (var i = first; i < Math.min(view.count, first + size.shown); ++i) {
        var text = lineText(i);
        var body = view.mark && view.mark.line === i ? marked(text, view.mark) : decorate(text, i);
        html.push('<div class="row' + (i === view.picked ? " picked" : "") + '"><span class="ln">' +
                  (i + 1) + '</span><span class="tx">' + body + "</span></div>");
      }
      rows.style.transform = "translateY(" + offset + "px)";
      rows.innerHTML = html.join("");
    }

    view.render = function () {
      if (!scheduled) {
        scheduled = true;
        requestAnimationFrame(render);
      }
    };
    view.show = function (bytes, starts) {
      view.bytes = bytes;
      view.starts = starts;
      view.count = starts.length;
      // A last line break ends the last line; it starts no empty one.
      if (view.count > 1 && starts[view.count - 1] === bytes.length) --view.count;
      view.picked = -1;
      view.mark = null;
      element.scrollTop = 0;
      view.render();
    };
    view.clear = function () {
      view.bytes = null;
      view.starts = null;
      view.count = 0;
      view.render();
    };
    view.goTo = function (line) {
      var size = layout();
      if (size.total <= tallest) {
        element.scrollTop = Math.max(0, line * rowHeight - element.clientHeight / 3);
      } else {
        var share = line / Math.max(1, view.count - size.shown + 1);
        element.scrollTop = share * (size.height - element.clientHeight);
      }
      view.render();
    };
    view.lineOf = function (offset) {
      var low = 0, high = view.count - 1;
      while (low < high) {
        var middle = (low + high + 1) >> 1;
        if (view.starts[middle] <= offset) low = middle;
        else high = middle - 1;
      }
      return low;
    };
    view.lineText = lineText;
    element.addEventListener("scroll", view.render);
    window.addEventListener("resize", view.render);
    return view;
  }

  function escapeHtml(text) {
    return text.replace(/[&<>"]/g, function (c) {
      return {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"}[c];
    });
  }

  function marked(text, mark) {
    return escapeHtml(text.slice(0, mark.start)) + "<mark>" +
           escapeHtml(text.slice(mark.start, mark.end)) + "</mark>" + escapeHtml(text.slice(mark.end));
  }

  var KEYWORDS = new Set(["function", "endfunction", "if", "else", "endif", "do", "while", "break",
    "switch", "case", "default", "endswitch", "endcase", "return", "isnull", "AND", "NOT"]);
  var SOURCE_TOKENS = /(#id\([0-9A-F]{8}\)#)|(#(?:int|float|xy|text)\((?:"[^"]*"|[^)"])*\)#)|(#(?:include|begin|end|GLOBAL#))|([A-Za-z_][A-Za-z0-9_]*)/g;

  function decorateSource(text, line) {
    if (line === 0) return escapeHtml(text);  // #include <NAME.bt>
    var out = "";
    var last = 0;
    SOURCE_TOKENS.lastIndex = 0;
    for (var match; (match = SOURCE_TOKENS.exec(text));) {
      out += escapeHtml(text.slice(last, match.index));
      var word = escapeHtml(match[0]);
      if (match[1]) out += '<span class="tok-unknown" title="no name for this key in the value table">' + word + "</span>";
      else if (match[2]) out += '<span class="tok-value">' + word + "</span>";
      else if (match[3] || KEYWORDS.has(match[0])) out += '<span class="tok-keyword">' + word + "</span>";
      else out += '<span class="tok-name" data-name="' + word + '">' + word + "</span>";
      last = SOURCE_TOKENS.lastIndex;
    }
    return out + escapeHtml(text.slice(last));
  }

  var sourceView = makeView($("source-view"), decorateSource);
  var tableView = makeView($("table-view"), function (text) { return escapeHtml(text); });

  // ---- Names: the table lines that define a name --------------------------

  var definitions = null;  // name -> table line numbers, made on the first click

  function definitionsOf(name) {
    if (!tableView.bytes) return null;
    if (!definitions) {
      definitions = new Map();
      for (var i = 0; i < tableView.count; ++i) {
        var text = tableView.lineText(i);
        if (text.slice(0, 8) !== "#define\t") continue;
        var tab = text.indexOf("\t", 8);
        if (tab < 0) continue;
        var defined = text.slice(tab + 1);
        if (!definitions.has(defined)) definitions.set(defined, []);
        definitions.get(defined).push(i);
      }
    }
    return definitions.get(name) || [];
  }

  function showDefinitions(name) {
    var panel = $("defines");
    var lines = definitionsOf(name);
    panel.hidden = false;
    if (lines === null) {
      panel.innerHTML = '<span class="none">No table file to look in.</span>';
      return;
    }
    if (lines.length === 0) {
      panel.innerHTML = '<span class="none">No #define line names ' + escapeHtml(name) + ".</span>";
      return;
    }
    panel.innerHTML = lines.map(function (line) {
      return '<span class="define" data-line="' + line + '">' + (line + 1) + ":  " +
             escapeHtml(tableView.lineText(line)) + "</span>";
    }).join("");
    pickTableLine(lines[0]);
  }

  function pickTableLine(line) {
    tableView.picked = line;
    tableView.goTo(line);
  }

  $("source-view").addEventListener("click", function (event) {
    var target = event.target.closest(".tok-name");
    if (target) showDefinitions(target.dataset.name);
  });
  $("defines").addEventListener("click", function (event) {
    var target = event.target.closest(".define");
    if (target) pickTableLine(Number(target.dataset.line));
  });

  // ---- Search in the source ----------------------------------------------

  var searchFrom = 0;

  function find(query) {
    var bytes = sourceView.bytes;
    if (!bytes || query === "") return;
    var needle = new Uint8Array(query.length);
    for (var i = 0; i < query.length; ++i) needle[i] = query.charCodeAt(i) & 0xFF;
    var found = -1;
    for (var pass = 0; pass < 2 && found < 0; ++pass) {
      var at = pass === 0 ? searchFrom : 0;
      var stop = pass === 0 ? bytes.length : searchFrom;
      for (at = bytes.indexOf(needle[0], at); at >= 0 && at < stop; at = bytes.indexOf(needle[0], at + 1)) {
        var j = 1;
        while (j < needle.length && bytes[at + j] === needle[j]) ++j;
        if (j === needle.length) {
          found = at;
          break;
        }
      }
    }
    if (found < 0) {
      $("search-info").textContent = "not found";
      return;
    }
    searchFrom = found + 1;
    var line = sourceView.lineOf(found);
    var column = latin1.decode(bytes.subarray(sourceView.starts[line], found)).length;
    sourceView.mark = {line: line, start: column, end: column + query.length};
    $("search-info").textContent = "line " + (line + 1);
    sourceView.goTo(line);
  }

  $("search").addEventListener("keydown", function (event) {
    if (event.key === "Enter") find($("search").value);
  });
  $("search").addEventListener("input", function () {
    searchFrom = 0;
    $("search-info").textContent = "";
  });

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

  function showConsole(args, pieces, first) {
    var shown = consoleLines(pieces);
    var lines = shown.lines;
    $("console-panel").hidden = false;
    if (first) $("banner-text").textContent = lines.slice(0, BANNER_LINES).join("\n");
    var out = $("console-text");
    var command = document.createElement("div");
    command.className = "command";
    command.textContent = "> rivoreriruru " + args.join(" ");
    out.append(command);
    lines.slice(BANNER_LINES).forEach(function (line, index, all) {
      if (line === "" && index === all.length - 1) return;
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
  }

  // ---- Runs -----------------------------------------------------------------

  function setProgress(percent, text) {
    $("progress").hidden = false;
    $("progress-fill").style.width = percent + "%";
    $("progress-text").textContent = text === undefined ? percent + "%" : text;
  }

  function baseName(path) {
    return path.split(/[\\/]/).pop();
  }

  function resetScreen() {
    $("console-text").textContent = "";
    $("banner-text").textContent = "";
    $("console-panel").hidden = true;
    $("progress").classList.remove("done");
    $("defines").hidden = true;
    $("search-info").textContent = "";
    ["source", "table"].forEach(function (pane) {
      var link = $(pane + "-download");
      if (link.href) URL.revokeObjectURL(link.href);
      link.removeAttribute("href");
      link.hidden = true;
      $(pane + "-name").textContent = pane === "source" ? "source" : "table";
      $(pane + "-info").textContent = "";
    });
    sourceView.clear();
    tableView.clear();
    definitions = null;
    searchFrom = 0;
  }

  // Runs the tool on each command line in turn; inputs are the files it may
  // open, by path as typed.
  function start(commands, inputs, path) {
    if (worker) worker.terminate();
    resetScreen();
    $("views").hidden = false;
    setProgress(0, "starting");
    run = {commands: commands, path: path, started: performance.now(), results: [], bell: false};
    var current = run;
    worker = spareWorker || new Worker(workerUrl);
    spareWorker = null;
    worker.onmessage = function (event) {
      if (run !== current) return;
      received(event.data);
    };
    worker.onerror = function (event) {
      if (run === current) failed(event.message || "the worker stopped");
    };
    worker.postMessage({type: "run", commands: commands, inputs: inputs});
  }

  function paneOf(filePath) {
    if (run.path === undefined) return null;
    if (filePath === run.path + "s") return "source";
    if (filePath === run.path + "t") return "table";
    return null;
  }

  function received(message) {
    switch (message.type) {
      case "progress":
        if (!run.bell) setProgress(message.percent);
        break;
      case "bell":
        run.bell = true;
        setProgress(100, "done");
        $("progress").classList.add("done");
        break;
      case "result":
        showConsole(message.args, message.console, message.index === 0);
        message.files.forEach(function (file) {
          var pane = paneOf(file.path);
          if (!pane) return;
          var link = $(pane + "-download");
          link.href = URL.createObjectURL(file.blob);
          link.download = baseName(file.path);
          link.textContent = "Download " + baseName(file.path);
          link.hidden = false;
          link.dataset.path = file.path;
          $(pane + "-name").textContent = baseName(file.path);
          $(pane + "-info").textContent = formatSize(file.blob.size);
        });
        run.results.push(message);
        if (run.results.length === run.commands.length) downloadsReady();
        break;
      case "text":
        var pane = paneOf(message.path);
        if (pane === "source") sourceView.show(message.bytes, message.lineStarts);
        if (pane === "table") tableView.show(message.bytes, message.lineStarts);
        if (pane) {
          $(pane + "-info").textContent = formatSize(message.bytes.length) + ", " +
            sourceOrTable(pane).count.toLocaleString("en") + " lines";
        }
        break;
      case "failed":
        failed(message.reason);
        break;
      case "finished":
        if (!spareWorker) makeSpareWorker();
        break;
    }
  }

  function sourceOrTable(pane) {
    return pane === "source" ? sourceView : tableView;
  }

  function formatSize(bytes) {
    if (bytes < 1024) return bytes + " bytes";
    if (bytes < 1048576) return (bytes / 1024).toFixed(1) + " KiB";
    return (bytes / 1048576).toFixed(1) + " MiB";
  }

  function downloadsReady() {
    var seconds = (performance.now() - run.started) / 1000;
    var wrote = run.results.some(function (result) { return result.files.length > 0; });
    if (!run.bell) setProgress(wrote ? 100 : 0, wrote ? "done" : "no file written");
    $("views").hidden = !wrote;
    $("progress-text").title = "in " + seconds.toFixed(2) + " s";
    if (window.rivoHeadlessDone) window.rivoHeadlessDone(JSON.stringify(headlessReport(seconds)));
  }

  function failed(reason) {
    setProgress(0, "failed");
    $("console-panel").hidden = false;
    var row = document.createElement("div");
    row.className = "error";
    row.textContent = "The tool stopped: " + reason;
    $("console-text").append(row);
    if (window.rivoHeadlessDone) window.rivoHeadlessDone(JSON.stringify({failed: reason}));
  }

  // ---- Picking a file ---------------------------------------------------------

  function startWithFile(file) {
    if (pendingCommandLine) {
      var args = pendingCommandLine;
      pendingCommandLine = null;
      start([args], file && args.length > 1 ? [{path: args[1], file: file}] : [], args[1]);
      return;
    }
    if (!file) return;
    // The file's name is the path as typed: the tool works in its folder.
    var name = file.name;
    start([["-d", name], ["-e", name]], [{path: name, file: file}], name);
  }

  $("file").addEventListener("change", function () {
    var file = $("file").files[0];
    $("file").value = "";
    if (file) startWithFile(file);
  });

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
    var item = event.dataTransfer.items && event.dataTransfer.items[0];
    var entry = item && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    var file = event.dataTransfer.files[0];
    if (!file) return;
    if (entry && entry.isDirectory) {
      // A folder is no compiled script: the tool can't open it.
      start([["-d", file.name], ["-e", file.name]], [], file.name);
      return;
    }
    startWithFile(file);
  });

  // ---- The headless launcher (web/run-headless) -------------------------------

  // What the launcher prints and saves: standard output as [latin-1 text,
  // repeats] pieces, and the files the page offers, by the path the tool
  // gave them and the link that downloads each.
  function headlessReport(seconds) {
    var result = run.results[0];
    return {
      seconds: seconds,
      timings: result.timings,
      console: result.console.map(function (piece) {
        var text = "";
        for (var i = 0; i < piece[0].length; i += 8192) {
          text += String.fromCharCode.apply(null, piece[0].subarray(i, i + 8192));
        }
        return [text, piece[1]];
      }),
      files: result.files.filter(function (file) { return paneOf(file.path); }).map(function (file) {
        return {path: file.path, link: paneOf(file.path) + "-download"};
      }),
    };
  }

  // The launcher's command line for the next run. With a file, the run
  // starts when the launcher puts it into the file picker; without one, now.
  window.rivoPage = {
    // Resolves once the page could take a file at once, as it can by the
    // time a user has picked one.
    ready: function () {
      return spareWorker ? spareReady : Promise.resolve();
    },
    expect: function (args, withFile) {
      pendingCommandLine = args;
      if (!withFile) startWithFile(null);
    },
  };
})();
