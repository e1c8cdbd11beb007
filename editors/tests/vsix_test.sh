#!/usr/bin/env bash
# The .vsix that vsce made: it holds the grammar the build wrote, and its
# manifest gives it for the language of .bs and .bt files.
#   vsix_test.sh VSIX GRAMMAR
set -euo pipefail
vsix=$1
grammar=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$vsix" -d "$work"
cmp "$grammar" "$work/extension/syntaxes/vorn.tmLanguage.json"
node - "$work/extension/package.json" "$work/extension.vsixmanifest" <<'JS'
const {readFileSync} = require("node:fs");
const [manifestFile, vsixManifestFile] = process.argv.slice(2);
const manifest = JSON.parse(readFileSync(manifestFile, "utf8"));
const fail = (why) => { console.error(why); process.exit(1); };
const [language] = manifest.contributes.languages;
const [grammar] = manifest.contributes.grammars;
for (const extension of [".bs", ".bt"]) {
  if (!language.extensions.includes(extension)) fail("the language does not take " + extension);
}
if (grammar.language !== language.id || grammar.scopeName !== "source.vorn") fail("the grammar is not the language's");
if (grammar.path !== "./syntaxes/vorn.tmLanguage.json") fail("the grammar's path is " + grammar.path);
if (!readFileSync(vsixManifestFile, "utf8").includes("Programming Languages")) fail("the .vsix's manifest lacks its category");
console.log("the .vsix gives source.vorn for .bs and .bt, with the build's grammar");
JS
