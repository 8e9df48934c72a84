#!/usr/bin/env bash
# Kills a fast run at random moments and counts images that end in half a
# line. A line cut in two needs a signal that arrives while the kernel is
# between the two pages of one write, so it cannot be made to happen on
# demand: only counted, over many tries. Not a test: it takes minutes, and
# its answer is a count.
#   bash bench/stress/kill.sh [--tmpfs] [--load] PROGRAM TRIES
# PROGRAM converts /dev/zero into ram08.hex in a scratch directory, on the
# disk or, with --tmpfs (root), on a private tmpfs; each try sends SIGINT,
# SIGTERM or SIGHUP in turn, 2 to 17 ms after the start. --load keeps two
# busy loops running meanwhile, which makes a cut more likely. Needs GNU env 8.31 or
# later (--default-signal).
set -euo pipefail
tmpfs=0 load=0
while [ $# -gt 2 ]; do
  case $1 in
    --tmpfs) tmpfs=1 ;;
    --load) load=1 ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 2 ] || { echo "usage: bash bench/stress/kill.sh [--tmpfs] [--load] PROGRAM TRIES" >&2; exit 2; }
program=$(realpath "$1") tries=$2

if [ "$tmpfs" = 1 ] && [ -z "${RAMHEX_STRESS_TMPFS:-}" ]; then
  # Again, in a mount namespace of its own, so that the tmpfs goes with it.
  exec env RAMHEX_STRESS_TMPFS=1 unshare -m --propagation private bash "$0" --tmpfs \
    $([ "$load" = 1 ] && echo --load) "$program" "$tries"
fi
scratch=$(mktemp -d)
busy=()
cleanup() {
  if ((${#busy[@]})); then
    { kill "${busy[@]}"; wait "${busy[@]}"; } 2>/dev/null || true
  fi
  cd /
  [ -z "${RAMHEX_STRESS_TMPFS:-}" ] || umount "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT
[ -n "${RAMHEX_STRESS_TMPFS:-}" ] && mount -t tmpfs -o size=512m ramhex-stress "$scratch"
cd "$scratch"
if [ "$load" = 1 ]; then
  for _ in 1 2; do (while :; do :; done) & busy+=($!); done
fi

# Job control on: a background job of a script would otherwise start with
# SIGINT ignored, and Ctrl-C could not be tried.
set -m
signals=(INT TERM HUP)
cut=0 killed=0
for ((try = 0; try < tries; try++)); do
  rm -f ram08.hex
  # Default dispositions, whatever this script inherited: under nohup,
  # SIGHUP would be ignored, and the run would convert /dev/zero forever.
  env --default-signal=INT,TERM,HUP "$program" /dev/zero &
  pid=$!
  # Sent once the program runs: a signal that comes while bash's child has
  # not yet become the program can be taken by bash's own handler there, and
  # lost (a run then converted /dev/zero for half an hour).
  until [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] || ! kill -0 "$pid" 2>/dev/null; do :; done
  sleep "0.0$(printf '%02d' $((2 + RANDOM % 16)))"
  kill -"${signals[try % 3]}" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null && status=0 || status=$?
  ((status > 128)) && killed=$((killed + 1))
  size=$(stat -c %s ram08.hex 2>/dev/null || echo 0)
  if ((size % 3 != 0)) || { ((size > 0)) && [ "$(tail -c 1 ram08.hex | od -An -c | tr -d ' ')" != '\n' ]; }; then
    cut=$((cut + 1))
    echo "try $try: image of $size bytes ends in half a line ($(tail -c 4 ram08.hex | od -An -c))"
  fi
done
where=disk
[ -n "${RAMHEX_STRESS_TMPFS:-}" ] && where=tmpfs
echo "$where$([ "$load" = 1 ] && echo ', loaded'): $cut of $tries images cut ($killed runs ended by the signal)"
