#!/usr/bin/env bash
# Kills MAKEPT and AREASBBS with SIGKILL at random moments on a large generated DBRIDGE.ADF and
# checks after every kill that nothing is torn:
#
#   MAKEPT    every record of DBRIDGE.ADF is whole: the old record or the converted one, never a
#             mix; DBRIDGE.PLB, when there, is the whole file as it was before the run. A kill
#             inside the write of a record that crosses a page of the file can leave it half
#             written (the kernel stops a killed write between pages): allowed only while the
#             mark DBRIDGE.PLW stands, as the next run then puts the record back from the backup;
#   AREASBBS  AREAS.BBS is the old list or the complete new one.
#
# Then the tool runs again to its end: the result must be the one an unbroken run gives, and no
# temporary file of the program may be left in the directory ("litter").
#
#   tests/crash/adf-kill-loop.sh [BUILD_DIR]     default: build-dev
#   KILLS=N (default 20; the long form uses 200 or more), RECORDS=N (default 40000),
#   SEED=N for a repeatable run, LITTER=report to count leftover temporary files without failing
#   (the test run fails on litter)
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build-dev}" && pwd)"
kills="${KILLS:-20}"
records="${RECORDS:-40000}"
RANDOM="${SEED:-$$}"
pelmora="$build/pelmora"
pelmora_adf="$build/pelmora-adf"

work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-kill-adf-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/db"
cd "$work"
cat > PELMORA.CFG <<CFG
ADDRESS 1:100/201
SYSOP Kill Loop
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

# One area in four added automatically, so MAKEPT writes many records spread over the file.
awk -v n="$records" 'BEGIN {
  for (i = 0; i < n; i++) {
    k = i % 8
    printf "[area %d]\nallocated = %d\ntag = \"AREA.%05d\"\n", i, k != 7, i
    printf "storage = \"%s\"\n", k == 4 ? "F" : (k == 5 ? "N" : "Q")
    printf "board = %d\n", i % 200 + 1
    if (k == 1 || k == 6) print "description = \"Area automatically added\""
    else printf "description = \"Area %d\"\n", i
    print "forward0 = \"1:100/200 1:100/204\""
  }
}' > areas.txt
"$pelmora_adf" build areas.txt old.adf

# What unbroken runs give.
cp old.adf db/DBRIDGE.ADF
"$pelmora" AREASBBS >/dev/null
cp db/AREAS.BBS new.bbs
"$pelmora" MAKEPT >/dev/null
cp db/DBRIDGE.ADF new.adf
cmp -s old.adf new.adf && { echo "MAKEPT changed nothing: no test"; exit 1; }
printf 'old list\r\n' > old.bbs

ms() { date +%s%N | cut -c1-13; }
duration() {  # tool: milliseconds of an unbroken run
  cp old.adf db/DBRIDGE.ADF
  cp old.bbs db/AREAS.BBS
  local t0 t1
  t0=$(ms)
  "$pelmora" "$1" >/dev/null
  t1=$(ms)
  echo $((t1 - t0 + 1))
}
dur_makept=$(duration MAKEPT)
dur_areas=$(duration AREASBBS)

check_records() {  # python: every record of db/DBRIDGE.ADF is the old or the new one
  python3 - "$@" <<'PY'
import sys
old, new, got = (open(p, "rb").read() for p in ("old.adf", "new.adf", "db/DBRIDGE.ADF"))
if len(got) != len(old):
    print("size changed"); sys.exit(1)
n = 601
mixed = [i for i in range(len(old) // n)
         if got[i*n:(i+1)*n] not in (old[i*n:(i+1)*n], new[i*n:(i+1)*n])]
changed = sum(1 for i in range(len(old) // n) if got[i*n:(i+1)*n] != old[i*n:(i+1)*n])
if mixed:
    print(f"torn records: {mixed[:5]}"); sys.exit(1)
print(changed)
PY
}

litter() { find db -maxdepth 1 -name '.pelmora-*' | wc -l; }

landed=0 torn=0 littered=0 partial=0 marked=0
for ((k = 1; k <= kills; k++)); do
  if ((k % 2)); then tool=MAKEPT; dur=$dur_makept; else tool=AREASBBS; dur=$dur_areas; fi
  cp old.adf db/DBRIDGE.ADF
  cp old.bbs db/AREAS.BBS
  rm -f db/DBRIDGE.PLB db/DBRIDGE.PLW
  delay_ms=$((RANDOM % (dur + dur / 5 + 1)))
  "$pelmora" "$tool" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%03d' "$delay_ms")"
  if kill -KILL "$pid" 2>/dev/null; then landed=$((landed + 1)); fi
  wait "$pid" 2>/dev/null || true

  bad=""
  if [ "$tool" = MAKEPT ]; then
    if ! changed=$(check_records); then
      if [ -e db/DBRIDGE.PLW ]; then
        marked=$((marked + 1))  # a record cut between two pages: the next run puts it back
        changed=marked
      else
        bad="DBRIDGE.ADF: $changed"
      fi
    fi
    if [ -e db/DBRIDGE.PLB ] && ! cmp -s db/DBRIDGE.PLB old.adf; then bad="$bad DBRIDGE.PLB not the old file"; fi
    if [ -z "$bad" ] && [ "$changed" != 0 ] && [ "$changed" != marked ] &&
      ! cmp -s db/DBRIDGE.ADF new.adf; then
      partial=$((partial + 1))
    fi
  else
    if ! cmp -s db/AREAS.BBS old.bbs && ! cmp -s db/AREAS.BBS new.bbs; then bad="AREAS.BBS torn"; fi
  fi

  # The next run finishes the work and leaves no temporary file.
  "$pelmora" "$tool" >/dev/null 2>&1 || bad="$bad next run failed"
  if [ "$tool" = MAKEPT ]; then
    cmp -s db/DBRIDGE.ADF new.adf || bad="$bad next MAKEPT not complete"
    [ ! -e db/DBRIDGE.PLW ] || bad="$bad DBRIDGE.PLW left"
  else
    cmp -s db/AREAS.BBS new.bbs || bad="$bad next AREASBBS not complete"
  fi
  n=$(litter)
  if [ "$n" != 0 ]; then
    littered=$((littered + 1))
    [ "${LITTER:-strict}" = report ] || bad="$bad litter: $n file(s)"
    find db -maxdepth 1 -name '.pelmora-*' -delete
  fi
  if [ -n "$bad" ]; then
    torn=$((torn + 1))
    echo "kill $k ($tool after ${delay_ms} ms):$bad"
  fi
done

echo "kills: $kills ($landed while the tool ran; MAKEPT ${dur_makept} ms, AREASBBS ${dur_areas} ms" \
  "unbroken), MAKEPT stopped half-way: $partial, records cut in their write and put back by the" \
  "next run: $marked, failures: $torn (litter after the next run: $littered)"
[ "$torn" = 0 ]
