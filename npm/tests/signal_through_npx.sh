#!/usr/bin/env bash
# Ctrl+C through npx: the terminal sends SIGINT to its whole foreground
# process group, npm and the tool alike (npm alone does not pass a signal on
# to the tool: it runs it through a shell). Sent so once the temporary file
# holds bytes, the run removes it, leaves an old output as it was, and npx
# ends by the signal. SIGTERM to the group likewise.
#   signal_through_npx.sh NPX_TOOL MAKE_SCRIPT
set -euo pipefail
tool=$(realpath "$1")
make_script=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_script" "$work/big.b" 32 20000 7 structured >/dev/null

failed=0
for signal in INT TERM; do
  for old in with without; do
    dir="$work/$signal-$old"
    mkdir "$dir"
    cp "$work/big.b" "$dir/"
    if [ "$old" = with ]; then printf 'an older source file\r\n' >"$dir/big.bs"; fi
    before=$(cd "$dir" && ls -l --time-style=+ && sha256sum ./*)
    # A process group of its own, as a terminal gives a command it runs.
    (cd "$dir" && exec setsid "$tool" -d big.b </dev/null >"$work/stdout") &
    pid=$!
    for _ in $(seq 6000); do
      compgen -G "$dir/big.bs.*.tmp" >/dev/null && [ -s "$(compgen -G "$dir/big.bs.*.tmp" | head -1)" ] && break
      sleep 0.01
    done
    if ! compgen -G "$dir/big.bs.*.tmp" >/dev/null; then
      echo "$signal, $old an old output: no temporary file appeared"
      failed=1
    fi
    kill "-$signal" -- "-$pid"
    status=0
    wait "$pid" || status=$?
    want=$((128 + $(kill -l "$signal")))
    after=$(cd "$dir" && ls -l --time-style=+ && sha256sum ./*)
    if [ "$status" -ne "$want" ]; then echo "$signal, $old an old output: status $status, not $want"; failed=1; fi
    if [ "$before" != "$after" ]; then
      echo "$signal, $old an old output: the folder changed:"
      diff <(echo "$before") <(echo "$after") || true
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "stopped through npx: temporary file removed, old output kept, ended by the signal"
exit "$failed"
