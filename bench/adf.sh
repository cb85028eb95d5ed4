#!/usr/bin/env bash
# Times the area tools on an area file of 65,535 records, the most a 16-bit count can hold, in the
# 601-byte version (39 MB) and the 1779-byte version (117 MB), against `cat` reading the file as
# many times as the tool passes over it: every tool reads the file once (AREASBBS keeps its later
# sections in memory, CHKAREAS keeps the tags by board, MAKEPT reads once and writes back only
# the records it changes, after a backup copy of the whole file).
#
# Each tool runs with the screen off, and under a pseudo terminal (script(1)) twice: with the
# screen off and with it drawn, so the difference between those two is the cost of drawing alone
# (target: under 10%), not that of script(1). Prints the ratio of each tool's median time to
# cat's (target: at most 1.5), the peak memory (/usr/bin/time -v; target: under 8 MB), and where
# the time goes: the top five of a perf profile (perf record -e cpu-clock, which needs no
# hardware counters; kernel functions marked [k]), else callgrind's top five.
#
# Every tool must also put its output on the disk: a list is replaced whole and flushed before it
# takes the old one's place, and MAKEPT first makes a flushed backup copy of the whole area file.
# That flush costs as much as the rest of the run or more, and cat does none of it, so each tool is
# also compared with the same physical work done by the shell: cat of the area file plus a flushed
# copy of the output the tool made (`cat OUTPUT > copy && sync copy`; for MAKEPT the copy is of
# the area file itself). The summary prints both ratios: to cat alone, and to cat plus the flush.
# MAKEPT also flushes the records it rewrote in place; in the generated file one area in eight is
# converted, which leaves nearly every page of the file to be written again. MAKEPT-0 is MAKEPT
# run again over the file it converted: nothing to change, so it only reads (compared with cat).
#
# The machine may be shared and noisy: the commands of a tool are timed in ROUNDS rounds of RUNS
# runs each, one round after the other for all of them, and the summary takes the median of
# every run.
#
#   bench/adf.sh [BUILD_DIR]      default: build-bench, a release build made here
#   RUNS=N (default 10), ROUNDS=N (default 3), FORMATS="601 1779", PROFILE=0 to skip the profiles
#
# Needs hyperfine, time, python3, script (bsdutils) and linux-perf or valgrind (Debian packages).
set -euo pipefail

. "$(dirname "$0")/lib.sh"
bench_need hyperfine hyperfine
bench_need /usr/bin/time time
bench_build "$(realpath -m "${1:-$repo/build-bench}")" pelmora pelmora-adf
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

profiles="$work/profiles.txt"
: > "$profiles"
have_perf=0
if command -v perf >/dev/null 2>&1 &&
  perf record -q -e cpu-clock -o "$work/perf.probe" true >/dev/null 2>&1; then
  have_perf=1
fi
rounds="${ROUNDS:-3}"

