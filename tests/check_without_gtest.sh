#!/usr/bin/env bash
# A machine without GoogleTest still builds and runs the tool: configuring
# with the default preset says that the tests are left out, the build makes
# the tool, and the tool decompiles the example. With
# RIVO_REQUIRE_TESTS=ON (as CI configures) the same machine fails to
# configure. GoogleTest is hidden from CMake, not uninstalled.
#
#   check_without_gtest.sh EXAMPLE
set -euo pipefail
example=$(realpath "$1")
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON

echo "== configure and build without GoogleTest"
cmake --preset default -B "$work/build" "$no_gtest" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAILED: configuring without GoogleTest"; exit 1; }
grep -F "the tests are left out" "$work/configure.log" ||
  { cat "$work/configure.log"; echo "FAILED: configure doesn't say that the tests are left out"; exit 1; }
cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1 ||
  { tail -20 "$work/build.log"; echo "FAILED: building without GoogleTest"; exit 1; }
[ ! -e "$work/build/tests" ] || { echo "FAILED: the tests were configured all the same"; exit 1; }

cp "$example" "$work/hello.b"
(cd "$work" && build/rivoreriruru -d hello.b >/dev/null && build/rivoreriruru -e hello.b >/dev/null)
head -c 30 "$work/hello.bs" | grep -q '^#include <hello.bt>' || { echo "FAILED: no hello.bs"; exit 1; }
head -c 30 "$work/hello.bt" | grep -q '^// hello.bt' || { echo "FAILED: no hello.bt"; exit 1; }
echo "the tool built without GoogleTest wrote hello.bs and hello.bt"

echo "== RIVO_REQUIRE_TESTS=ON without GoogleTest"
if cmake --preset default -B "$work/required" "$no_gtest" -DRIVO_REQUIRE_TESTS=ON >"$work/required.log" 2>&1; then
  cat "$work/required.log"
  echo "FAILED: configure passed although the required tests can't be built"
  exit 1
fi
grep -F "RIVO_REQUIRE_TESTS" "$work/required.log"
echo "configure failed, as it must"
