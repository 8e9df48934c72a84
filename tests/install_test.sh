#!/usr/bin/env bash
# Checks what a user and a packager get from the two artifact workflows:
#   cmake --workflow --preset package   build/release/ramhex_VERSION_amd64.deb
#                                       build/release/ramhex-VERSION-x86_64-linux.tar.gz
#   cmake --workflow --preset windows   build/windows/ramhex-VERSION-win64.zip
# It installs the release build into a staging DESTDIR, converts a file with
# the installed program, reads the man page as plain text, checks the .deb's
# files, fields and dependencies and runs lintian on it; checks the
# tarball's members and that its program is static, and runs it in an empty
# chroot (as root); given --windows, it checks the zip's files too.
#   bash tests/install_test.sh [--windows]
set -euo pipefail
cd "$(dirname "$0")/.."
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt 2>/dev/null) ||
  fail "no release build: run cmake --workflow --preset package"
deb=build/release/ramhex_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb: run cmake --workflow --preset package"

DESTDIR=$stage/root cmake --install build/release --prefix /usr/local >/dev/null
for file in bin/ramhex share/man/man1/ramhex.1.gz share/doc/ramhex/copyright share/doc/ramhex/changelog.gz; do
  [ -f "$stage/root/usr/local/$file" ] || fail "$file was not installed"
done

mkdir "$stage/work"
printf 'AB\n\377' >"$stage/work/in.bin"
(cd "$stage/work" && "$stage/root/usr/local/bin/ramhex" in.bin) || fail "the installed program failed"
cmp <(printf '41\n42\n0a\nff\n') "$stage/work/ram08.hex" || fail "the installed program wrote a wrong image"

page="$stage/root/usr/local/share/man/man1/ramhex.1.gz"
warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
# As a terminal without bold or italics shows it.
plain=$(zcat "$page" | groff -man -Tascii -P-cbou 2>/dev/null)
grep -q '^ *Error: Can not open file FILE$' <<<"$plain" || fail "the man page's messages do not read right as plain text"

contents=$(dpkg-deb -c "$deb")
echo "$contents"
for file in ./usr/bin/ramhex ./usr/share/man/man1/ramhex.1.gz ./usr/share/doc/ramhex/copyright \
            ./usr/share/doc/ramhex/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || fail "$(basename "$deb") lacks $file"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package version is not the project's, $version"
# Without dpkg-shlibdeps, CPack leaves Depends out and says nothing.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6 (>= ' <<<"$depends" || fail "the package does not depend on its libraries: Depends: $depends"
# Nothing at all: no error, no warning (lintian's own note on running as root aside).
lintian_output=$(lintian "$deb" 2>&1) || fail "lintian: $lintian_output"
lintian_output=$(grep -v '^running with root privileges' <<<"$lintian_output" || true)
[ -z "$lintian_output" ] || fail "lintian: $lintian_output"

tarball=build/release/ramhex-${version}-x86_64-linux.tar.gz
[ -f "$tarball" ] || fail "no $tarball: run cmake --workflow --preset package"
listing=$(tar tzf "$tarball")
echo "$listing"
expected=$(for member in "" LICENSE README ramhex ramhex.1; do echo "ramhex-$version/$member"; done)
[ "$(sort <<<"$listing")" = "$(sort <<<"$expected")" ] || fail "$(basename "$tarball") holds other members"
tar xzf "$tarball" -C "$stage"
folder=$stage/ramhex-$version
grep -qxF "Version ${version}, for x86-64." "$folder/README" || fail "its README is not the readme of version $version"
# Static and position-independent: no interpreter, no library, and loaded at
# a random address like any PIE.
headers=$(readelf -hld "$folder/ramhex")
! grep -q 'program interpreter' <<<"$headers" || fail "the tarball's program asks for an interpreter"
! grep -q '(NEEDED)' <<<"$headers" || fail "the tarball's program needs shared libraries"
grep -q 'Type: *DYN' <<<"$headers" || fail "the tarball's program is not position-independent"
grep -q 'BIND_NOW' <<<"$headers" && grep -q 'GNU_RELRO' <<<"$headers" || fail "the tarball's program lacks RELRO or bind-now"
zcat "$page" | cmp -s - "$folder/ramhex.1" || fail "the tarball's man page is not the installed one"
# Where nothing but the program and its input exist, as on a system that
# shares nothing with this one.
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$stage/empty/work"
  cp "$folder/ramhex" "$stage/empty/"
  printf 'AB\n\377' >"$stage/empty/work/in.bin"
  chroot "$stage/empty" /ramhex /work/in.bin || fail "the static program does not run in an empty chroot"
  cmp <(printf '41\n42\n0a\nff\n') "$stage/empty/ram08.hex" || fail "the static program wrote a wrong image in the chroot"
else
  echo "install test: skipped the run in an empty chroot: it needs root"
fi

if [ "${1:-}" = --windows ]; then
  zip=build/windows/ramhex-${version}-win64.zip
  [ -f "$zip" ] || fail "no $zip: run cmake --workflow --preset windows"
  listing=$(cmake -E tar tf "$zip")
  echo "$listing"
  for file in ramhex.exe README.txt LICENSE.txt; do
    grep -q "^ramhex-${version}-win64/$file\$" <<<"$listing" || fail "$(basename "$zip") lacks $file"
  done
  # The texts as a Windows user opens them: CR LF on every line, and the
  # readme of this very version.
  (cd "$stage" && cmake -E tar xf "$OLDPWD/$zip")
  for file in README.txt LICENSE.txt; do
    text=$stage/ramhex-${version}-win64/$file
    ! grep -q $'[^\r]$\|^$' "$text" || fail "$file has lines that do not end in CR LF"
  done
  grep -qxF "Version ${version}."$'\r' "$stage/ramhex-${version}-win64/README.txt" ||
    fail "README.txt is not the readme of version $version"
fi
echo "install test: passed"
