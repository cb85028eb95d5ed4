#!/usr/bin/env bash
# Two configuration directories over the same mail trees, started together: GETMAIL with GETMAIL
# (two cron jobs, a second setup), and this system's PUTMAIL with the uplink's own GETMAIL (the
# uplink's configuration has the roles the other way round). Their run locks never meet; the claims
# keep each file to one of them. ROUNDS rounds each (default 20): every file arrives exactly once or
# still waits at the sender, and no claim or copy is left.
#
#   tests/crash/mail-two-configs.sh PELMORA [ROUNDS]
set -uo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora=$(realpath "${1:?usage: mail-two-configs.sh PELMORA [ROUNDS]}")
rounds=${2:-20}
root=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-twocfg-XXXXXX")
trap 'rm -rf "$root"' EXIT
export PELMORA_DRIVE_C=$root/c PELMORA_DRIVE_U=$root/u PELMORA_SCREEN=off PELMORA_SETTLE=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

config() {  # DIR ADDRESS UPLINK OWN-SIDE UP-SIDE
  mkdir -p "$1"
  {
    mail_config "$4" "$5" "$2" "$3"
    echo "LOGFILE $1/PELMORA.LOG"
  } >"$1/PELMORA.CFG"
}
config "$root/cfg1" 1:100/201 1:100/200 C U     # this system
config "$root/cfg2" 1:100/201 1:100/200 C U     # this system's second setup
config "$root/cfg3" 1:100/200 1:100/201 U C     # the uplink's own

doubled=0 lost=0 left=0 n=0
scenario() {  # NAME FN1 CFG1 FN2 CFG2 SENDER TAG INBOUND
  local name=$1 round f
  for round in $(seq 1 "$rounds"); do
    rm -rf "$root"/c "$root"/u
    mail_dirs "$root"/c "$root"/u
    local sources=()
    for p in H N C I; do
      head -c $((20000 + RANDOM)) < <(yes "$name $round $p $RANDOM") >"$root/$6/db/queue/$p-$7"
      sources+=("$root/$6/db/queue/$p-$7")
    done
    for p in H C; do
      head -c $((5000 + RANDOM)) < <(yes "$name $round net $p $RANDOM") >"$root/$6/db/outbound/$p-$7"
      sources+=("$root/$6/db/outbound/$p-$7")
    done
    local expected
    expected=$(sha1sum "${sources[@]}" | cut -d' ' -f1 | sort)
    rm -f "$root/go"
    (while [ ! -e "$root/go" ]; do :; done; PELMORA_DIR=$3 exec "$pelmora" "$2") >/dev/null 2>&1 &
    local p1=$!
    (while [ ! -e "$root/go" ]; do :; done; PELMORA_DIR=$5 exec "$pelmora" "$4") >/dev/null 2>&1 &
    local p2=$!
    sleep 0.05
    : >"$root/go"
    wait "$p1" "$p2"
    local files=()
    for f in "${sources[@]}" "$8"/*; do [ -f "$f" ] && files+=("$f"); done
    local now
    now=$(sha1sum "${files[@]}" | cut -d' ' -f1 | sort)
    n=$((n + 1))
    if [ "$(sort -u <<<"$now" | wc -l)" -lt "$(wc -l <<<"$expected")" ]; then
      lost=$((lost + 1)); echo "LOST in $name round $round"
    fi
    if [ "$(wc -l <<<"$now")" -gt "$(sort -u <<<"$now" | wc -l)" ] ||
      [ -n "$(comm -13 <(echo "$expected") <(sort -u <<<"$now"))" ]; then
      doubled=$((doubled + 1)); echo "DOUBLED in $name round $round"
    fi
    if [ -n "$(find "$root/c" "$root/u" -name '.pelmora-*')" ]; then
      left=$((left + 1)); echo "LEFT in $name round $round: $(find "$root/c" "$root/u" -name '.pelmora-*')"
    fi
  done
}
scenario "GETMAIL+GETMAIL" GETMAIL "$root/cfg1" GETMAIL "$root/cfg2" u 00102S.05L "$root/c/db/inmail"
scenario "PUTMAIL+uplink GETMAIL" PUTMAIL "$root/cfg1" GETMAIL "$root/cfg3" c 00102S.05K "$root/u/db/inmail"
echo "rounds=$n doubled=$doubled lost=$lost left=$left"
[ "$doubled" -eq 0 ] && [ "$lost" -eq 0 ] && [ "$left" -eq 0 ]
