#!/usr/bin/env bash
# Case-insensitive lookups and wildcard searches of the platform layer in directories of 1,000
# and 10,000 files (names stored in lower case, looked up in upper case): 10,000 lookups and 1,000
# searches of "AP<n>.*" per run. With the cached, sorted listings both cost O(log n) per name, so
# the two directory sizes should take about the same time. The helper program is the CMake
# target dos_lookup (bench/dos_lookup.cpp).
#
#   bench/dos_lookup.sh [BUILD_DIR]      default: build-bench, a release build made here
set -euo pipefail

. "$(dirname "$0")/lib.sh"
bench_need hyperfine hyperfine
bench_build "${1:-$repo/build-bench}" dos_lookup
bench_workdir lookup
lookup="$build/dos_lookup"

for n in 1000 10000; do
  mkdir "$work/d$n"
  half=$((n / 2 - 1))
  (cd "$work/d$n" && for i in $(seq -f %06g 0 $half); do : > "ap$i.pkt"; : > "ap$i.tic"; done)
done
sleep 3  # let the directories' time stamps settle, as they are when a run starts from cron
hyperfine --warmup 2 \
  -n "1,000 files" "$lookup $work/d1000 10000 1000" \
  -n "10,000 files" "$lookup $work/d10000 10000 1000"
