// The page's modules import down only (node, no page): an item's module is
// at the bottom, and following an item from where it is shown never climbs
// back up into the run, its files or its keeping. A table of each folder's
// modules and the folders they may not import from.
const {test, expect} = require("@playwright/test");
const fs = require("fs");
const path = require("path");

const src = path.join(__dirname, "..", "src");

const RULES = [
  {folder: "item", not: ["run", "files", "keep", "list", "view", "names", "search"]},
  {folder: "view", not: ["run", "files", "keep"]},
  {folder: "list", not: ["run", "files", "keep", "view", "names", "search"]},
  {folder: "names", not: ["run", "files", "keep"]},
  {folder: "search", not: ["run", "files", "keep"]},
  {folder: "output", not: ["run", "files", "keep", "item", "list", "view", "names", "search"]},
];

// The folders a module imports from, by its import lines.
function importedFolders(file) {
  const text = fs.readFileSync(file, "utf8");
  const folders = new Set();
  for (const [, from] of text.matchAll(/^import\s[^;]*?from\s+"([^"]+)";/gms)) {
    if (!from.startsWith(".")) continue;
    const target = path.relative(src, path.resolve(path.dirname(file), from));
    folders.add(target.includes(path.sep) ? target.split(path.sep)[0] : ".");
  }
  return folders;
}

for (const rule of RULES) {
  test("the modules of " + rule.folder + "/ import nothing of " + rule.not.join(", "), () => {
    const files = fs.readdirSync(path.join(src, rule.folder)).filter((name) => name.endsWith(".js"));
    expect(files.length).toBeGreaterThan(0);
    for (const name of files) {
      const wrong = [...importedFolders(path.join(src, rule.folder, name))].filter((folder) => rule.not.includes(folder));
      expect({module: rule.folder + "/" + name, imports: wrong}).toEqual({module: rule.folder + "/" + name, imports: []});
    }
  });
}

test("the import lines are read: a module of view/ is seen to import item/", () => {
  expect([...importedFolders(path.join(src, "view", "shown.js"))]).toEqual(expect.arrayContaining(["item", "view", "."]));
});
