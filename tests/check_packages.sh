#!/usr/bin/env bash
# The shipped packages, as Debian and a Windows user expect them:
# - the .deb passes lintian with no error and no warning, and unpacks to a
#   stripped tool that runs (the build tree keeps the unstripped one), its
#   manual page, copyright and changelog;
# - `cmake --install` puts the tool and its manual page in place;
# - the manual page renders without a warning and shows every message of the
#   tool, word for word as the tool prints it, each with its cause;
# - the .zip holds exactly the build's exe and, with CR LF line ends, the
#   README, the license and the manual page as text.
#
#   check_packages.sh LINUX_BUILD_DIR MINGW_BUILD_DIR EXAMPLE
# Needs lintian, groff, mandoc and man (man-db).
set -euo pipefail
linux_build=$(realpath "$1")
mingw_build=$(realpath "$2")
example=$(realpath "$3")
source_dir=$(realpath "$(dirname "$0")/..")
page=$source_dir/man/rivoreriruru.1
tool=$linux_build/rivoreriruru

deb=$(realpath "$linux_build"/rivoreriruru_*.deb)
zip=$(realpath "$mingw_build"/rivoreriruru-*-win32.zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Every message the tool prints, made by running it: one input per message,
# named in.b; the messages are written one per line with the input's name
# shown as PATH and the tab after "-> ERROR:" as a space, as the manual
# page shows them. A sparse file of 4 GiB makes the read failure.
tool_messages() {
  local dir=$work/runs
  mkdir -p "$dir"/{open,read,bad_key,table,source}
  truncate -s 4G "$dir/read/in.b"
  printf 'no value table' >"$dir/bad_key/in.b"
  cp "$example" "$dir/table/in.b"
  mkdir "$dir/table/in.bt"  # an output name that can't be a file
  cp "$example" "$dir/source/in.b"
  mkdir "$dir/source/in.bs"
  # A line feed after each run: some messages end without one.
  (cd "$dir/open" && "$tool" -d in.b && echo)
  (cd "$dir/read" && "$tool" -d in.b && echo)
  (cd "$dir/bad_key" && "$tool" -e in.b && echo)
  (cd "$dir/table" && "$tool" -e in.b && echo)
  (cd "$dir/source" && "$tool" -d in.b && echo)
  rm -rf "$dir"
}
tool_messages | grep -ao -e '-> ERROR:.*' | sed 's/\t/ /; s/in\.b/PATH/' | sort -u >"$work/messages"

# Any "-> ERROR:" text in the tool's code (up to the path a message names)
# that none of these messages starts with is a message this check doesn't
# make yet.
grep -rhoP '"-> ERROR:\\t\K[^"]*' "$source_dir"/{app,image,writers,platform} | sed 's/%s.*//' | sort -u |
  while IFS= read -r start; do
    grep -qF -- "-> ERROR: ${start//\\n/}" "$work/messages" ||
      echo "a message of the tool is not covered here: -> ERROR:\\t$start"
  done | tee "$work/uncovered"
[ -s "$work/uncovered" ] && fail "messages in the code that this check doesn't make"
echo "the tool's messages:"
sed 's/^/  /' "$work/messages"

# TEXT (a rendered manual page) shows every message, each as a heading
# followed by an indented paragraph: its cause.
check_messages_in() {
  local text=$1 what=$2 message found
  while IFS= read -r message; do
    found=$(grep -nF -- "$message" "$text" | head -1 | cut -d: -f1 || true)
    if [ -z "$found" ]; then
      fail "$what lacks the message: $message"
    elif ! sed -n "$((found + 1))p" "$text" | grep -qE '^\s{8,}\S'; then
      fail "$what gives no cause under: $message"
    fi
  done <"$work/messages"
}

echo "== manual page $page"
groff -ww -z -man "$page" 2>"$work/groff.err" || true
[ -s "$work/groff.err" ] && fail "groff warns: $(cat "$work/groff.err")"
mandoc -T lint "$page" >"$work/mandoc.out" 2>&1 || true
[ -s "$work/mandoc.out" ] && fail "mandoc warns: $(cat "$work/mandoc.out")"
echo "groff -ww and mandoc -T lint: no warnings"

echo "== $deb"
lintian_status=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.out" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.out" || true
if ((lintian_status)); then
  fail "lintian reports an error or a warning (status $lintian_status)"
else
  echo "lintian: no error, no warning"
fi
dpkg-deb --field "$deb" Package Version Architecture Maintainer Depends
dpkg-deb --contents "$deb" | awk '{print $1, $2, $NF}'
dpkg-deb --extract "$deb" "$work/root"
for member in usr/bin/rivoreriruru usr/share/man/man1/rivoreriruru.1.gz \
              usr/share/doc/rivoreriruru/copyright usr/share/doc/rivoreriruru/changelog.gz; do
  [ -f "$work/root/$member" ] || fail "the .deb lacks $member"
done
file -b "$work/root/usr/bin/rivoreriruru" | grep -q ', stripped' || fail "the packaged tool is not stripped"
file -b "$tool" | grep -q 'not stripped' || fail "the build's tool $tool was stripped"
zcat "$work/root/usr/share/man/man1/rivoreriruru.1.gz" | cmp - "$page" || fail "the packaged manual page differs from $page"
cp "$example" "$work/example.b"
(cd "$work" && root/usr/bin/rivoreriruru -e example.b >/dev/null)
printf '// example.bt\r\n' | cmp -n 15 - "$work/example.bt" || fail "the packaged tool didn't write example.bt"
echo "the packaged tool wrote example.bt"

echo "== man -l on the packaged manual page"
LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$work/root/usr/share/man/man1/rivoreriruru.1.gz" \
  >"$work/man.txt" 2>"$work/man.err" || fail "man -l failed"
[ -s "$work/man.err" ] && fail "man -l warns: $(cat "$work/man.err")"
check_messages_in "$work/man.txt" "the manual page"
sed -n '/^DIAGNOSTICS/,/^FILES/p' "$work/man.txt"

echo "== cmake --install"
cmake --install "$linux_build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/rivoreriruru" ] || fail "cmake --install put no bin/rivoreriruru"
MANWIDTH=100 man -M "$work/prefix/share/man" 1 rivoreriruru 2>&1 | grep -q '^NAME' ||
  fail "man finds no rivoreriruru(1) under the installed share/man"
