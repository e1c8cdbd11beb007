#!/usr/bin/env bash
# The batch file that the Windows README.txt gives for a folder of scripts,
# run as it stands by Wine's cmd over a small folder: good scripts in it and
# below it (one under a name with a space and letters beyond ASCII) and a
# damaged one. Every good script is decompiled beside itself (the name
# reaches the program as typed), no run is taken for stopped, and the
# damaged script alone is named as failed.
#
#   cmd_loop_test.sh WINE_SH PREFIX EXE README_TEMPLATE EXAMPLE
set -euo pipefail
wine_sh=$1
prefix=$2
exe=$3
readme=$4
example=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=$work/scripts
mkdir -p "$folder/sub/deeper"
cp "$example" "$folder/level1.b"
cp "$example" "$folder/sub/level2.b"
cp "$example" "$folder/sub/deeper/łódź 3.b"
printf 'no value table here' >"$folder/sub/broken.b"
ln -s "$exe" "$folder/rivoreriruru.exe"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The batch file as README.txt shows it: from "@echo off" to the blank line
# after it, without the indentation, with CR LF line ends.
sed -n '/^  @echo off$/,/^$/p' "$readme" | sed '/^$/d; s/^  //; s/$/\r/' >"$folder/check.cmd"
[ -s "$folder/check.cmd" ] || { echo "no batch file found in $readme"; exit 1; }
echo "== check.cmd"
tr -d '\r' <"$folder/check.cmd"

# The batch file's own exit code is that of its last command, which says
# nothing about the runs.
(cd "$folder" && bash "$wine_sh" "$prefix" run cmd /c check.cmd </dev/null || true) | tr -d '\r' >"$work/printed"
echo "== what it printed"
cat "$work/printed"

windows_folder="Z:${folder//\//\\}"
for script in level1 'sub\level2' 'sub\deeper\łódź 3'; do
  header="#include <$windows_folder\\$script.bt>"
  first=$(head -1 "$folder/${script//\\//}.bs" 2>/dev/null | tr -d '\r' || true)
  [ "$first" == "$header" ] || fail "$script.bs begins with \"$first\", not \"$header\""
done
[ -e "$folder/sub/broken.bs" ] && fail "the damaged script got a source file"
grep -q 'stopped' "$work/printed" && fail "a run that ended by itself was taken for stopped"

expected="$windows_folder\\sub\\broken.b: failed"
[ "$(cat "$work/printed")" == "$expected" ] || fail "it printed other than: $expected"
((failures)) && exit 1
echo "the batch file names the damaged script, and only it"
