#!/usr/bin/env bash
# Times a run that only starts up: `pelmora @empty.cmd` draws its screen in memory, loads the
# precompiled configuration, opens the log, writes the two banners and the shut-down line, and
# ends. Compared with /bin/true (the cost of starting any process) and with a run that first
# recompiles PELMORA.CFG (the text touched before every run). Prints the ratios to /bin/true.
#
#   bench/startup.sh [BUILD_DIR]     default: build-bench, a release build made here
#
# Needs hyperfine (Debian package hyperfine; installed with apt-get when missing).
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs="${RUNS:-200}"
bench_need hyperfine hyperfine
bench_build "${1:-$repo/build-bench}" pelmora
bench_workdir startup
[ -n "${KEEP:-}" ] && trap - EXIT && echo "work: $work"
mkdir -p "$work/db/in" "$work/db/inmail" "$work/db/netmail" "$work/db/outbound" "$work/db/queue"
cd "$work"

# A complete configuration, every keyword used.
cat > PELMORA.CFG <<EOF2
% generated for the start-up benchmark
ADDRESS 1:100/201
SYSOP Bench Sysop
UPLINK 1:100/200
OWNMAILER DBRIDGE
U_MAILER DBRIDGE
FAKENET 9999
MAILERDIR $work/db
INBOUND $work/db/in
INMAIL $work/db/inmail
NETMAIL $work/db/netmail
PACKETS $work/db/outbound
QUEUE $work/db/queue
U_INBOUND $work/db/in
U_INMAIL $work/db/inmail
U_NETMAIL $work/db/netmail
U_PACKETS $work/db/outbound
U_QUEUE $work/db/queue
LOGFILE $work/db/PELMORA.LOG
LOGLEVEL VERBOSE
TICKDIRECT YES
KILLNOFOUND NO
KILLEMPTYTIC YES
RESCANFILE $work/db/RESCAN.NOW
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
EOF2
: > empty.cmd
export PELMORA_SCREEN=off

# The first run compiles PELMORA.PRM; the timed runs load it.
"$pelmora" @empty.cmd

# A --prepare given once applies to every command: one each (`true` for the first two) keeps the
# touch to the recompiling run.
hyperfine -N --warmup 20 --runs "$runs" --export-csv startup.csv \
  --prepare true --command-name "/bin/true" "/bin/true" \
  --prepare true --command-name "pelmora @empty.cmd" "$pelmora @empty.cmd" \
  --prepare "touch $work/PELMORA.CFG" --command-name "pelmora @empty.cmd (recompiling)" \
  "$pelmora @empty.cmd"

# Medians: a start-up of a millisecond or two is easily disturbed by anything else running.
echo
awk -F, 'NR == 2 { base = $4 }
         NR > 1  { printf "%-34s %8.3f ms   %6.1f x /bin/true (medians)\n", $1, $4 * 1000, $4 / base }' \
  startup.csv

# The aim: a run with an empty command file (run lock, configuration, log, screen in memory)
# costs at most twice the start of /bin/true.
awk -F, -v limit="${LIMIT:-2.0}" 'NR == 2 { base = $4 }
  NR == 3 { ratio = $4 / base }
  END { if (ratio > limit) { printf "FAIL: %.2f x /bin/true (limit %.1f)\n", ratio, limit; exit 1 }
        printf "OK: %.2f x /bin/true (limit %.1f)\n", ratio, limit }' startup.csv
