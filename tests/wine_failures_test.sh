#!/bin/sh
# Failures of the Windows program that only the Linux side can set up:
# - A write that fails part-way: the file size limit of the process that
#   wine runs the program in stops the 256th CR LF line after two of its four
#   bytes. The run must say so, exit -1 (255), and leave 255 whole lines. The
#   signal is ignored here, so that the write fails instead.
# - ram08.hex is no file on disk but a device, /dev/full behind a symbolic
#   link: every write fails, and nothing may be emptied or cut back.
# - Each file's 128-bit ID is asked of Windows, not only the older 64-bit
#   index, which wine answers alike but ReFS does not keep unique: the input
#   and an old image for the same-file rule; a failed run's new image, and
#   the file that its name reaches when the run removes it. Wine's trace
#   shows each as NtQueryInformationFile of class 0x3b (FileIdInformation).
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

# ids_asked: how many times the last run asked a 128-bit file ID; with
# "handles", of how many handles.
ids_asked() {
  grep 'trace:file:NtQueryInformationFile (.*,0x0000003b)$' trace.txt | sed 's/.*(\(0x[0-9a-f]*\),.*/\1/' |
    if [ "${1:-}" = handles ]; then sort -u | wc -l; else wc -l; fi
}
rm ram08.hex
printf 'ff\r\n' >ram08.hex
status=0
RAMHEX_WINEDEBUG=trace+file "$1" "$2" in.bin >out.txt 2>trace.txt || status=$?
[ "$status" = 0 ] || fail "a run over an old image: exit status $status"
[ "$(ids_asked handles)" -ge 2 ] || fail "the same-file rule asked the 128-bit file IDs of $(ids_asked handles) files, not two"
# The first line fails after two bytes; the output and the trace go through
# a pipe, which the limit does not stop.
rm ram08.hex
{ RAMHEX_WINEDEBUG=trace+file prlimit --fsize=2 "$1" "$2" in.bin || echo "status $?"; } 2>&1 | cat >trace.txt
grep -qx 'status 255' trace.txt || fail "a first line cut by the limit: $(grep '^status' trace.txt || echo 'exit status 0')"
grep -q '^Error: Can not write file ram08.hex' trace.txt || fail "a first line cut by the limit: no message"
[ ! -e ram08.hex ] || fail "a first line cut by the limit: the new image was left"
[ "$(ids_asked)" -ge 2 ] || fail "the removal of a failed new image asked $(ids_asked) 128-bit file IDs, not two"
