#!/bin/sh
# Failures of the Windows program that only the Linux side can set up:
# - A write that fails part-way: the file size limit of the process that
#   wine runs the program in stops the 256th CR LF line after two of its four
#   bytes. The run must say so, exit -1 (255), and leave 255 whole lines. The
#   signal is ignored here, so that the write fails instead.
# - ram08.hex is no file on disk but a device, /dev/full behind a symbolic
#   link: every write fails, and nothing may be emptied or cut back.
#   wine_failures_test.sh WINE_RUN PROGRAM
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
fail() { echo "wine failures test: $*" >&2; exit 1; }

# expect_write_error: the last run said "Can not write file", and nothing else.
expect_write_error() {
  [ "$status" = 255 ] || fail "$1: exit status $status, not 255"
  printf 'Error: Can not write file ram08.hex\r\n' | cmp -s - out.txt || fail "$1: standard output: $(cat out.txt)"
  [ ! -s err.txt ] || fail "$1: standard error: $(cat err.txt)"
}

head -c 300 /dev/urandom >in.bin
trap '' XFSZ
status=0
prlimit --fsize=1022 "$1" "$2" in.bin >out.txt 2>err.txt || status=$?
expect_write_error "file size limit"
head -c 255 in.bin | od -An -v -tx1 -w1 | sed 's/^ //; s/$/\r/' >expected.hex
cmp expected.hex ram08.hex || fail "ram08.hex is $(wc -c <ram08.hex) bytes, not the 1020 of 255 whole lines"

rm ram08.hex
ln -s /dev/full ram08.hex
status=0
"$1" "$2" in.bin >out.txt 2>err.txt || status=$?
expect_write_error "a device"
[ "$(readlink ram08.hex)" = /dev/full ] || fail "the link ram08.hex was replaced"
