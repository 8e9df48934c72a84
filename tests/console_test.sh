#!/bin/sh
# On a Windows console, a file name in a message shows as it was typed, in
# whatever code page the console has, and each message is a line of its own.
# Under wine a terminal is a console, so script(1) gives the program one;
# what wine shows there is read back as UTF-8, without the terminal's
# control sequences and CRs, and without blanks at the ends of lines, which
# a terminal does not show.
#   console_test.sh WINE_RUN PROGRAM
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
status=0
# expect ARGUMENTS LINES: what the console shows for a run with ARGUMENTS.
expect() {
  shown=$(script -qec "'$1' '$2' $3" /dev/null </dev/null | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r' | sed 's/ *$//') || true
  if [ "$shown" != "$4" ]; then
    printf 'console test: for %s the console showed\n%s\ninstead of\n%s\n' "$3" "$shown" "$4" >&2
    status=1
  fi
}
expect "$1" "$2" 'нет.bin' 'Error: Can not open file нет.bin'
expect "$1" "$2" 'a.bin b.bin' 'Error: Input Error!
Error: Can not open file'
exit $status
