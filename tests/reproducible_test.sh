#!/usr/bin/env bash
# Builds what we ship from two clones of the last commit, in two different
# directories, one after the other, and from a git archive export of it,
# which has no .git, and checks that the .deb and the static tarball (x86-64
# and arm64), the .exe and the zip come out byte for byte the same. Prints
# their checksums.
#   bash tests/reproducible_test.sh
# Uncommitted changes are not in the clones: commit first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The Windows and arm64 artifacts do not depend on the tests, so they are
# built without them here (no wine needed, no test run under qemu).
build() {
  if [ "${2:-}" = export ]; then
    mkdir -p "$1"
    git -C "$top" archive --format=tar HEAD | tar -x -C "$1"
  else
    git clone -q "$top" "$1"
  fi
  (
    cd "$1"
    cmake --workflow --preset package
    cmake --preset windows -DBUILD_TESTING=OFF
    cmake --build --preset windows
    cpack --preset windows
    cmake --preset arm64 -DBUILD_TESTING=OFF
    cmake --build --preset arm64
    cpack --preset arm64
  ) >"$1.log" 2>&1 || { cat "$1.log" >&2; exit 1; }
}
build "$scratch/first"
build "$scratch/the/second/clone"
build "$scratch/export" export

status=0
for artifact in build/release/ramhex_*_amd64.deb build/release/ramhex-*-x86_64-linux.tar.gz \
                build/arm64/ramhex_*_arm64.deb build/arm64/ramhex-*-aarch64-linux.tar.gz \
                build/windows/ramhex.exe build/windows/ramhex-*-win64.zip; do
  first=$(cd "$scratch/first" && echo $artifact)
  (cd "$scratch" && sha256sum "first/$first" "the/second/clone/$first" "export/$first")
  for other in the/second/clone export; do
    cmp -s "$scratch/first/$first" "$scratch/$other/$first" ||
      { echo "reproducible test: $first differs in $other" >&2; status=1; }
  done
done
[ $status = 0 ] && echo "reproducible test: passed"
exit $status
