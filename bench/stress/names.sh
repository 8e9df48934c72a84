#!/usr/bin/env bash
# Tries hostile Windows names in great numbers: the in-process names test
# of a Windows build, under that build's wine, from a random seed (or the
# one given, to try a run again). It prints what the names reached and
# fails on any escape: a name that opened a device or a file other than
# the one it says. Not a test: CI runs a fixed seed and 50,000 names.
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