bench() {  # format, name, command, output file the tool flushes [, area file to start from]
  local fmt=$1 name=$2 cmd=$3 out=$4 start=${5:-$work/fresh$1.adf}
  local prepare="true"
  [ "$name" = MAKEPT ] && prepare="sh -c 'cp $start $adf && sync $adf'"
  cp "$start" "$adf"
  # The output as the tool makes it, for the flushed copy of the shell's version of the work.
  $cmd >/dev/null
  cp "$out" "$work/output"
  cp "$start" "$adf"
  local flushed="sh -c 'cat $adf >/dev/null && cat $work/output > $work/copy && sync $work/copy'"
  [ "$name" = MAKEPT ] && flushed="sh -c 'cat $adf > $work/copy && sync $work/copy'"
  # A MAKEPT run with nothing to convert writes nothing: the physical work is the reading alone.
  [ "$name" = MAKEPT-0 ] && flushed="sh -c 'cat $adf >/dev/null'"
  echo
  echo "=== $name, $fmt-byte records"
  local r jsons=()
  for r in $(seq "$rounds"); do
    hyperfine -N --warmup 1 --runs "$runs" --prepare "$prepare" \
      --export-json "$work/$name-$fmt-$r.json" \
      -n "cat" "sh -c 'cat $adf >/dev/null'" \
      -n "cat + flushed output" "$flushed" \
      -n "screen off" "$cmd" \
      -n "pty, screen off" "script -qfec 'TERM=xterm PELMORA_SCREEN=off $cmd' /dev/null" \
      -n "pty, screen on" "script -qfec 'TERM=xterm PELMORA_SCREEN=on $cmd' /dev/null" \
      2>&1 | grep -E '^(Benchmark|  Time)' || true
    jsons+=("$work/$name-$fmt-$r.json")
  done
  cp "$start" "$adf"
  local rss
  rss=$(/usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/^\tMaximum resident set size (kbytes): //p')
  cp "$start" "$adf"
  python3 - "$name" "$fmt" "$rss" "${jsons[@]}" >> "$summary" <<'PY'
import json, statistics, sys
name, fmt, rss, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
times = {}
for f in files:
    for x in json.load(open(f))["results"]:
        times.setdefault(x["command"], []).extend(x["times"])
m = {k: statistics.median(v) for k, v in times.items()}
cpu = {}
for f in files:
    for x in json.load(open(f))["results"]:
        cpu.setdefault(x["command"], []).append(x["user"] + x["system"])
cat, flushed, off = m["cat"], m["cat + flushed output"], m["screen off"]
pty_off, pty_on = m["pty, screen off"], m["pty, screen on"]
print(f"{name:9} {fmt:>5}  cat {cat*1000:6.1f} ms  +flush {flushed*1000:6.1f} ms  "
      f"tool {off*1000:6.1f} ms  /cat {off/cat:5.2f}  /cat+flush {off/flushed:5.2f}  "
      f"drawn {(pty_on-pty_off)/pty_off*100:+5.1f}%  RSS {rss/1024:4.1f} MB  "
      f"CPU {statistics.median(cpu['screen off'])*1000:5.1f} ms")
PY
  if [ "${PROFILE:-1}" = 1 ]; then
    {
      echo "--- $name, $fmt-byte records: where the time goes"
      if [ "$have_perf" = 1 ]; then
        # Five runs, for enough samples; the share of each function in the tool's own time.
        perf record -q -e cpu-clock -F 10000 -o "$work/perf.data" -- \
          sh -c "for i in 1 2 3 4 5; do cp $start $adf; $cmd; done" >/dev/null 2>&1 || true
        perf report -i "$work/perf.data" --stdio --no-children --comm pelmora --percentage relative --sort sym 2>/dev/null |
          grep -E '^ +[0-9]' | head -5 || true
      else
        valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" $cmd >/dev/null 2>&1 || true
        callgrind_annotate "$work/cg.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,6p' || true
      fi
    } | tee -a "$profiles"
    cp "$start" "$adf"
  fi
}

for fmt in $formats; do
  cp "$work/fresh$fmt.adf" "$adf"
  bench "$fmt" AREASBBS "$pelmora AREASBBS" "$work/db/AREAS.BBS"
  bench "$fmt" CHKAREAS "$pelmora CHKAREAS" "$work/db/AREAS.CHK"
  bench "$fmt" PURGELST "$pelmora PURGELST" "$work/db/PURGE.LST"
  bench "$fmt" ECHOLIST "$pelmora ECHOLIST" "$work/db/ECHO.LST"
  bench "$fmt" MAKEPT "$pelmora MAKEPT" "$work/db/DBRIDGE.PLB"
  # MAKEPT over the file it converted: nothing left to change, so no backup and no write.
  cp "$work/fresh$fmt.adf" "$adf"
  $pelmora MAKEPT >/dev/null
  cp "$adf" "$work/converted$fmt.adf"
  bench "$fmt" MAKEPT-0 "$pelmora MAKEPT" "$adf" "$work/converted$fmt.adf"
done

echo
echo "=== Summary (median times; /cat = tool / cat of the file once, target <= 1.5; /cat+flush ="
echo "    tool / (cat of the file + a flushed copy of the tool's output); drawn = the screen on against"
echo "    off, both under script(1), target < 10%; RSS target < 8 MB; CPU = user + system time of the"
echo "    tool, the rest of its time is spent waiting for the disk to take the flushed output)"
cat "$summary"
if [ -s "$profiles" ]; then
  echo
  echo "=== Where the time goes (perf cpu-clock samples of the tool's process, or callgrind)"
  cat "$profiles"
fi
