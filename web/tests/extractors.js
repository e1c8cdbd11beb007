// The four extractors a zip of the page's must satisfy: Info-ZIP's unzip,
// Python's zipfile, libarchive's bsdtar and 7-Zip (p7zip's 7z), each in a
// UTF-8 locale. For the tests and the benchmarks.
const {execFileSync} = require("child_process");
const fs = require("fs");
const path = require("path");

const TOOLS = ["unzip", "zipfile", "bsdtar", "7z"];
const ENV = {...process.env, LC_ALL: "C.UTF-8"};
const BIG = {env: ENV, maxBuffer: 1 << 30};

// Each entry's name, size and the system it was made on, its UTF-8 flag
// and Unix mode; with "read", every entry read to its end (which checks
// its CRC-32) as well.
const PYTHON = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if sys.argv[2] == "extract":
        z.extractall(sys.argv[3])
    out = []
    for i in z.infolist():
        if sys.argv[2] == "read":
            with z.open(i) as f:
                while f.read(1 << 24):
                    pass
        out.append({"name": i.filename, "size": i.file_size, "crc": i.CRC, "system": i.create_system,
                    "utf8": bool(i.flag_bits & 0x800), "mode": i.external_attr >> 16})
    print(json.dumps(out))
`;

function missing() {
  const which = (tool) => {
    try {
      execFileSync("sh", ["-c", "command -v " + tool], {stdio: "ignore"});
      return null;
    } catch (e) {
      return tool;
    }
  };
  return ["unzip", "python3", "bsdtar", "7z"].map(which).filter(Boolean);
}

// Extracts the zip with each tool into dir/<tool>; gives {tool: folder},
// and the entries as zipfile reads them.
function extractAll(zip, dir) {
  const into = {};
  for (const tool of TOOLS) fs.mkdirSync(into[tool] = path.join(dir, tool), {recursive: true});
  execFileSync("unzip", ["-q", zip, "-d", into.unzip], BIG);
  const entries = JSON.parse(execFileSync("python3", ["-c", PYTHON, zip, "extract", into.zipfile], BIG));
  execFileSync("bsdtar", ["-xf", zip, "-C", into.bsdtar], BIG);
  execFileSync("7z", ["x", "-y", "-bd", "-o" + into["7z"], zip], {...BIG, stdio: ["ignore", "ignore", "pipe"]});
  return {into, entries};
}

// Each tool's list of the zip's names, in the zip's order, after reading
// every entry whole (which checks each CRC-32), and the bytes it read in
// all: {tool: {names, bytes}}, and zipfile's entries (name, size, crc...).
// Nothing is written to disk.
function readAll(zip) {
  const lines = (text) => text.toString().split("\n").filter((line) => line !== "");
  const result = {};
  // unzip: -t reads every entry and checks it; -Z1 lists the names.
  const tested = execFileSync("unzip", ["-tq", zip], BIG).toString();
  if (!/^No errors detected/.test(tested)) throw new Error("unzip -t: " + tested);
  const sizes = execFileSync("unzip", ["-Zl", zip], BIG).toString();
  result.unzip = {names: lines(execFileSync("unzip", ["-Z1", zip], BIG)),
                  bytes: lines(sizes).slice(-1)[0].match(/(\d+) bytes uncompressed/).slice(1).map(Number)[0]};
  const python = JSON.parse(execFileSync("python3", ["-c", PYTHON, zip, "read"], BIG));
  result.zipfile = {names: python.map((entry) => entry.name), bytes: python.reduce((sum, entry) => sum + entry.size, 0),
                    entries: python};
  // bsdtar: every entry to standard output, counted as it passes.
  const counted = execFileSync("sh", ["-c", 'bsdtar -xOf "$1" | wc -c', "sh", zip], BIG).toString();
  result.bsdtar = {names: lines(execFileSync("bsdtar", ["-tf", zip], BIG)), bytes: Number(counted.trim())};
  // 7z: t reads and checks every entry; -slt lists each with its size.
  const checked = execFileSync("7z", ["t", "-bd", zip], BIG).toString();
  if (!/Everything is Ok/.test(checked)) throw new Error("7z t: " + checked);
  const listed = execFileSync("7z", ["l", "-slt", "-ba", zip], BIG).toString();
  const paths = [...listed.matchAll(/^Path = (.*)$/gm)].map((match) => match[1]);
  const bytes = [...listed.matchAll(/^Size = (\d+)$/gm)].reduce((sum, match) => sum + Number(match[1]), 0);
  result["7z"] = {names: paths, bytes: bytes};
  return result;
}

// What Windows' own extractor (or a case-blind, normalising file system)
// could not create of the zip's names, or what would not be seen as it is
// once made, one line each: a character Windows can't hold, one no one
// sees (a C1 control, a bidirectional control, an invisible one), a name of a device, one that ends in a dot or a space, one
// over 255 bytes, two names that are one once case and normalisation are
// folded, a file named as a folder.
function nameProblems(names) {
  const problems = [];
  const fold = (name) => name.normalize("NFC").toLowerCase();
  const files = new Map();
  const folders = new Map();
  for (const name of names) {
    if (/^\/|(^|\/)\.\.?(\/|$)/.test(name)) problems.push(name + ": not inside the zip's folder");
    const parts = name.split("/");
    parts.forEach((part, index) => {
      if (/[\x00-\x1f\x7f\\<>:"|?*]/.test(part)) problems.push(name + ": a character Windows can't hold");
      if (/[\x80-\x9f\xad\u061c\u200b\u200e\u200f\u2028-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/.test(part)) {
        problems.push(name + ": a character no one sees as it is, or one that turns the rest of the name around");
      }
      if (/[. ]$/.test(part)) problems.push(name + ": a name that ends in a dot or a space");
      if (/^(CON|PRN|AUX|NUL|COM[0-9\u00b9\u00b2\u00b3]|LPT[0-9\u00b9\u00b2\u00b3]|CONIN\$|CONOUT\$) *(\.|$)/i.test(part)) {
        problems.push(name + ": a device's name");
      }
      if (Buffer.byteLength(part) > 255) problems.push(name + ": a name over 255 bytes");
      if (index < parts.length - 1) folders.set(fold(parts.slice(0, index + 1).join("/")), name);
    });
    if (files.has(fold(name))) problems.push(name + ": the same as " + files.get(fold(name)));
    files.set(fold(name), name);
  }
  for (const [key, name] of files) if (folders.has(key)) problems.push(name + ": also a folder, of " + folders.get(key));
  return problems;
}

module.exports = {TOOLS, missing, extractAll, readAll, nameProblems};
