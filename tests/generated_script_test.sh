#!/usr/bin/env bash
# Generated 1 MiB scripts, one of each layout (token soup, structured),
# decompiled and extracted: the outputs and the standard output (banner,
# every percentage, bell) must stay byte for byte what they were when these
# digests were taken, so that speed work can't change a byte unnoticed. The
# scripts' own digests keep the benchmark's workloads the same.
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
"$make_script" s1.b 1 20000 7 structured
"$tool" -d s1.b > s1.stdout.txt
"$tool" -e s1.b > /dev/null
sha256sum -c --strict <<'SUMS'
f5e189fd2b332c51a4cb0d76077bd41f205b081d2e660b541b0bedcf78b7fdc6  w1.b
5feda5abb86b9b7289c0c74a3480a48c35eb3352808c07a3a2ebc4d4df2be04c  w1.bs
60cc587e90bced513f842a5f212fa555a699f45757a5bd017bf570388c098db1  w1.bt
253b1fc3f523ea89c8655edaf160299b5a2da962666856d48e03b90d17b82954  stdout.txt
66b9de019f3871f160f10d0c40049aa82ff61bb16d95883b7133e315c23a733b  s1.b
79dd7d88e7fc017e2498fdb17e46b3a622490de4f1b7b2621e9a2eb8acf344fb  s1.bs
ff466d925b8df3dfa7f5d691a3d026826b9ceb8e69029bb583f6fa388af4e4e2  s1.bt
d28f4ad68d02d3f1eacc315d3b5039d56011c3d7f3cedc1e7f78368bc1372b2a  s1.stdout.txt
SUMS
