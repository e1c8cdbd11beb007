#!/usr/bin/env bash
# Installs the package's tarball, as the build made it, into an empty folder
# with no network: in a network namespace of its own where this may make one
# (as root), and with npm told to stay offline either way.
#   npm/tests/install.sh PACKAGE_DIR PREFIX
# PACKAGE_DIR holds rivoreriruru-VERSION.tgz (build/wasm/npm); PREFIX is made
# anew, and npx --prefix PREFIX rivoreriruru runs the command from it.
set -euo pipefail
package_dir=$1
prefix=$2
tarballs=("$package_dir"/rivoreriruru-*.tgz)
if [ ${#tarballs[@]} -ne 1 ] || [ ! -f "${tarballs[0]}" ]; then
  echo "no single rivoreriruru-*.tgz in $package_dir: build it with" \
       "(cd npm && npm ci --ignore-scripts) && cmake --workflow --preset wasm" >&2
  exit 1
fi
# The tarball holds the command's .wasm, and its manifest no script that
# npm would run at install.
tar -tzf "${tarballs[0]}" | grep -qx 'package/rivoreriruru-node.wasm' || {
  echo "the tarball holds no rivoreriruru-node.wasm" >&2
  exit 1
}
tar -xzOf "${tarballs[0]}" package/package.json | node -e '
  const manifest = JSON.parse(require("fs").readFileSync(0, "utf8"));
  const run = Object.keys(manifest.scripts || {}).filter((name) => /install|prepare/.test(name));
  if (run.length > 0) { console.error("the package runs " + run.join(", ") + " at install"); process.exit(1); }'
rm -rf "$prefix"
mkdir -p "$prefix"
install=(npm install --offline --no-audit --no-fund --prefix "$prefix" "${tarballs[0]}")
if unshare --net true 2>/dev/null; then
  echo "installing ${tarballs[0]} with no network (a network namespace of its own)"
  unshare --net "${install[@]}"
else
  echo "installing ${tarballs[0]} offline (no network namespace can be made here)"
  "${install[@]}"
fi
test -x "$prefix/node_modules/.bin/rivoreriruru"
# Nothing but the package itself: it has no dependencies to fetch.
installed=$(cd "$prefix/node_modules" && ls -A | grep -v '^\.package-lock\.json$' | grep -v '^\.bin$')
if [ "$installed" != "rivoreriruru" ]; then
  echo "installed more than the package: $installed" >&2
  exit 1
fi
