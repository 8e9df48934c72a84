#!/bin/sh
# On a Windows console, a file name in a message shows as it was typed, in
# whatever code page the console has. Under wine a terminal is a console, so
# script(1) gives the program one; what wine shows there is read back as
# UTF-8, without the terminal's control sequences and CRs.
#   console_test.sh WINE_RUN PROGRAM
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
shown=$(script -qec "'$1' '$2' нет.bin" /dev/null </dev/null | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r') || true
expected='Error: Can not open file нет.bin'
if [ "$shown" != "$expected" ]; then
  printf 'console test: the console showed\n%s\ninstead of\n%s\n' "$shown" "$expected" >&2
  exit 1
fi
