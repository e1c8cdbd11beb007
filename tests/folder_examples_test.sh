#!/usr/bin/env bash
# The commands that README.md and the manual page's EXAMPLES give for
# decompiling a folder of scripts on all cores, each run as printed on a
# small folder: two whole scripts (one in a subfolder, one with a space in
# its name), one without a value table, one empty, and a whole one whose
# runs are killed after printing a little, as by a signal or a timeout (a
# stand-in for the tool does that). Each command must write both files of
# the two, name exactly the other three, and end with xargs's status for a
# failed command (123).
# Usage: folder_examples_test.sh TOOL README MANPAGE
set -euo pipefail
tool=$1 readme=$2 manpage=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/rivoreriruru" <<STANDIN
#!/bin/sh
case "\$2" in
  *killed.b) printf '__     __\\n'; kill -KILL \$\$ ;;
esac
exec '$(realpath "$tool")' "\$@"
STANDIN
chmod +x "$work/bin/rivoreriruru"
export PATH="$work/bin:$PATH"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The code block that holds "xargs": a fenced block of the README, an
# .EX/.EE block of the manual page with its escapes undone.
readme_command() {
  awk '/^```/ { if (inside) { if (block ~ /xargs/) { printf "%s", block; exit } inside = 0; block = "" } else inside = 1; next }
       inside { block = block $0 "\n" }' "$readme"
}
manpage_command() {
  awk '/^\.EX/ { inside = 1; block = ""; next }
       /^\.EE/ { if (block ~ /xargs/) { printf "%s", block; exit } inside = 0; next }
       inside { block = block $0 "\n" }' "$manpage" |
    sed -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\&//g'
}

script() {  # a newline token, then one value-table entry
  printf '\001+\001\002\003\004%s\000' "$1"
}

for source in readme manpage; do
  command=$(${source}_command)
  [ -n "$command" ] || fail "$source: no command with xargs"
  folder="$work/$source"
  mkdir -p "$folder/scripts/sub"
  script Main >"$folder/scripts/sub/a.b"
  script Other >"$folder/scripts/with space.b"
  printf '\005\005\005\005\005\005' >"$folder/scripts/no-table.b"
  : >"$folder/scripts/empty.b"
  script Killed >"$folder/scripts/killed.b"
  status=0
  (cd "$folder" && sh -c "$command") 2>"$folder/errors" || status=$?
  [ "$status" -eq 123 ] || fail "$source: status $status, not 123"
  # (the shell also reports the killed run: "Killed")
  grep ": failed$" "$folder/errors" | sort >"$folder/named" || true
  printf '%s\n' "scripts/empty.b: failed" "scripts/killed.b: failed" "scripts/no-table.b: failed" >"$folder/expected"
  diff -u "$folder/expected" "$folder/named" || fail "$source: named other scripts than the damaged and killed ones"
  for whole in "scripts/sub/a.b" "scripts/with space.b"; do
    [ -s "$folder/${whole}s" ] && [ -s "$folder/${whole}t" ] || fail "$source: $whole not decompiled"
  done
  echo "$source: the damaged and killed scripts named, the whole ones decompiled"
done
