#!/usr/bin/env bash
# Times the area tools on an area file of 65,535 records, the most a 16-bit count can hold, in the
# 601-byte version (39 MB) and the 1779-byte version (117 MB), against `cat` reading the file as
# many times as the tool passes over it: every tool reads the file once (AREASBBS keeps its later
# sections in memory, CHKAREAS keeps the tags by board, MAKEPT reads once and writes back only
# the records it changes, after a backup copy of the whole file).
#
# Each tool runs with the screen off, and under a pseudo terminal (script(1)) with the screen
# drawn, so the difference is the cost of drawing. Prints the ratio of each tool's mean time to
# cat's (target: at most 1.5), the peak memory (/usr/bin/time -v; target: under 8 MB), and where
# the time goes: a perf profile when the machine has hardware counters (perf stat -e instructions
# works), else callgrind's.
#
#   bench/adf.sh [BUILD_DIR]      default: build-bench, a release build made here
#   RUNS=N (default 10), FORMATS="601 1779", PROFILE=0 to skip the profiles
#
# Needs hyperfine, time, python3 and valgrind or linux-perf (Debian packages).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$repo/build-bench}")"
runs="${RUNS:-10}"

if [ ! -x "$build/pelmora" ] || [ ! -x "$build/pelmora-adf" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target pelmora pelmora-adf >/dev/null
pelmora="$build/pelmora"
pelmora_adf="$build/pelmora-adf"

work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench-adf-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/db"
cd "$work"

cat > PELMORA.CFG <<EOF
ADDRESS 1:100/201
SYSOP Bench Sysop
UPLINK 1:100/200
OWNMAILER DBRIDGE
MAILERDIR $work/db/
CHECKLIST $work/db/AREAS.CHK
PURGELIST $work/db/PURGE.LST
ECHOLIST $work/db/ECHO.LST
ECHOSEC 100
NEWSECURITY 200
NEWSORTGROUP 5
FIDO2PASS YES
AUTOFORWARD YES
DOWNLINK 1:100/202
DOWNLINK 1:100/203
EOF

# 65,535 slots: QBBS-style areas on boards 1 to 200 (so most boards are crosslinked many times),
# Fido-style and passthrough areas, free slots, and one area in eight added automatically.
echo "generating 65,535 area records"
awk 'BEGIN {
  for (i = 0; i < 65535; i++) {
    k = i % 8
    printf "[area %d]\n", i
    if (k == 7) { print "allocated = 0"; continue }
    print "allocated = 1"
    printf "tag = \"AREA.%05d\"\n", i
    st = (k <= 3 || k == 6) ? "Q" : (k == 4 ? "F" : "N")
    printf "storage = \"%s\"\n", st
    if (st == "Q") printf "board = %d\n", i % 200 + 1
    printf "security = %d\n", (i * 7) % 300
    printf "purge = %d\n", (k == 1) ? 500 : -(i % 60)
    printf "preserve = %d\n", (k == 2) ? 200 : 0
    if (k == 6) print "description = \"Area automatically added\""
    else printf "description = \"Bench area number %d\"\n", i
    if (st == "F") printf "directory = \"C:\\\\DB\\\\MSGS\\\\A%05d\\\\\"\n", i
    print "forward0 = \"1:100/200 1:100/202 1:100/203 1:100/204\""
    if (i % 3 == 0) print "forward1 = \"1:100/205 1:100/206\""
  }
}' > areas.txt

formats="${FORMATS:-601 1779}"
for f in $formats; do
  "$pelmora_adf" build --format "$f" areas.txt "fresh$f.adf"
done
ls -l fresh*.adf

export PELMORA_SCREEN=off
adf="$work/db/DBRIDGE.ADF"
cp "fresh${formats%% *}.adf" "$adf"
"$pelmora" AREASBBS >/dev/null  # compiles PELMORA.PRM once

summary="$work/summary.txt"
: > "$summary"

have_perf=0
if command -v perf >/dev/null 2>&1 && perf stat -e instructions true 2>&1 | grep -q '[0-9] *instructions'; then
  have_perf=1
fi

bench() {  # format, name, command
  local fmt=$1 name=$2 cmd=$3
  local prepare="true"
  [ "$name" = MAKEPT ] && prepare="sh -c 'cp $work/fresh$fmt.adf $adf && sync $adf'"
  echo
  echo "=== $name, $fmt-byte records"
  hyperfine -N --warmup 2 --runs "$runs" --prepare "$prepare" --export-json "$work/$name-$fmt.json" \
    -n "cat" "sh -c 'cat $adf >/dev/null'" \
    -n "$name, screen off" "$cmd" \
    -n "$name, pty, screen on" "script -qfec 'TERM=xterm PELMORA_SCREEN=on $cmd' /dev/null" \
    2>&1 | grep -v '^ *$' || true
  cp "$work/fresh$fmt.adf" "$adf"
  local rss
  rss=$(/usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/^\tMaximum resident set size (kbytes): //p')
  cp "$work/fresh$fmt.adf" "$adf"
  python3 - "$work/$name-$fmt.json" "$name" "$fmt" "$rss" >> "$summary" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
cat = r["cat"]
off = r[sys.argv[2] + ", screen off"]
on = r[sys.argv[2] + ", pty, screen on"]
print(f"{sys.argv[2]:9} {sys.argv[3]:>5}  cat {cat*1000:7.1f} ms  tool {off*1000:7.1f} ms  "
      f"ratio {off/cat:5.2f}  drawn +{(on-off)/off*100:5.1f}%  peak RSS {int(sys.argv[4])/1024:5.1f} MB")
PY
  if [ "${PROFILE:-1}" = 1 ]; then
    echo "--- profile of $name ($fmt)"
    if [ "$have_perf" = 1 ]; then
      perf record -q -o "$work/perf.data" -g $cmd >/dev/null 2>&1 || true
      perf report -i "$work/perf.data" --stdio --no-children 2>/dev/null | grep -E '^ +[0-9]' | head -12 || true
    else
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" $cmd >/dev/null 2>&1 || true
      callgrind_annotate "$work/cg.out" 2>/dev/null | grep -E '^ *[0-9,]+ ' | head -12 || true
    fi
    cp "$work/fresh$fmt.adf" "$adf"
  fi
}

for fmt in $formats; do
  cp "$work/fresh$fmt.adf" "$adf"
  for tool in AREASBBS CHKAREAS PURGELST ECHOLIST MAKEPT; do
    bench "$fmt" "$tool" "$pelmora $tool"
  done
done

echo
echo "=== Summary (mean times; ratio = tool / cat of the file once; target <= 1.5, RSS < 8 MB)"
cat "$summary"
