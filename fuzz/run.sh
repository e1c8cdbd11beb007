#!/usr/bin/env bash
# Builds the fuzz target (fuzz preset, clang) and fuzzes for a given time,
# starting from the seed corpus. Any crash, sanitizer report, leak, hanging
# input or difference from the reference reading (reference/reference.cpp)
# fails the run: the input is kept in build/fuzz/artifacts/ and printed here
# as a hex dump, after the log that names the first differing offset. The
# limit on one input (-timeout) is far above what any input needs, so that a
# busy machine's stall is not taken for a hang, and still ends a real one.
#
# Usage: fuzz/run.sh [seconds] [more libFuzzer options]   (default: 120 s)
#
# The corpus grows in build/fuzz/corpus/ and is kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build/fuzz
mkdir -p "$work/corpus" "$work/artifacts"
for seed in fuzz/corpus/*; do
  [ -e "$work/corpus/${seed##*/}" ] || cp "$seed" "$work/corpus/"
done
rm -f "$work/artifacts/"*
log="$work/fuzz.log"

# The target's scratch files, on tmpfs where there is one; gone after the
# run even when the target was killed (as -fork's workers are).
scratch=$(mktemp -d /dev/shm/rivo-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== fuzzing for $seconds s from $(ls "$work/corpus" | wc -l) inputs (log: $log)"
status=0
TMPDIR="$scratch" "$work/fuzz/fuzz_script" -dict="$work/vorn.dict" -max_total_time="$seconds" -timeout=30 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" >"$log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
if ((status != 0)) || grep -q -E 'Sanitizer|runtime error' "$log"; then
  echo "== the fuzz target failed (status $status):"
  tail -n 60 "$log"
  for input in "$work/artifacts/"*; do
    [ -f "$input" ] || continue
    echo "== failing input $input ($(stat -c %s "$input") bytes):"
    xxd "$input" | head -n 512
  done
  exit 1
fi
echo "== fuzzing passed"
