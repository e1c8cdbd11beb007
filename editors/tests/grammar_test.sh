#!/usr/bin/env bash
# The grammar on files the tool wrote: make_sample.cpp's script decompiled
# and its table extracted by the Linux build, annotated with what each part
# must be (annotate.mjs, expected.txt: every keyword of the token table,
# each value form, texts holding the closing characters, a name after
# " | "), and checked by vscode-tmgrammar-test.
#   grammar_test.sh TOOL MAKE_SAMPLE KEYWORDS_TXT GRAMMAR TMGRAMMAR_TEST
set -euo pipefail
tool=$1
make_sample=$2
keywords=$3
grammar=$4
tmgrammar_test=$5
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_sample" "$work/sample.b"
(cd "$work" && "$tool" -d sample.b >/dev/null && "$tool" -e sample.b >/dev/null)
node "$here/annotate.mjs" "$keywords" "$here/expected.txt" "$work/sample.bs" "$work/sample.bt" "$work"
"$tmgrammar_test" --compact --grammar "$grammar" "$work/sample.bs.test" "$work/sample.bt.test"
