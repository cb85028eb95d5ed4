#!/usr/bin/env bash
# MAKEPT killed at every system-call boundary of one run, with D'Bridge working on the area file
# in between: each point is the k-th call of one system call (strace -e inject=NAME:signal=KILL:
# when=K kills the run as it enters that call, before the call does anything). After each kill
# another area is edited in place, as D'Bridge edits records, and MAKEPT runs again. Then:
#
#   - the second run ends with exit code 0;
#   - every record is whole: each area MAKEPT converts holds its converted bytes, every other area
#     its old ones, and the edited area its edit (never undone from the backup);
#   - DBRIDGE.PLB is the original file when the killed run had changed a record or left its mark
#     (the second run keeps that backup), else the file as the second run found it, the edit
#     included (a run killed before its mark changed nothing: the next is a run of its own);
#   - no DBRIDGE.PLW and no temporary file of the program is left.
#
# A kill at the entry of a system call never leaves a record half written; the records a killed
# write tears between two pages are made by hand in the end-to-end tests (AdfShared.*).
#
#   tests/crash/makept-crash-points.sh [BUILD_DIR] [all]
#     BUILD_DIR   where pelmora and pelmora-adf are (default: build-dev)
#     all         the long form: every point of the run. Without it, the short form: every point
#                 of the calls that open, change or flush files (openat, write, fsync, rename,
#                 unlink, ...; of the record writes the first two and the last) and every
#                 POINT_STRIDE-th (default 15) of the others.
#   RECORDS=N (default 40) areas in the generated file, one in four added by D'Bridge.
#
# Exit code 77 (skipped) where strace is not installed or cannot trace.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build-dev}" && pwd)"
form="${2:-short}"
stride="${POINT_STRIDE:-15}"
records="${RECORDS:-40}"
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

# On a memory file system where there is one: the runs flush several times each.
base="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work="$(mktemp -d "$base/pelmora-crash-points-XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/db"
cd "$work"
cat > PELMORA.CFG <<CFG
ADDRESS 1:100/201
SYSOP Crash Points
UPLINK 1:100/200
OWNMAILER DBRIDGE
MAILERDIR $work/db/
LOGFILE $work/db/PELMORA.LOG
NEWSECURITY 200
NEWSORTGROUP 5
FIDO2PASS YES
AUTOFORWARD YES
DOWNLINK 1:100/202
DOWNLINK 1:100/203
CFG
export PELMORA_SCREEN=off
# LeakSanitizer cannot work under ptrace: a sanitizer build would fail at the end of a traced run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

awk -v n="$records" 'BEGIN {
  for (i = 0; i < n; i++) {
    k = i % 4
    printf "[area %d]\nallocated = 1\ntag = \"AREA.%03d\"\n", i, i
    printf "storage = \"%s\"\nboard = %d\n", k == 2 ? "F" : "Q", i + 1
    if (k == 1 || k == 2) print "description = \"Area automatically added\""
    else print "description = \"Local area\""
    print "forward0 = \"1:100/200 1:100/204\""
  }
}' > areas.txt
"$pelmora_adf" build areas.txt old.adf >/dev/null

# What an unbroken run gives (the first run also compiles PELMORA.PRM, so the traced runs below
# all do the same work).
cp old.adf db/DBRIDGE.ADF
"$pelmora" MAKEPT >/dev/null
cp db/DBRIDGE.ADF new.adf
cmp -s old.adf new.adf && { echo "MAKEPT changed nothing: no test"; exit 1; }

# The points: every system call of one run, in order, as NAME and its count so far.
cp old.adf db/DBRIDGE.ADF
rm -f db/DBRIDGE.PLB db/DBRIDGE.PLW
"$strace" -f -qq -o trace.txt "$pelmora" MAKEPT >/dev/null
awk '{
  line = $0
  sub(/^[0-9]+ +/, "", line)              # the pid strace -f writes first
  if (line ~ /^<\.\.\. /) next            # the end of a call cut in two by another process
  if (!match(line, /^[a-z_0-9]+\(/)) next
  name = substr(line, 1, RLENGTH - 1)
  print name, ++seen[name]
}' trace.txt > points.all
writes='^(write|pwrite64|writev|pwritev|fsync|fdatasync|sync_file_range|syncfs|rename|renameat|renameat2|link|linkat|unlink|unlinkat|copy_file_range|ftruncate|flock|fcntl|openat|exit_group) '
if [ "$form" = all ]; then
  cp points.all points
