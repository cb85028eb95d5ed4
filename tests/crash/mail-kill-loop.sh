#!/usr/bin/env bash
# Kills GETMAIL and PUTMAIL at random moments and checks that no mail is lost, cut short or
# doubled, and that no temporary file outlives the next run.
#
# Each round lays out eight packets of random sizes (a few of several MB) at the sending system,
# starts the function, sends SIGKILL after a random 0..MAX_MS milliseconds, runs the function again
# to its end, and then checks every packet by its SHA-1: it must be whole at exactly one place,
# its source or the receiving inbound directory. Rounds alternate between GETMAIL and PUTMAIL.
#
#   tests/crash/mail-kill-loop.sh [KILLS] [PELMORA]   KILLS default 40; PELMORA default
#                                                      build-dev/pelmora
# Environment: MAX_MS (default: the time of one undisturbed run), KEEP=1 keeps the work directory.
set -uo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

kills="${1:-40}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
pelmora="${2:-$repo/build-dev/pelmora}"
max_ms="${MAX_MS:-50}"
[ -x "$pelmora" ] || { echo "no program at $pelmora"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-kill-XXXXXX")"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p pool
mail_dirs c u
{
  mail_config
  printf 'LOGFILE C:\\DB\\PELMORA.LOG\nLOGLEVEL TERSE\n'
} >PELMORA.CFG
export PELMORA_DRIVE_C="$work/c" PELMORA_DRIVE_U="$work/u" PELMORA_SCREEN=off PELMORA_SETTLE=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# A pool of 16 packets: most small, some of one to four MB. Distinct random bytes each.
for i in $(seq 0 15); do
  if [ $((i % 5)) -eq 0 ]; then
    size=$(( (1 + RANDOM % 4) * 1048576 + RANDOM ))
  else
    size=$(( RANDOM * 2 ))
  fi
  head -c "$size" /dev/urandom > "pool/P$i"
done
declare -A sum_of
for f in pool/*; do sum_of[$(sha1sum < "$f" | cut -d' ' -f1)]="$f"; done

old_sum=$(echo old | sha1sum | cut -d' ' -f1)

# How long one undisturbed round takes here: the kills are spread over that time (plus the start
# of the program), unless MAX_MS is given.
lay_out() {
  start=$((RANDOM % 16))
  sources=()
  k=0
  for dir in queue outbound; do
    for p in H N C I; do
      src="$from/db/$dir/$p-$tag"
      cp "pool/P$(( (start + k) % 16 ))" "$src"
      sources+=("$src")
      k=$((k + 1))
    done
  done
}
if [ -z "${MAX_MS:-}" ]; then
  from=u tag=00102S.05L
  lay_out
  t0=$(date +%s%N)
  "$pelmora" GETMAIL >/dev/null 2>&1
  max_ms=$(( ($(date +%s%N) - t0) / 1000000 + 2 ))
  rm -rf c/db/inmail/*
fi

lost=0 partial=0 duplicated=0 temps_left=0 failed_runs=0 hit=0

for round in $(seq 1 "$kills"); do
  if [ $((round % 2)) -eq 1 ]; then
    fn=GETMAIL from=u tag=00102S.05L to=c/db/inmail
  else
    fn=PUTMAIL from=c tag=00102S.05K to=u/db/inmail
  fi
  rm -rf c/db/inmail/* u/db/inmail/* c/db/inmail/.pelmora* u/db/inmail/.pelmora*
  # Eight packets from the pool, taken from a random start.
  lay_out
  # Sometimes a name at the receiver is taken already, so that names are stepped.
  if [ $((RANDOM % 3)) -eq 0 ]; then echo old > "$to/X100102S.05K"; echo old > "$to/X100102S.05L"; fi

  "$pelmora" "$fn" >/dev/null 2>&1 &
  pid=$!
  us=$(( (RANDOM * 32768 + RANDOM) % (max_ms * 1000) ))
  sleep "$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))"
  kill -9 "$pid" 2>/dev/null && hit=$((hit + 1))
  wait "$pid" 2>/dev/null

  if ! "$pelmora" "$fn" >/dev/null 2>&1; then
    failed_runs=$((failed_runs + 1))
    echo "round $round: $fn after the kill did not end with 0"
  fi

  # Where each packet is now.
  declare -A count=()
  for src in "${sources[@]}"; do
    [ -f "$src" ] && s=$(sha1sum < "$src" | cut -d' ' -f1) && count[$s]=$(( ${count[$s]:-0} + 1 ))
  done
  for f in "$to"/*; do
    [ -f "$f" ] || continue
    s=$(sha1sum < "$f" | cut -d' ' -f1)
    [ "$s" = "$old_sum" ] && continue
    if [ -n "${sum_of[$s]:-}" ]; then
      count[$s]=$(( ${count[$s]:-0} + 1 ))
    else
      partial=$((partial + 1))
      echo "round $round: partial or unknown file $f"
    fi
  done
  k=0
  for src in "${sources[@]}"; do
    s=$(sha1sum < "pool/P$(( (start + k) % 16 ))" | cut -d' ' -f1)
    k=$((k + 1))
    n=${count[$s]:-0}
    if [ "$n" -eq 0 ]; then lost=$((lost + 1)); echo "round $round: lost $src"; fi
    if [ "$n" -gt 1 ]; then duplicated=$((duplicated + 1)); echo "round $round: $src doubled"; fi
  done
  unset count
  t=$(find c u -name ".pelmora-*" | wc -l)
  if [ "$t" -gt 0 ]; then temps_left=$((temps_left + t)); echo "round $round: temporary files left"; fi
done

finished=$(grep -c "Finishing the interrupted move" c/db/PELMORA.LOG)
echo "kills=$kills lost=$lost partial=$partial duplicated=$duplicated temps_left=$temps_left" \
  "(killed while running: $hit, moves finished by the next run: $finished, kill window ${max_ms} ms; runs after a kill that failed: $failed_runs)"
[ "$lost" -eq 0 ] && [ "$partial" -eq 0 ] && [ "$duplicated" -eq 0 ] && [ "$temps_left" -eq 0 ] &&
  [ "$failed_runs" -eq 0 ]
