#!/usr/bin/env bash
# `pelmora --give-back SRC` stopped at every system call it makes, for a source an older version's
# batch left kept back (its named copy is gone: the mailer took it, or it never got there).
#
# The tree is laid out once: an older version's journal naming the uplink's N-00102S.05L as
# copied to C:\DB\INMAIL\X110102S.05K, a copy that is not there, and one GETMAIL run that keeps the
# source back (exit 2). From a trace (strace -f) of one undisturbed --give-back of that source,
# every pair (system call, k-th call of it) is a crash point; for each one the tree is put back
# and --give-back run under strace:
#   kill   killed there (inject=NAME:signal=KILL:when=K);
#   fail   the call fails with ENOSPC, then EIO, for every write, flush and rename.
# Then the sysop's way out is taken undisturbed: --give-back again (done, or refused because the
# first one was done: "is not a claim ... or a source kept back"), and two GETMAIL runs. The source
# must have arrived exactly once with its bytes (under the name the run gives it), be gone from the uplink's queue, no claim or copy
# may be left, both GETMAIL runs must end with exit code 0, and --pending must show nothing kept
# back. A failed call must end --give-back with a non-zero exit code and a line on standard error.
#
#   tests/crash/mail-give-back-points.sh PELMORA [SAMPLE]
#     SAMPLE  crash points per mode, spread evenly over the trace (default 16); "all": every one.
# Skipped (exit 77) where strace is missing or cannot inject.
set -uo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora=$(realpath "${1:?usage: mail-give-back-points.sh PELMORA [SAMPLE]}")
sample=${2:-16}
need_strace_inject

root=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/pelmora-give-back-XXXXXX")")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$root"' EXIT
export PELMORA_DIR=$root/cfg PELMORA_DRIVE_C=$root/c PELMORA_DRIVE_U=$root/u PELMORA_SCREEN=off
export PELMORA_SETTLE=0 PELMORA_WAIT=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

q='U:\DB\QUEUE\' in='C:\DB\INMAIL\'
src=$root/u/db/queue/N-00102S.05L
bytes="a bundle whose copy the mailer took"

# The tree in the pool: the configuration, its identity, the older version's journal and the
# GETMAIL run that kept the source back.
mkdir -p "$root/cfg"
mail_config >"$root/cfg/PELMORA.CFG"
mail_dirs "$root"/c "$root"/u
(cd "$root" && "$pelmora" GETMAIL >/dev/null 2>&1) || { echo "FAIL: first GETMAIL"; exit 1; }
printf '%s' "$bytes" >"$src"
mtime_ns=$(stat -c '%.9Y' "$src" | tr -d .)
id="$(stat -c '%d %i %s' "$src") $mtime_ns"
printf '\nB\t.\nM\t%sN-00102S.05L\t%s.pelmora-00000002.tmp\t%sX110102S.05K\t%s\t1 2 %s\t.\n' \
  "$q" "$in" "$in" "$id" "${#bytes}" >"$root/cfg/.PELMORA.JNL"
rc=0
(cd "$root" && "$pelmora" GETMAIL >/dev/null 2>"$root/stderr") || rc=$?
grep -q 'is kept back' "$root/stderr" && [ "$rc" -eq 2 ] ||
  { echo "FAIL: the source was not kept back (exit $rc): $(cat "$root/stderr")"; exit 1; }
mkdir -p "$root/pool"
cp -a "$root/cfg" "$root/c" "$root/u" "$root/pool/"
fresh() {
  rm -rf "$root/cfg" "$root/c" "$root/u"
  cp -a "$root/pool/." "$root/"
}


fresh
(cd "$root" && strace -f -qq -y -o "$root/trace" "$pelmora" --give-back "${q}N-00102S.05L") \
  >/dev/null 2>&1 || { echo "FAIL: undisturbed --give-back"; exit 1; }
