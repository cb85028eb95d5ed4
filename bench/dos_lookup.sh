#!/bin/sh
# Case-insensitive lookups and wildcard searches of the platform layer in directories of 1,000
# and 10,000 files (names stored in lower case, looked up in upper case): 10,000 lookups and 1,000
# searches of "AP<n>.*" per run. With the cached, sorted listings both cost O(log n) per name, so
# the two directory sizes should take about the same time.
# Needs g++ and hyperfine (apt-get install hyperfine).
set -e
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$(ls src/dos/*.cpp | grep -v '_test\.cpp$')
g++ -std=c++20 -O2 -Isrc bench/dos_lookup.cpp $src -o "$work/dos_lookup"
for n in 1000 10000; do
  mkdir "$work/d$n"
  half=$((n / 2 - 1))
  (cd "$work/d$n" && for i in $(seq -f %06g 0 $half); do : > "ap$i.pkt"; : > "ap$i.tic"; done)
done
sleep 3  # let the directories' time stamps settle, as they are when a run starts from cron
hyperfine --warmup 2 \
  -n "1,000 files" "$work/dos_lookup $work/d1000 10000 1000" \
  -n "10,000 files" "$work/dos_lookup $work/d10000 10000 1000"
