#!/usr/bin/env bash
# MAKEPT ended by SIGINT, SIGTERM and SIGHUP at several points of a run over 30,000 areas, then
# run again to the end. A signal is sent as the run enters the k-th call of one system call
# (strace -e inject=NAME:signal=SIG:when=K): while it reads the area file, while it copies the
# backup, as it puts the backup and the mark in place, at the first, second, middle and last
# record it writes back, and as it flushes. After each stopped run:
#
#   - it ended with exit code 128 + the signal;
#   - when it changed the area file, its mark DBRIDGE.PLW is still there and DBRIDGE.PLB is the
#     original file byte for byte (a stop keeps what a kill keeps);
#
# and after the finishing run (exit code 0):
#
#   - every area MAKEPT converts is converted and every other byte is as it was;
#   - DBRIDGE.PLB is the original file byte for byte: the finishing run never backs up a
#     half-converted file over it, so copying it back undoes MAKEPT;
#   - no DBRIDGE.PLW and no temporary file of the program is left.
#
#   tests/crash/makept-signals.sh [BUILD_DIR] [all]
#     BUILD_DIR   where pelmora and pelmora-adf are (default: build-dev)
#     all         the long form: besides the points above, every 250th record write and every
#                 flush, rename and backup block.
#   RECORDS=N (default 30000) areas in the generated file, one in four added by D'Bridge.
#
# Exit code 77 (skipped) where strace is not installed or cannot trace.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build-dev}" && pwd)"
form="${2:-short}"
records="${RECORDS:-30000}"
pelmora="$build/pelmora"
pelmora_adf="$build/pelmora-adf"
strace=$(command -v strace || true)
if [ -z "$strace" ]; then
  echo "strace is not installed: skipped"
  exit 77
fi
if ! "$strace" -f -qq -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here (ptrace not allowed): skipped"
  exit 77
fi

base="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work="$(mktemp -d "$base/pelmora-makept-signals-XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/db"
cd "$work"
cat > PELMORA.CFG <<CFG
ADDRESS 1:100/201
SYSOP Signal Test
UPLINK 1:100/200
OWNMAILER DBRIDGE
MAILERDIR $work/db/
LOGFILE $work/db/PELMORA.LOG
NEWSECURITY 200
NEWSORTGROUP 5
AUTOFORWARD YES
DOWNLINK 1:100/202
CFG
export PELMORA_SCREEN=off
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

awk -v n="$records" 'BEGIN {
  for (i = 0; i < n; i++) {
    printf "[area %d]\nallocated = 1\ntag = \"AREA.%05d\"\nstorage = \"Q\"\nboard = %d\n", i, i, i % 200 + 1
    if (i % 4 == 1) print "description = \"Area automatically added\""
    else print "description = \"Local area\""
    print "forward0 = \"1:100/200 1:100/204\""
  }
}' > areas.txt
"$pelmora_adf" build areas.txt old.adf >/dev/null

# What an unbroken run gives (the first run also compiles PELMORA.PRM).
cp old.adf db/DBRIDGE.ADF
"$pelmora" MAKEPT >/dev/null
cp db/DBRIDGE.ADF new.adf
cmp -s old.adf new.adf && { echo "MAKEPT changed nothing: no test"; exit 1; }

# The counts of the calls of one run, to place the points.
cp old.adf db/DBRIDGE.ADF
rm -f db/DBRIDGE.PLB db/DBRIDGE.PLW
"$strace" -f -qq -o trace.txt "$pelmora" MAKEPT >/dev/null
count() { grep -cE "^([0-9]+ +)?$1\(" trace.txt || true; }
pwrites=$(count pwrite64)
writes=$(count write)
renames=$(count rename)
fsyncs=$(count fsync)
[ "$pwrites" -gt 2 ] || { echo "no record writes seen in the trace"; exit 1; }
points="read:3 write:2 rename:1 rename:$renames pwrite64:1 pwrite64:2 pwrite64:$((pwrites / 2)) pwrite64:$pwrites fsync:$fsyncs"
if [ "$form" = all ]; then
  for ((k = 250; k < pwrites; k += 250)); do points="$points pwrite64:$k"; done
  for ((k = 1; k <= fsyncs; k++)); do points="$points fsync:$k"; done
  for ((k = 1; k <= renames; k++)); do points="$points rename:$k"; done
  for ((k = 1; k <= writes; k += 7)); do points="$points write:$k"; done
fi

run=0 failures=0 changed_runs=0
for sig in INT TERM HUP; do
  want_rc=$((128 + $(kill -l "$sig")))
  for point in $points; do
    name=${point%%:*} k=${point##*:}
    run=$((run + 1))
    cp old.adf db/DBRIDGE.ADF
    rm -f db/DBRIDGE.PLB db/DBRIDGE.PLW db/.pelmora-*
    rc=0
    # (In a subshell of its own, so that the shell's report of a signal goes to /dev/null too: a
    # signal that comes before the handlers are set ends the run as a kill does.)
    ("$strace" -f -qq -o /dev/null -e "inject=$name:signal=$sig:when=$k" "$pelmora" MAKEPT \
      >/dev/null 2>&1; exit $?) 2>/dev/null || rc=$?
    bad=""
    [ "$rc" = "$want_rc" ] || bad="$bad stopped run exit $rc (not $want_rc)"
    if ! cmp -s db/DBRIDGE.ADF old.adf && ! cmp -s db/DBRIDGE.ADF new.adf; then
      changed_runs=$((changed_runs + 1))
      [ -e db/DBRIDGE.PLW ] || bad="$bad half-converted file without its mark"
      cmp -s db/DBRIDGE.PLB old.adf || bad="$bad DBRIDGE.PLB is not the original after the stop"
    fi
    rc2=0
    "$pelmora" MAKEPT >/dev/null 2>err.txt || rc2=$?
    [ "$rc2" = 0 ] || bad="$bad finishing run exit $rc2 ($(head -c 200 err.txt))"
    cmp -s db/DBRIDGE.ADF new.adf || bad="$bad area file not fully converted"
    cmp -s db/DBRIDGE.PLB old.adf || bad="$bad DBRIDGE.PLB is not the original"
    [ ! -e db/DBRIDGE.PLW ] || bad="$bad DBRIDGE.PLW left"
    litter=$(find db -maxdepth 1 -name '.pelmora-*' | wc -l)
    [ "$litter" = 0 ] || bad="$bad litter: $litter file(s)"
    if [ -n "$bad" ]; then
      failures=$((failures + 1))
      echo "SIG$sig at $name #$k:$bad"
    fi
  done
done

echo "makept signals ($form form, $records areas): $run stopped runs, $changed_runs of them" \
  "stopped half-way through the records; failures: $failures"
[ "$failures" = 0 ]