trace_pairs "$root/trace" >"$root/pairs"
grep -E '^(write|pwrite64|writev|fsync|fdatasync|rename|renameat|renameat2|link|unlink|unlinkat) ' \
  "$root/pairs" >"$root/io_pairs"
echo "--give-back: $(wc -l <"$root/pairs") crash points, $(wc -l <"$root/io_pairs") writes, flushes, renames and deletes"

lost=0 doubled=0 left=0 bad=0 silent=0 runs=0
for mode in kill fail; do
  if [ "$mode" = fail ]; then list=$root/io_pairs; else list=$root/pairs; fi
  while read -r name k what; do
    for action in $([ "$mode" = fail ] && echo "error=ENOSPC error=EIO" || echo signal=KILL); do
      at="$name:$action:when=$k"
      fresh
      rc=0
      { (cd "$root" && exec strace -f -qq -o /dev/null -e trace="$name" -e inject="$at" \
        "$pelmora" --give-back "${q}N-00102S.05L") >/dev/null 2>"$root/stderr"; } 2>/dev/null ||
        rc=$?
      runs=$((runs + 1))
      # Every failed call of the program's own files is reported: an exit code and a line. A write
      # elsewhere (standard output, the sanitizer runtime's probes through a pipe) is not its file.
      if [ "$mode" = fail ] && { [ "$name" != write ] || [[ "$what" == "$root"/* ]]; }; then
        if [ "$rc" -eq 0 ]; then
          silent=$((silent + 1)); echo "NOT REPORTED: $at ($what)"
        elif [ ! -s "$root/stderr" ]; then
          silent=$((silent + 1)); echo "NO LINE: $at exit $rc"
        fi
      fi
      # The sysop's way out, undisturbed.
      rc1=0 rc2=0 rc3=0
      (cd "$root" && "$pelmora" --give-back "${q}N-00102S.05L") >/dev/null 2>"$root/stderr1" || rc1=$?
      if [ "$rc1" -ne 0 ] && ! grep -q 'or a source kept back' "$root/stderr1"; then
        bad=$((bad + 1)); echo "SECOND --give-back exit $rc1 after $at: $(cat "$root/stderr1")"
      fi
      (cd "$root" && "$pelmora" GETMAIL) >/dev/null 2>"$root/stderr2" || rc2=$?
      (cd "$root" && "$pelmora" GETMAIL) >/dev/null 2>>"$root/stderr2" || rc3=$?
      if [ "$rc2" -ne 0 ] || [ "$rc3" -ne 0 ]; then
        bad=$((bad + 1)); echo "GETMAIL exit $rc2/$rc3 after $at: $(cat "$root/stderr2")"
      fi
      mapfile -t got < <(find "$root/c/db/inmail" -type f ! -name '.*')
      if [ "${#got[@]}" -eq 0 ]; then
        lost=$((lost + 1)); echo "LOST at $at"
      elif [ "${#got[@]}" -ne 1 ] || [ "$(cat "${got[0]}")" != "$bytes" ] || [ -e "$src" ]; then
        doubled=$((doubled + 1)); echo "DOUBLED or torn at $at: ${got[*]}"
      fi
      hidden=$(find "$root/c" "$root/u" -name '.pelmora-*')
      if [ -n "$hidden" ]; then left=$((left + 1)); echo "LEFT at $at: $hidden"; fi
      if (cd "$root" && "$pelmora" --pending 2>&1) | grep -q 'kept back'; then
        bad=$((bad + 1)); echo "STILL KEPT BACK after $at"
      fi
    done
  done < <(pick_points "$sample" <"$list")
done

echo "runs=$runs lost=$lost doubled=$doubled left=$left bad_exit_or_state=$bad failures_not_reported=$silent"
[ "$lost" -eq 0 ] && [ "$doubled" -eq 0 ] && [ "$left" -eq 0 ] && [ "$bad" -eq 0 ] && [ "$silent" -eq 0 ]
