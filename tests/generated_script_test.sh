#!/usr/bin/env bash
# A generated 1 MiB script, decompiled and extracted: the outputs and the
# standard output (banner, every percentage, bell) must stay byte for byte
# what they were when this digest was taken, so that speed work can't change
# a byte unnoticed.
#
# Usage: generated_script_test.sh <rivoreriruru> <make_script>
set -euo pipefail
tool=$1
make_script=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$make_script" w1.b 1 20000 7
"$tool" -d w1.b > stdout.txt
"$tool" -e w1.b > /dev/null
sha256sum -c --strict <<'SUMS'
f5e189fd2b332c51a4cb0d76077bd41f205b081d2e660b541b0bedcf78b7fdc6  w1.b
5feda5abb86b9b7289c0c74a3480a48c35eb3352808c07a3a2ebc4d4df2be04c  w1.bs
60cc587e90bced513f842a5f212fa555a699f45757a5bd017bf570388c098db1  w1.bt
253b1fc3f523ea89c8655edaf160299b5a2da962666856d48e03b90d17b82954  stdout.txt
SUMS
