#!/usr/bin/env bash
# Runs windows_output_test.exe under Wine: in an empty folder, and, as root,
# in one on a tmpfs of 1 MiB, whose room is known and stays as it is while
# the test runs. Without root or tmpfs that part is skipped (exit 77) after
# the first has passed.
#
#   windows_space_test.sh WINE_SH PREFIX TEST_EXE
set -euo pipefail
wine_sh=$1
prefix=$2
exe=$3

work=$(mktemp -d)
cleanup() {
  mountpoint -q "$work/tmpfs" 2>/dev/null && umount "$work/tmpfs"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/disk" "$work/tmpfs"
(cd "$work/disk" && bash "$wine_sh" "$prefix" run "$exe")
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=1M tmpfs "$work/tmpfs" 2>/dev/null; then
  echo "skipped: the exact room needs root and a tmpfs mount"
  exit 77
fi
(cd "$work/tmpfs" && bash "$wine_sh" "$prefix" run "$exe" exact)