else
  # Of the record writes, the first two and the last.
  last_pwrite=$(awk '$1 == "pwrite64"' points.all | wc -l)
  awk -v stride="$stride" -v writes="$writes" -v last="$last_pwrite" '
    $1 == "pwrite64" { if ($2 <= 2 || $2 == last) print; next }
    $0 ~ writes || NR % stride == 0' points.all > points
fi

# The edit D'Bridge makes between the runs: the description of the first local area after the
# middle of the file, in place.
edit_at=$(((records / 2) / 4 * 4 * 601 + 77))
edit() {
  printf 'Edited by ' | dd of=db/DBRIDGE.ADF bs=1 seek="$edit_at" conv=notrunc status=none
}
cp new.adf want.adf
printf 'Edited by ' | dd of=want.adf bs=1 seek="$edit_at" conv=notrunc status=none

total=$(wc -l < points)
run=0 killed=0 marked=0 wrote=0 bad_points=0
while read -r name k; do
  run=$((run + 1))
  cp old.adf db/DBRIDGE.ADF
  rm -f db/DBRIDGE.PLB db/DBRIDGE.PLW db/.pelmora-*
  rc=0
  # (In a subshell of its own, so that the shell's "Killed" goes to /dev/null too.)
  ("$strace" -f -qq -o /dev/null -e "inject=$name:signal=KILL:when=$k" "$pelmora" MAKEPT \
    >/dev/null 2>&1; exit $?) 2>/dev/null || rc=$?
  [ "$rc" = 137 ] && killed=$((killed + 1))
  left_mark=no
  [ -e db/DBRIDGE.PLW ] && { left_mark=yes; marked=$((marked + 1)); }
  changed=no
  cmp -s db/DBRIDGE.ADF old.adf || { changed=yes; wrote=$((wrote + 1)); }
  edit
  # The backup stays the original once the killed run changed a record or left its mark; a run
  # killed before both made no change, and the next one backs up the file as it finds it.
  if [ "$changed" = yes ] || [ "$left_mark" = yes ]; then
    cp old.adf want.plb
  else
    cp db/DBRIDGE.ADF want.plb
  fi

  bad=""
  rc2=0
  "$pelmora" MAKEPT >/dev/null 2>err.txt || rc2=$?
  [ "$rc2" = 0 ] || bad="$bad second run exit $rc2 ($(head -c 200 err.txt))"
  cmp -s db/DBRIDGE.ADF want.adf || bad="$bad $(python3 - <<'PY'
n = 601
want, got = open("want.adf", "rb").read(), open("db/DBRIDGE.ADF", "rb").read()
diff = [i for i in range(max(len(want), len(got)) // n) if want[i*n:(i+1)*n] != got[i*n:(i+1)*n]]
print(f"records not as they should be: {diff[:8]}")
PY
)"
  cmp -s db/DBRIDGE.PLB want.plb || bad="$bad DBRIDGE.PLB is not the file before the first change"
  [ ! -e db/DBRIDGE.PLW ] || bad="$bad DBRIDGE.PLW left"
  litter=$(find db -maxdepth 1 -name '.pelmora-*' | wc -l)
  [ "$litter" = 0 ] || bad="$bad litter: $litter file(s)"
  if [ -n "$bad" ]; then
    bad_points=$((bad_points + 1))
    echo "point $run/$total ($name #$k; killed: $([ "$rc" = 137 ] && echo yes || echo "no, exit $rc"), mark left: $left_mark):$bad"
  fi
done < points

echo "crash points ($form form): $run of $(wc -l < points.all) system calls of one MAKEPT run;" \
  "killed there: $killed; the killed run had changed records: $wrote, left its mark: $marked;" \
  "failures: $bad_points"
[ "$bad_points" = 0 ]
