#!/usr/bin/env bash
# The shipped packages: the .deb unpacks to a tool that runs, and the .zip
# holds the Windows program and the README.
#
#   check_packages.sh LINUX_BUILD_DIR MINGW_BUILD_DIR EXAMPLE
set -euo pipefail
linux_build=$1
mingw_build=$2
example=$3

deb=$(realpath "$linux_build"/rivoreriruru_*.deb)
zip=$(realpath "$mingw_build"/rivoreriruru-*-win32.zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
dpkg-deb --contents "$deb" | awk '{print $NF}'
dpkg-deb --extract "$deb" "$work/root"
cp "$example" "$work/example.b"
(cd "$work" && root/usr/bin/rivoreriruru -e example.b >/dev/null)
printf '// example.bt\r\n' | cmp -n 15 - "$work/example.bt"
echo "the packaged tool wrote example.bt"

echo "== $zip"
(cd "$work" && mkdir zip && cd zip && cmake -E tar xf "$zip")
ls -l "$work/zip"
cmp "$work/zip/rivoreriruru.exe" "$mingw_build/rivoreriruru.exe"
cmp "$work/zip/README.md" "$(dirname "$0")/../README.md"
echo "the zip holds rivoreriruru.exe and README.md"
