#!/usr/bin/env bash
# Standard output closed early (`| head -c 1`) ends nothing: the run goes
# on quietly, writes its file whole and exits with status 0, as the Linux
# build does (it ignores SIGPIPE); node says nothing on standard error.
#   epipe.sh TOOL LINUX_TOOL MAKE_SCRIPT EXAMPLE
set -euo pipefail
tool=$(realpath "$1")
linux=$(realpath "$2")
make_script=$3
example=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/npm" "$work/linux"
cp "$example" "$work/npm/example.b"
"$make_script" "$work/npm/generated.b" 2 3000 7 >/dev/null
cp "$work"/npm/*.b "$work/linux/"

failed=0
for name in example.b generated.b; do
  for option in -d -e; do
    status=0
    (cd "$work/npm" && "$tool" "$option" "$name" </dev/null 2>"$work/stderr" | head -c 1 >"$work/first"; exit "${PIPESTATUS[0]}") ||
      status=$?
    (cd "$work/linux" && "$linux" "$option" "$name" </dev/null >/dev/null)
    what="$option $name"
    if [ "$status" -ne 0 ]; then echo "$what: status $status"; failed=1; fi
    if [ -s "$work/stderr" ]; then echo "$what: printed on standard error:"; cat "$work/stderr"; failed=1; fi
    if [ "$(cat "$work/first")" != "_" ]; then echo "$what: the first byte is not the banner's"; failed=1; fi
  done
done
if ! diff -r "$work/linux" "$work/npm"; then
  echo "the files differ from the Linux build's"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "standard output closed early: status 0, nothing on standard error, the same files"
exit "$failed"
