#!/bin/sh
# A write that fails part-way on Windows: the file size limit of the process
# that wine runs the program in stops the 256th CR LF line after two of its
# four bytes. The run must say so, exit -1 (255), and leave 255 whole lines.
# The signal is ignored here, so that the write fails instead.
#   file_size_limit_test.sh WINE_RUN PROGRAM
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
fail() { echo "file size limit test: $*" >&2; exit 1; }

head -c 300 /dev/urandom >in.bin
trap '' XFSZ
status=0
prlimit --fsize=1022 "$1" "$2" in.bin >out.txt 2>err.txt || status=$?
[ "$status" = 255 ] || fail "exit status $status, not 255"
printf 'Error: Can not write file ram08.hex\r\n' | cmp -s - out.txt || fail "standard output: $(cat out.txt)"
[ ! -s err.txt ] || fail "standard error: $(cat err.txt)"
head -c 255 in.bin | od -An -v -tx1 -w1 | sed 's/^ //; s/$/\r/' >expected.hex
cmp expected.hex ram08.hex || fail "ram08.hex is $(wc -c <ram08.hex) bytes, not the 1020 of 255 whole lines"
