#!/usr/bin/env bash
# Times ramhex against the floor (one write(2) per line, nothing else) and
# against xxd, on a random 8 MiB input, then shows that peak memory does not
# grow with the input. Needs hyperfine, xxd, python3 and GNU time.
#   bash bench/run.sh [RUNS]
set -euo pipefail
runs=${1:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
cmake --workflow --preset release >/dev/null
ramhex=$top/build/release/ramhex
floor=$top/build/release/bench/ramhex_floor

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
head -c 8M /dev/urandom >input.bin

hyperfine --warmup 1 --runs "$runs" --export-json times.json \
  -n ramhex "$ramhex input.bin" \
  -n floor "$floor input.bin" \
  -n xxd "xxd -p -c1 input.bin > ram08.hex"

# Run i of one command is paired with run i of the other; the median of the
# paired ratios is steadier than a ratio of means.
python3 - times.json <<'PY'
import json, statistics, sys
times = {r["command"]: r["times"] for r in json.load(open(sys.argv[1]))["results"]}
def ratio(a, b):
    return statistics.median(x / y for x, y in zip(times[a], times[b]))
print(f"ramhex/floor {ratio('ramhex', 'floor'):.3f}  (median of paired runs)")
print(f"ramhex/xxd   {ratio('ramhex', 'xxd'):.3f}")
PY

for size in 1M 64M; do
  head -c "$size" /dev/urandom >input.bin
  kib=$(/usr/bin/time -f %M "$ramhex" input.bin 2>&1 >/dev/null)
  echo "peak memory with a $size input: $kib KiB"
done
