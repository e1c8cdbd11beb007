// The filter of files from folders: patterns apart by spaces, a pattern
// that holds a space in double quotes ("my script.b"); * any characters
// but /, ? one character, [abc] [a-z] [!abc] one of a set, as a shell has
// them. A pattern with a / is matched against the path from the folder
// that holds what was given, one without against the file's name; letters
// match either case. It is checked as it is typed and kept for the next
// visit.
import {$} from "../util.js";

const FILTER_KEY = "rivoreriruru.filter";

export function initFilter() {
  var input = $("filter");
  var kept = storedFilter();
  if (kept !== null) input.value = kept;
  input.addEventListener("input", function () {
    storeFilter(input.value);
    showFilterState();
  });
  showFilterState();
}

function storedFilter() {
  try {
    return window.localStorage.getItem(FILTER_KEY);
  } catch (e) {
    return null;  // storage refused (a setting, a sandbox): the default stays
  }
}

function storeFilter(value) {
  try {
    window.localStorage.setItem(FILTER_KEY, value);
  } catch (e) {
    // Not kept for the next visit; this visit works the same.
  }
}

// Shows whether the filter as typed can be read, and why not.
export function showFilterState() {
  var filter = compileFilter($("filter").value);
  var message = $("filter-error");
  message.textContent = filter.error || "";
  message.hidden = !filter.error;
  if (filter.error) $("filter").setAttribute("aria-invalid", "true");
  else $("filter").removeAttribute("aria-invalid");
  return filter;
}

// The patterns of the filter's text, or an error: a quote left open.
function splitPatterns(text) {
  var patterns = [];
  var current = null;
  var quoted = false;
  for (var i = 0; i < text.length; ++i) {
    var c = text[i];
    if (c === '"') {
      quoted = !quoted;
      current = current || "";
    } else if (!quoted && /\s/.test(c)) {
      if (current !== null) patterns.push(current);
      current = null;
    } else {
      current = (current || "") + c;
    }
  }
  if (quoted) return {error: "A \" is not closed: close it after the pattern that holds spaces."};
  if (current !== null) patterns.push(current);
  return {patterns: patterns.filter(Boolean)};
}

// One pattern as a regular expression over a whole name, or an error.
function globSource(pattern) {
  var source = "";
  for (var i = 0; i < pattern.length; ++i) {
    var c = pattern[i];
    if (c === "*") source += "[^/]*";
    else if (c === "?") source += "[^/]";
    else if (c !== "[") source += c.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
    else {
      var start = i + 1;
      var negated = pattern[start] === "!" || pattern[start] === "^";
      if (negated) ++start;
      // A ] first in the set is one of its characters.
      var end = pattern.indexOf("]", pattern[start] === "]" ? start + 1 : start);
      if (end < 0) return {error: "In " + pattern + ": the [ at character " + (i + 1) + " is not closed by a ]."};
      source += (negated ? "[^/" : "[") + pattern.slice(start, end).replace(/[\\[\]^]/g, "\\$&") + "]";
      i = end;
    }
  }
  return {source: source};
}

// The filter's text as one test of a path, or {error} for the page to show.
export function compileFilter(text) {
  var split = splitPatterns(text);
  if (split.error) return {error: split.error};
  var tests = [];
  for (var i = 0; i < split.patterns.length; ++i) {
    var pattern = split.patterns[i].normalize("NFC");
    var glob = globSource(pattern);
    if (glob.error) return {error: glob.error};
    var regex;
    try {
      regex = new RegExp("^" + glob.source + "$", "iu");
    } catch (e) {
      return {error: "In " + pattern + ": a set of characters the page can't read (a range such as [z-a] backwards?)."};
    }
    tests.push({regex: regex, whole: pattern.indexOf("/") >= 0});
  }
  return {
    test: function (path) {
      if (tests.length === 0) return true;
      var name = path.normalize("NFC");
      var base = name.slice(name.lastIndexOf("/") + 1);
      return tests.some(function (test) { return test.regex.test(test.whole ? name : base); });
    },
  };
}