echo "installed: $(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"

echo "== $zip"
cmake -E tar tf "$zip" | sort >"$work/zip.list"
printf '%s\n' LICENSE.txt README.txt rivoreriruru.exe rivoreriruru.txt | cmp - "$work/zip.list" ||
  fail "the zip holds: $(tr '\n' ' ' <"$work/zip.list")"
(mkdir "$work/zip" && cd "$work/zip" && cmake -E tar xf "$zip")
ls -l "$work/zip"
cmp "$work/zip/rivoreriruru.exe" "$mingw_build/rivoreriruru.exe" || fail "the zip's exe is not the build's"
# Notepad's text: every line ends in CR LF, the last one too.
for text in README.txt LICENSE.txt rivoreriruru.txt; do
  if LC_ALL=C grep -qav $'\r$' "$work/zip/$text" ||
     [ "$(tail -c 2 "$work/zip/$text" | od -An -tx1 | tr -d ' \n')" != 0d0a ]; then
    fail "$text has a line without CR LF"
  fi
done
# README.txt: written for a Windows user, with every message and the license.
tr -d '\r' <"$work/zip/README.txt" >"$work/zip-readme.txt"
grep -q 'rivoreriruru.exe -d level1.b' "$work/zip-readme.txt" || fail "README.txt doesn't show how to run the exe"
grep -qi 'apt-get\|cmake\|wine' "$work/zip-readme.txt" && fail "README.txt speaks of building the tool"
check_messages_in "$work/zip-readme.txt" "README.txt"
grep -qF "$(head -1 "$source_dir/LICENSE")" "$work/zip-readme.txt" || fail "README.txt lacks the license"
LC_ALL=C grep -qa $'[^\t\r -~]' "$work/zip/README.txt" && fail "README.txt holds bytes other than plain ASCII text"
tr -d '\r' <"$work/zip/LICENSE.txt" | cmp - "$source_dir/LICENSE" || fail "LICENSE.txt is not LICENSE"
# The manual page as plain ASCII: no escape codes, no overstrikes.
LC_ALL=C grep -qa $'[^\t\r -~]' "$work/zip/rivoreriruru.txt" && fail "rivoreriruru.txt holds bytes other than plain ASCII text"
tr -d '\r' <"$work/zip/rivoreriruru.txt" >"$work/zip-page.txt"
check_messages_in "$work/zip-page.txt" "rivoreriruru.txt"
echo "the zip holds rivoreriruru.exe, README.txt, LICENSE.txt and rivoreriruru.txt"

if ((failures)); then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "all package checks passed"
