#!/usr/bin/env bash
# Checks what a user gets: installs a release build into a staging DESTDIR,
# converts a file with the installed program, checks that the man page
# renders without warnings, and builds and inspects the Debian package; given
# a Windows build too, packs its zip and checks what is in it.
#   bash tests/install_test.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#   (default: build/release, and no Windows build)
set -euo pipefail
build=$(realpath "${1:-build/release}")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR=$stage/root cmake --install "$build" --prefix /usr/local >/dev/null
for file in usr/local/bin/ramhex usr/local/share/man/man1/ramhex.1; do
  [ -f "$stage/root/$file" ] || fail "$file was not installed"
done

mkdir "$stage/work"
printf 'AB\n\377' >"$stage/work/in.bin"
(cd "$stage/work" && "$stage/root/usr/local/bin/ramhex" in.bin) || fail "the installed program failed"
cmp <(printf '41\n42\n0a\nff\n') "$stage/work/ram08.hex" || fail "the installed program wrote a wrong image"

warnings=$(groff -man -ww -z "$stage/root/usr/local/share/man/man1/ramhex.1" 2>&1)
[ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/ramhex_*.deb)
contents=$(dpkg-deb -c "$deb")
echo "$contents"
for file in ./usr/bin/ramhex ./usr/share/man/man1/ramhex.1 ./usr/share/doc/ramhex/copyright; do
  grep -q " $file\$" <<<"$contents" || fail "$(basename "$deb") lacks $file"
done
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "the package version $version is not the project's"
if [ $# -ge 2 ]; then
  windows=$(realpath "$2")
  (cd "$windows" && cpack -G ZIP >/dev/null)
  zip=$(ls "$windows"/ramhex-*-win64.zip)
  listing=$(cmake -E tar tf "$zip")
  echo "$listing"
  for file in ramhex.exe README.md LICENSE; do
    grep -q "/$file\$" <<<"$listing" || fail "$(basename "$zip") lacks $file"
  done
fi
echo "install test: passed"
