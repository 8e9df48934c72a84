#!/usr/bin/env bash
# Tries hostile Windows names in great numbers: the in-process names test
# of a Windows build, under that build's wine, from a random seed (or the
# one given, to try a run again). It prints what the names reached and
# fails on any escape: a name that opened a device or a file other than
# the one it says; then gives a thousandth as many to the program itself.
# Not a test: CI runs a fixed seed, 50,000 names and 100 starts.
#   bash bench/stress/names.sh [BUILD] [COUNT] [SEED]
# BUILD is the Windows preset's build tree (build/windows, built by
# cmake --workflow --preset windows); COUNT defaults to 1,000,000.
set -euo pipefail
build=$(realpath "${1:-build/windows}") count=${2:-1000000}
seed=${3:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
[ -x "$build/wine-run" ] && [ -f "$build/tests/names_test.exe" ] ||
  { echo "no Windows build with its tests in $build" >&2; exit 2; }
started=$SECONDS
RAMHEX_NAMES_COUNT=$count RAMHEX_NAMES_SEED=$seed "$build/wine-run" "$build/tests/names_test.exe" --gtest_brief=1
echo "seed $seed, $count names: $((SECONDS - started)) s"
# And a thousandth of them, at least 300, given to the program itself, one
# start each (CI gives it 100), from the same seed.
cli_count=$((count / 1000 > 300 ? count / 1000 : 300))
started=$SECONDS
RAMHEX_CLI_NAMES_COUNT=$cli_count RAMHEX_NAMES_SEED=$seed "$build/wine-run" "$build/tests/cli_windows_test.exe" \
  --gtest_filter='CliHostileNames.*' --gtest_brief=1
echo "seed $seed, $cli_count names given to the program: $((SECONDS - started)) s"
