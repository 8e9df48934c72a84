#!/usr/bin/env bash
# Checks what a user and a packager get from the artifact workflows:
#   cmake --workflow --preset package   build/release/ramhex_VERSION_amd64.deb
#                                       build/release/ramhex-VERSION-x86_64-linux.tar.gz
#   cmake --workflow --preset arm64     build/arm64/ramhex_VERSION_arm64.deb
#                                       build/arm64/ramhex-VERSION-aarch64-linux.tar.gz
#   cmake --workflow --preset windows   build/windows/ramhex-VERSION-win64.zip
# It installs the release build into a staging DESTDIR, converts a file with
# the installed program, reads the man page as plain text, checks each .deb's
# files, fields, processor and dependencies and runs lintian on it; checks
# each tarball's members and readme, that its program is static and for its
# processor, and runs it in an empty chroot (as root; the arm64 one through
# qemu); given --arm64 or --windows, it checks those artifacts too.
#   bash tests/install_test.sh [--arm64] [--windows]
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

# check_deb DEB ARCHITECTURE MACHINE: its files, fields and dependencies,
# the processor its program is for, and lintian's verdict.
check_deb() {
  local deb=$1 architecture=$2 machine=$3 contents depends lintian_output
  contents=$(dpkg-deb -c "$deb")
  echo "$contents"
  for file in ./usr/bin/ramhex ./usr/share/man/man1/ramhex.1.gz ./usr/share/doc/ramhex/copyright \
              ./usr/share/doc/ramhex/changelog.gz; do
    grep -q " $file\$" <<<"$contents" || fail "$(basename "$deb") lacks $file"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package version is not the project's, $version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "$(basename "$deb") is not for $architecture"
  mkdir "$stage/$architecture"
  dpkg-deb -x "$deb" "$stage/$architecture"
  elf_machine_is "$stage/$architecture/usr/bin/ramhex" "$machine" "$(basename "$deb")"
  # The copyright in Debian's machine-readable format (lintian does not
  # check a binary package's): its Format line, one paragraph for every file
  # with its copyright and licence, and the licence's text, LICENSE's own,
  # under its name.
  local copyright=$stage/$architecture/usr/share/doc/ramhex/copyright
  [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$(basename "$deb")'s copyright is not in Debian's machine-readable format"
  ! grep -q '^[[:blank:]]\+$' "$copyright" || fail "$(basename "$deb")'s copyright has a line of blanks, which ends a paragraph"
  awk 'BEGIN { RS = "" } /^Files: \*\n/ && /\nCopyright: [0-9][0-9][0-9][0-9] / && /\nLicense: Expat$/ { found = 1 }
       END { exit !found }' "$copyright" || fail "$(basename "$deb")'s copyright has no paragraph for every file"
  cmp -s <(awk 'BEGIN { RS = "" } /^License: Expat\n/' "$copyright" | sed '1d; s/^ //; s/^\.$//') \
         <(sed -n '/^Permission is hereby granted/,$p' LICENSE) ||
    fail "$(basename "$deb")'s copyright does not carry LICENSE's text under Expat"
  # Without dpkg-shlibdeps, CPack leaves Depends out and says nothing.
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libc6 (>= ' <<<"$depends" || fail "the package does not depend on its libraries: Depends: $depends"
  # Nothing at all: no error, no warning (lintian's own note on running as root aside).
  lintian_output=$(lintian "$deb" 2>&1) || fail "lintian: $lintian_output"
  lintian_output=$(grep -v '^running with root privileges' <<<"$lintian_output" || true)
  [ -z "$lintian_output" ] || fail "lintian: $lintian_output"
}

# The packages a .deb depends on, without their versions.
depended_packages() {
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sort
}

# elf_machine_is FILE MACHINE WHAT: the processor FILE is built for, as
# readelf names it.
elf_machine_is() {
  local found
  found=$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')
  [ "$found" = "$2" ] || fail "the program in $3 is for $found, not $2"
}

# check_tarball TARBALL MACHINE WORDS [EMULATOR]: its members, its readme,
# and a program that is static, hardened, for MACHINE, and runs in an empty
# chroot (through EMULATOR, copied in beside it, if given).
check_tarball() {
  local tarball=$1 machine=$2 words=$3 emulator=${4:-} listing expected folder headers kernel
  listing=$(tar tzf "$tarball")
  echo "$listing"
  expected=$(for member in "" LICENSE README ramhex ramhex.1; do echo "ramhex-$version/$member"; done)
  [ "$(sort <<<"$listing")" = "$(sort <<<"$expected")" ] || fail "$(basename "$tarball") holds other members"
  folder=$stage/$(basename "$tarball" .tar.gz)
  mkdir "$folder"
  tar xzf "$tarball" -C "$folder"
  folder=$folder/ramhex-$version
  grep -qxF "Version ${version}, for $words." "$folder/README" ||
    fail "its README is not the readme of version $version for $words"
  elf_machine_is "$folder/ramhex" "$machine" "$(basename "$tarball")"
  # The oldest kernel the readme promises is the one the program's C library
  # was built for.
  kernel=$(readelf -n "$folder/ramhex" | sed -n 's/^ *OS: Linux, ABI: \([0-9.]*\)$/\1/p' | sed 's/\.0$//')
  grep -q "Linux with kernel $kernel or later" <<<"$(tr '\n' ' ' <"$folder/README" | tr -s ' ')" ||
    fail "its README does not promise kernel $kernel, the oldest its C library runs on"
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
    local empty=$folder/empty run=(/ramhex)
    mkdir -p "$empty/work"
    cp "$folder/ramhex" "$empty/"
    if [ -n "$emulator" ]; then
      cp "$emulator" "$empty/emulator"
      run=(/emulator /ramhex)
    fi
    printf 'AB\n\377' >"$empty/work/in.bin"
    chroot "$empty" "${run[@]}" /work/in.bin || fail "the static program does not run in an empty chroot"
    cmp <(printf '41\n42\n0a\nff\n') "$empty/ram08.hex" || fail "the static program wrote a wrong image in the chroot"
  else
    echo "install test: skipped the run in an empty chroot: it needs root"
  fi
}

# check_uninstall: the README's order, as a user follows it: install under
# /usr/local and under ~/.local, make the package and install it, read the
# page with man (which keeps a formatted copy for /usr/local), then the
# README's uninstall recipe for each prefix. Nothing of the install may be
# left, nothing of the package touched, nothing of the other prefix. As
# root, in a mount namespace of its own where /usr and /var/cache are
# overlays and a tmpfs, so that nothing reaches this machine's; the
# recipe's mandb, which only updates the index, is left out.
check_uninstall() {
  local recipe
  recipe=$(awk -v start='To uninstall what `cmake --install`' -f tests/readme_block.awk README.md | sed '/^mandb/d; /^if command -v mandb/d')
  [ -n "$recipe" ] || fail "README.md has no uninstall recipe"
  if [ "$(id -u)" != 0 ]; then
    echo "install test: skipped the README's install, package and uninstall in order: it needs root"
    return
  fi
  unshare -m --propagation private bash -euo pipefail -s "$stage" "$deb" "$recipe" <<'INNER' ||
    stage=$1 deb=$2 recipe=$3
    mkdir -p "$stage/usr-upper" "$stage/usr-work" "$stage/home" "$stage/deb"
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$stage/usr-upper,workdir=$stage/usr-work" /usr
    mount -t tmpfs ramhex-test /var/cache
    local_before=$(find /usr/local | sort)
    cmake --install build/release >/dev/null
    HOME=$stage/home cmake --install build/release --prefix "$stage/home/.local" >/dev/null
    cmake --workflow --preset package >/dev/null
    dpkg-deb -x "$deb" /
    dpkg-deb -x "$deb" "$stage/deb"
    mkdir -p /var/cache/man/local/cat1
    echo 'the page as man formatted it' | gzip >/var/cache/man/local/cat1/ramhex.1.gz
    failed=
    (bash -euo pipefail -c "$recipe") || failed="/usr/local"
    # The index that mandb makes for a user's pages, and the copy that man
    # formats of the page there, as if they had run.
    touch "$stage/home/.local/share/man/index.db"
    mkdir -p "$stage/home/.local/share/man/cat1"
    echo 'the page as man formatted it' | gzip >"$stage/home/.local/share/man/cat1/ramhex.1.gz"
    (HOME=$stage/home bash -euo pipefail -c "${recipe/cd \/usr\/local/cd ~\/.local}") || failed+=" ~/.local"
    for file in $(cd "$stage/deb" && find . -type f); do
      cmp -s "$stage/deb/$file" "/$file" || { echo "the package's ${file#.} was removed or changed"; exit 1; }
    done
    [ -z "$failed" ] || { echo "the recipe failed for $failed"; exit 1; }
    [ "$(find /usr/local | sort)" = "$local_before" ] ||
      { echo "/usr/local changed (< removed, > left): $(diff <(echo "$local_before") <(find /usr/local | sort) | grep '^[<>]')"; exit 1; }
    left=$(find "$stage/home/.local" -mindepth 1)
    [ -z "$left" ] || { echo "left in ~/.local: $left"; exit 1; }
    [ ! -e /var/cache/man/local/cat1/ramhex.1.gz ] || { echo "man's formatted copy was left"; exit 1; }
INNER
    fail "the README's install, package and uninstall, in that order: see above"
}

check_uninstall
check_deb "$deb" amd64 "Advanced Micro Devices X86-64"
tarball=build/release/ramhex-${version}-x86_64-linux.tar.gz
[ -f "$tarball" ] || fail "no $tarball: run cmake --workflow --preset package"
check_tarball "$tarball" "Advanced Micro Devices X86-64" x86-64

if [[ " $* " = *" --arm64 "* ]]; then
  arm_deb=build/arm64/ramhex_${version}_arm64.deb
  arm_tarball=build/arm64/ramhex-${version}-aarch64-linux.tar.gz
  for file in "$arm_deb" "$arm_tarball"; do
    [ -f "$file" ] || fail "no $file: run cmake --workflow --preset arm64"
  done
  emulator=$(command -v qemu-aarch64-static) || fail "no qemu-aarch64-static to run the arm64 program"
  check_deb "$arm_deb" arm64 AArch64
  # One program needs one set of libraries: the arm64 .deb names the
  # packages of the system that installs it, not this machine's cross ones.
  [ "$(depended_packages "$arm_deb")" = "$(depended_packages "$deb")" ] ||
    fail "the arm64 package depends on $(dpkg-deb -f "$arm_deb" Depends), the amd64 one on $(dpkg-deb -f "$deb" Depends)"
  check_tarball "$arm_tarball" AArch64 "64-bit ARM (aarch64)" "$emulator"
  # Both processors make one image of every byte value, in any order.
  mkdir "$stage/x86_64" "$stage/aarch64"
  head -c 1048576 /dev/urandom >"$stage/random.bin"
  (cd "$stage/x86_64" && "$stage/ramhex-${version}-x86_64-linux/ramhex-$version/ramhex" ../random.bin) &&
    (cd "$stage/aarch64" && "$emulator" "$stage/ramhex-${version}-aarch64-linux/ramhex-$version/ramhex" ../random.bin) ||
    fail "a static program failed on 1 MiB of random bytes"
  cmp "$stage/x86_64/ram08.hex" "$stage/aarch64/ram08.hex" ||
    fail "the arm64 program's image of 1 MiB of random bytes is not the x86-64 one's"
fi

if [[ " $* " = *" --windows "* ]]; then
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
