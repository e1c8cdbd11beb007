#!/usr/bin/env bash
# The package's TypeScript declarations (index.d.ts), as installed: an
# example that uses every export checks with `tsc --noEmit`, and each line
# of a misuse is reported (a declaration of `any` would let them all pass).
#   types.sh TSC PREFIX
set -euo pipefail
tsc=$(realpath "$1")
prefix=$2
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d "$prefix/types-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/example.ts" "$here/misuse.ts" "$work/"
cat >"$work/tsconfig.json" <<'JSON'
{
  "compilerOptions": {
    "target": "es2022",
    "module": "nodenext",
    "moduleResolution": "nodenext",
    "strict": true,
    "noEmit": true,
    "types": [],
    "lib": ["es2022", "dom"]
  },
  "files": ["example.ts"]
}
JSON
(cd "$work" && "$tsc" -p tsconfig.json)
echo "example.ts: checks"

# Each misuse line must give an error of its own.
status=0
sed 's/"example.ts"/"misuse.ts"/' "$work/tsconfig.json" >"$work/misuse.json"
(cd "$work" && "$tsc" -p misuse.json) >"$work/errors" || status=$?
if [ "$status" -eq 0 ]; then
  echo "misuse.ts: checks, though every line of it misuses the library"
  exit 1
fi
failed=0
for line in $(grep -n '//' "$here/misuse.ts" | grep -v '^[0-9]*://' | cut -d: -f1); do
  grep -q "^misuse.ts($line," "$work/errors" || { echo "misuse.ts line $line: not reported"; failed=1; }
done
if [ "$failed" -eq 0 ]; then echo "misuse.ts: every misuse reported"; else cat "$work/errors"; fi
exit "$failed"
