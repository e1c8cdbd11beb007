#!/usr/bin/env bash
# The Linux build and another (the Windows build, or the browser page through
# web/run-headless), run with -d and -e on the same inputs,
# write byte-identical files, and print the same standard output but for the
# Windows console's CR LF line ends.
#
#   same_output.sh LINUX_TOOL OTHER_TOOL MAKE_SCRIPT EXAMPLE
#
# The inputs: EXAMPLE, also under a name beyond ASCII (which the outputs'
# first lines hold as UTF-8 on every build), and a generated script of 2 MiB
# with every kind of token, names missing from its table among them.
set -euo pipefail
linux=$1
windows=$2
make_script=$3
example=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/inputs" "$work/linux" "$work/windows"
cp "$example" "$work/inputs/example.b"
cp "$example" "$work/inputs/日本 café.b"
"$make_script" "$work/inputs/generated.b" 2 3000 7

run() {  # BUILD TOOL: every input with -d and -e, standard output kept beside
  local build=$1 tool=$2 input name option
  cp "$work"/inputs/*.b "$work/$build/"
  for input in "$work"/inputs/*.b; do
    name=$(basename "$input")
    for option in -d -e; do
      (cd "$work/$build" && "$tool" "$option" "$name" </dev/null) >"$work/$build.$name$option.stdout"
      # Only the console's CR LF differs: turn it back into LF.
      sed 's/\r$//' "$work/$build.$name$option.stdout" >"$work/$build/$name$option.stdout"
    done
  done
}
run linux "$linux"
run windows "$windows"

if ! diff -r "$work/linux" "$work/windows" >"$work/diff"; then
  echo "the builds differ:"
  head -c 4000 "$work/diff"
  exit 1
fi
ls -l "$work/linux"
echo "every file the same"
