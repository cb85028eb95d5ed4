#!/usr/bin/env bash
# Times the area tools on an area file of 65,535 records, the most a 16-bit count can hold
# (39 MB), against `cat` reading the file as many times as the tool passes over it:
#
#   AREASBBS  three passes (QBBS-style, Fido-style, passthrough)
#   CHKAREAS  one pass, then the crosslinked areas read again by index
#   PURGELST, ECHOLIST, MAKEPT  one pass
#
# Each tool runs with the screen off, and under a pseudo terminal (script(1)) once with the
# screen off and once rendered, so the difference is the cost of drawing. Peak memory comes from
# /usr/bin/time -v. Needs hyperfine and /usr/bin/time (Debian packages hyperfine and time).
#
#   bench/adf.sh [BUILD_DIR]      default: build-bench, a release build made here
set -euo pipefail

. "$(dirname "$0")/lib.sh"
bench_need hyperfine hyperfine
bench_need /usr/bin/time time
bench_build "${1:-$repo/build-bench}" pelmora pelmora-adf
bench_workdir adf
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
"$pelmora_adf" build areas.txt fresh.adf
cp fresh.adf db/DBRIDGE.ADF
ls -l fresh.adf

export PELMORA_SCREEN=off
"$pelmora" AREASBBS >/dev/null  # compiles PELMORA.PRM once

adf="$work/db/DBRIDGE.ADF"

results="$work/results.md"
: > "$results"
bench() {  # name, passes, command
  local name=$1 passes=$2 cmd=$3
  local prepare="true"
  [ "$name" = MAKEPT ] && prepare="sh -c 'cp $work/fresh.adf $adf && sync $adf'"
  echo
  echo "=== $name (passes over the file: $passes)"
  hyperfine -N --warmup 2 --runs "$runs" --prepare "$prepare" --export-markdown "$work/$name.md" \
    -n "cat x$passes" "$(cat_n "$passes")" \
    -n "$name, screen off" "$cmd" \
    -n "$name, pty, screen off" "script -qfec 'PELMORA_SCREEN=off $cmd' /dev/null" \
    -n "$name, pty, screen on" "script -qfec 'TERM=xterm PELMORA_SCREEN=on $cmd' /dev/null" \
    2>&1 | grep -v '^ *$' || true
  tail -n +3 "$work/$name.md" >> "$results"
  [ "$name" = MAKEPT ] && cp "$work/fresh.adf" "$adf"
  /usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/^\tMaximum resident set size (kbytes): /    peak memory (KB): /p'
}

# hyperfine -N runs commands without a shell: the cat baseline needs one.
cat_n() { printf "sh -c 'cat"; for ((p = 0; p < $1; p++)); do printf ' %s' "$adf"; done; printf " >/dev/null'"; }

bench AREASBBS 3 "$pelmora AREASBBS"
# CHKAREAS reads every area of a crosslinked board again by its index: here every QBBS-style
# area, five in eight records, so two passes' worth.
bench CHKAREAS 2 "$pelmora CHKAREAS"
bench PURGELST 1 "$pelmora PURGELST"
bench ECHOLIST 1 "$pelmora ECHOLIST"
bench MAKEPT 1 "$pelmora MAKEPT"

echo
echo "=== Summary (mean times)"
echo "| Command | Mean [ms] | Min [ms] | Max [ms] | Relative |"
echo "|:---|---:|---:|---:|---:|"
cat "$results"
