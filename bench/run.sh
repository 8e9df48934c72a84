#!/usr/bin/env bash
# Times ramhex against the floor (one write(2) per line, nothing else) and
# against xxd, which buffers its output, on a random 8 MiB input; then counts
# the user-space instructions per byte and shows that peak memory does not
# grow with the input. Needs hyperfine, xxd, python3, GNU time and valgrind.
#   bash bench/run.sh [ROUNDS]
# The machine's noise moves single timings by 10% and more, so the programs
# are timed in ROUNDS (default 5) one after the other, each round a hyperfine
# run of all three; a ratio is taken within each round, and the median and
# the range over the rounds are printed.
set -euo pipefail
rounds=${1:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
cmake --workflow --preset release >/dev/null
ramhex=$top/build/release/ramhex
floor=$top/build/release/bench/ramhex_floor

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
head -c 8M /dev/urandom >input.bin

for ((round = 1; round <= rounds; round++)); do
  hyperfine --style none --warmup 1 --runs 3 --export-json "round$round.json" \
    -n ramhex "$ramhex input.bin" \
    -n floor "$floor input.bin" \
    -n xxd "xxd -p -c1 input.bin > ram08.hex" >/dev/null
done

python3 - round*.json <<'PY'
import json, statistics, sys
rounds = []
for name in sys.argv[1:]:
    results = json.load(open(name))["results"]
    rounds.append({r["command"]: r["mean"] for r in results})
def show(label, values, unit=""):
    print(f"{label:<22} median {statistics.median(values):7.3f}{unit}"
          f"   range {min(values):.3f} to {max(values):.3f}{unit}   ({len(values)} rounds)")
show("ramhex/floor", [r["ramhex"] / r["floor"] for r in rounds])
show("ramhex/xxd", [r["ramhex"] / r["xxd"] for r in rounds])
show("floor, us per write", [r["floor"] / (8 << 20) * 1e6 for r in rounds])
PY

# Instructions do not depend on the machine's load: the difference between
# two input sizes leaves out the start-up and the exit.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$ramhex" "$1" 2>&1 | sed -n 's/.*Collected : //p'
}
head -c 64K /dev/urandom >small.bin
head -c 256K /dev/urandom >large.bin
python3 -c "import sys; print(f'user instructions per byte: {(int(sys.argv[2]) - int(sys.argv[1])) / (192 * 1024):.1f}')" \
  "$(instructions small.bin)" "$(instructions large.bin)"

for size in 1M 64M; do
  head -c "$size" /dev/urandom >input.bin
  kib=$(/usr/bin/time -f %M "$ramhex" input.bin 2>&1 >/dev/null)
  echo "peak memory with a $size input: $kib KiB"
done
