#!/usr/bin/env bash
# Times ramhex against the floor (one write(2) per line, nothing else) and
# against xxd, which buffers its output; then counts what does not depend on
# the machine: write calls and user-space instructions per input byte, and
# peak memory for a small and a large input; and times the flush of the
# image to its storage for both.
#   bash bench/run.sh           about 3 minutes: 1 MiB, 3 rounds, memory and flush at 1 and 16 MiB
#   bash bench/run.sh --full    20 to 30 minutes: 8 MiB, 5 rounds, memory and flush at 1 and 64 MiB
#   bash bench/run.sh --static  measures the static program of the tarball instead
#   bash bench/run.sh --windows about a minute: the Windows program against a floor of its
#                               own under wine (1 MiB, 3 rounds), and its write calls per byte
# Needs hyperfine, xxd, python3, GNU time, strace and valgrind. The
# machine's noise moves single timings by 10% and more, so the programs are
# timed in rounds one after the other, each round a hyperfine run of all
# three; a ratio is taken within each round, and the median and the range
# over the rounds are printed.
set -euo pipefail
size=1M rounds=3 large=16M static=0 windows=0
for option in "$@"; do
  case $option in
    --full) size=8M rounds=5 large=64M ;;
    --static) static=1 ;;
    --windows) windows=1 ;;
    *) echo "usage: bash bench/run.sh [--full] [--static] [--windows]" >&2; exit 2 ;;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)

# The Windows program under wine, against its floor (floor-win32.cpp: one
# WriteFile of a CR LF line per byte, FlushFileBuffers at the end), in
# rounds as below. One wine server is kept running for all the runs, so that
# its start is no part of any. The write calls are counted as the Linux
# system calls that wine makes for them on the image.
if [ "$windows" = 1 ]; then
  cmake --preset windows >/dev/null && cmake --build --preset windows >/dev/null
  build=$top/build/windows
  scratch=$(mktemp -d)
  WINEPREFIX=$build/wineprefix wineserver -p
  trap 'WINEPREFIX=$build/wineprefix wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
  cd "$scratch"
  head -c "$size" /dev/urandom >input.bin
  for ((round = 1; round <= rounds; round++)); do
    hyperfine --style none --warmup 1 --runs 3 --export-json "round$round.json" \
      -n ramhex "$build/wine-run $build/ramhex.exe input.bin" \
      -n floor "$build/wine-run $build/bench/ramhex_floor.exe input.bin" >/dev/null 2>"round$round.log" ||
      { cat "round$round.log" >&2; exit 1; }
  done
  echo "the Windows program under wine, $size, $rounds rounds (these depend on the machine):"
  python3 - round*.json <<'PY'
import json, statistics, sys
ratios = []
for name in sys.argv[1:]:
    means = {r["command"]: r["mean"] for r in json.load(open(name))["results"]}
    ratios.append(means["ramhex"] / means["floor"])
print(f"  ramhex.exe/floor     median {statistics.median(ratios):7.3f}   range {min(ratios):.3f} to {max(ratios):.3f}")
PY
  head -c 64K /dev/urandom >small.bin
  for program in "$build/ramhex.exe" "$build/bench/ramhex_floor.exe"; do
    rm -f ram08.hex && touch ram08.hex
    writes=$(strace -f -c -P "$scratch/ram08.hex" -e trace=write,pwrite64 -o /dev/stdout "$build/wine-run" "$program" small.bin |
      awk '$NF == "write" || $NF == "pwrite64" { calls += $4 } END { print calls + 0 }')
    python3 -c "import sys; print(f'  {sys.argv[2]}: write calls per byte: {int(sys.argv[1]) / (64 * 1024):.3f}')" \
      "$writes" "$(basename "$program")"
  done
  exit 0
fi
cmake --workflow --preset release >/dev/null
ramhex=$top/build/release/ramhex
if [ "$static" = 1 ]; then
  cmake --build --preset package >/dev/null
  ramhex=$top/build/release/static/ramhex
fi
floor=$top/build/release/bench/ramhex_floor

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
head -c "$size" /dev/urandom >input.bin
bytes=$(stat -c %s input.bin)

for ((round = 1; round <= rounds; round++)); do
  hyperfine --style none --warmup 1 --runs 3 --export-json "round$round.json" \
    -n ramhex "$ramhex input.bin" \
    -n floor "$floor input.bin" \
    -n xxd "xxd -p -c1 input.bin > ram08.hex" >/dev/null 2>"round$round.log" || { cat "round$round.log" >&2; exit 1; }
done

echo "timings on $size, $rounds rounds (these depend on the machine):"
python3 - "$bytes" round*.json <<'PY'
import json, statistics, sys
bytes = int(sys.argv[1])
rounds = []
for name in sys.argv[2:]:
    results = json.load(open(name))["results"]
    rounds.append({r["command"]: r["mean"] for r in results})
def show(label, values, unit=""):
    print(f"  {label:<20} median {statistics.median(values):7.3f}{unit}"
          f"   range {min(values):.3f} to {max(values):.3f}{unit}")
show("ramhex/floor", [r["ramhex"] / r["floor"] for r in rounds])
show("ramhex/xxd", [r["ramhex"] / r["xxd"] for r in rounds])
show("floor, us per write", [r["floor"] / bytes * 1e6 for r in rounds])
PY

echo "counts (the same on any machine):"
head -c 64K /dev/urandom >small.bin
head -c 256K /dev/urandom >large.bin
writes=$(strace -c -e trace=write -o /dev/stdout "$ramhex" small.bin | awk '$NF == "write" { print $4 }')
python3 -c "import sys; print(f'  write calls per byte: {int(sys.argv[1]) / (64 * 1024):.3f}')" "$writes"
# The difference between two input sizes leaves out the start-up and the exit.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$ramhex" "$1" 2>&1 | sed -n 's/.*Collected : //p'
}
python3 -c "import sys; print(f'  user instructions per byte: {(int(sys.argv[2]) - int(sys.argv[1])) / (192 * 1024):.1f}')" \
  "$(instructions small.bin)" "$(instructions large.bin)"

for input_size in 1M "$large"; do
  head -c "$input_size" /dev/urandom >input.bin
  kib=$(/usr/bin/time -f %M "$ramhex" input.bin 2>&1 >/dev/null)
  echo "  peak memory with a $input_size input: $kib KiB"
  # The flush before the close, timed inside the call by strace, which
  # stops the program at that call alone; the run's whole time beside it.
  for ((run = 1; run <= 3; run++)); do
    started=$(date +%s%N)
    strace -qqq -f --seccomp-bpf -T -e trace=fdatasync -o flush.txt "$ramhex" input.bin
    echo "$(( $(date +%s%N) - started )) $(sed -n 's/.*<\([0-9.]*\)>$/\1/p' flush.txt)"
  done >flush-$input_size.txt
  python3 - "$input_size" flush-"$input_size".txt <<'PY'
import statistics, sys
runs = [line.split() for line in open(sys.argv[2])]
flush = [float(f) for _, f in runs]
share = [float(f) / (int(ns) / 1e9) for ns, f in runs]
print(f"  the flush to storage with a {sys.argv[1]} input: median {statistics.median(flush) * 1e3:.1f} ms"
      f" (range {min(flush) * 1e3:.1f} to {max(flush) * 1e3:.1f}), {statistics.median(share):.1%} of the run")
PY
done
