#!/usr/bin/env bash
# Starts two runs into one ram08.hex at the same moment, over and over, and
# counts images that hold neither input's image whole: two runs mixed into
# one. Two whole images one after the other (a FIFO's reader gets both when
# the runs do not overlap) are counted apart. Not a test: a race is
# counted, not made to happen on demand.
#   bash bench/stress/race.sh [--fifo] PROGRAM TRIES
# The inputs are 64 KiB and 4 KiB of random bytes. With --fifo, ram08.hex is
# a FIFO, read by cat into a file, and what the reader got is counted.
set -euo pipefail
fifo=0
[ "${1:-}" = --fifo ] && { fifo=1; shift; }
[ $# -eq 2 ] || { echo "usage: bash bench/stress/race.sh [--fifo] PROGRAM TRIES" >&2; exit 2; }
program=$(realpath "$1") tries=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
head -c 64K /dev/urandom >a.bin
head -c 4K /dev/urandom >b.bin
xxd -p -c1 a.bin >a.hex
xxd -p -c1 b.bin >b.hex

mixed=0 in_a_row=0 both=0 refused=0
for ((try = 0; try < tries; try++)); do
  rm -f ram08.hex got.hex
  if [ "$fifo" = 1 ]; then
    mkfifo ram08.hex
    # Held open while both runs start, so that the reader does not see the
    # end after the first run and leave the second waiting for a reader.
    exec 3<>ram08.hex
    cat ram08.hex >got.hex 3>&- &
    reader=$!
  fi
  "$program" a.bin >/dev/null &
  first=$!
  "$program" b.bin >/dev/null &
  second=$!
  failures=0
  wait "$first" || failures=$((failures + 1))
  wait "$second" || failures=$((failures + 1))
  if [ "$fifo" = 1 ]; then
    exec 3>&-
    wait "$reader"
  else
    cp ram08.hex got.hex
  fi
  ((failures == 0)) && both=$((both + 1))
  ((failures == 1)) && refused=$((refused + 1))
  if cmp -s got.hex a.hex || cmp -s got.hex b.hex; then
    :
  elif cat a.hex b.hex | cmp -s - got.hex || cat b.hex a.hex | cmp -s - got.hex; then
    # The runs did not overlap: the first had closed the FIFO before the
    # second opened it, and the reader got both images one after the other.
    in_a_row=$((in_a_row + 1))
  else
    mixed=$((mixed + 1))
  fi
done
kind=file
[ "$fifo" = 1 ] && kind=FIFO
echo "$kind: $mixed of $tries images mixed, $in_a_row two whole images in a row;" \
  "both runs succeeded in $both, one was refused in $refused"
