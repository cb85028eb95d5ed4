#!/usr/bin/env bash
# GETMAIL and PUTMAIL stopped at every system call they make, and the receiving mailer taking what
# it finds before the next run.
#
# From a full trace (strace -f) of one undisturbed run of each function over a fixed batch (five
# mail files and a queue file listing two netmails), every pair (system call, k-th call of it) is
# a crash point. For each point a fresh tree is laid out and the function run under strace:
#   kill   the run is killed there (inject=NAME:signal=KILL:when=K);
#   term   a SIGTERM arrives there (inject=NAME:signal=TERM:when=K): the run ends on its own;
#   fail   the call fails with ENOSPC, then EIO (error=...), for every write, flush and rename.
# Then the receiving mailer takes every file in its inbound directory, the function runs again
# undisturbed, and the mailer takes again. Every mail file must have arrived exactly once or still
# wait under its own name at the sender (0 lost, 0 doubled), no claim or copy of the program may be
# left anywhere, and the run after the point must end with exit code 0. A failed call must end its
# run with exit code 2 and a line on standard error (a failure of the log file's write excepted:
# the log is not mail, see the summary's count).
#
#   tests/crash/mail-crash-points.sh PELMORA [SAMPLE]
#     SAMPLE  crash points per function and mode, spread evenly over the trace (default 12);
#             "all" runs every pair: the long form.
#   FUNCTIONS="GETMAIL PUTMAIL" and MODES="kill term fail" choose a part (to run parts side by side).
# Skipped (exit 77) where strace is missing or cannot inject.
set -uo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora=$(realpath "${1:?usage: mail-crash-points.sh PELMORA [SAMPLE]}")
sample=${2:-12}
need_strace_inject

root=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-points-XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$root"' EXIT
export PELMORA_DIR=$root/cfg PELMORA_DRIVE_C=$root/c PELMORA_DRIVE_U=$root/u PELMORA_SCREEN=off
export PELMORA_SETTLE=0 PELMORA_WAIT=0 PELMORA_DELETE_WORKERS=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# The batch of each function, laid out once in a pool and copied into a fresh tree for each point:
# three echomail bundles and two netmail packets for the receiver, and a queue file listing two
# netmails.
make_pool() {
  if [ "$1" = GETMAIL ]; then
    mail_batch "$root/pool/$1/u" 00102S.05L "$1"
  else
    mail_batch "$root/pool/$1/c" 00102S.05K "$1"
  fi
}
fresh() {
  rm -rf "$root"/c "$root"/u "$root"/taken "$root"/cfg/.PELMORA.JNL*
  mail_dirs "$root"/c "$root"/u
  mkdir -p "$root"/taken/{1,2}
  cp -a "$root/pool/$fn/." "$root/"
}
select_fn() {
  fn=$1
  local from tag
  if [ "$fn" = GETMAIL ]; then from=u tag=00102S.05L; else from=c tag=00102S.05K; fi
  sources=("$root/$from"/db/queue/{H,N,C}-$tag "$root/$from"/db/outbound/{H,I}-$tag)
  if [ "$fn" = GETMAIL ]; then inbound=$root/c/db/inmail; else inbound=$root/u/db/inmail; fi
  fresh
  expected=$(sha1sum "${sources[@]}" | cut -d' ' -f1 | sort)
}

mkdir -p "$root/cfg"
{
  mail_config
  printf 'LOGFILE L:\\PELMORA.LOG\nLOGLEVEL VERBOSE\n'
} >"$root/cfg/PELMORA.CFG"
mkdir -p "$root/log"
export PELMORA_DRIVE_L=$root/log
(cd "$root" && "$pelmora" NOTHING >/dev/null 2>&1)
# The configuration's identity file is made by its first mail run: made here, so that the traced
# run and every run after it meet the same files.
mail_dirs "$root"/c "$root"/u
(cd "$root" && "$pelmora" GETMAIL >/dev/null 2>&1) || true

# The receiving mailer takes every plain file from its inbound directory (hidden ones are not
# mail to it), into taken/1 the first time and taken/2 the second.
take() { find "$inbound" -maxdepth 1 -type f ! -name '.*' -exec mv -t "$root/taken/$1" {} +; }

lost=0 doubled=0 left=0 bad_rc=0 silent=0 runs=0 log_write=0



make_pool GETMAIL
make_pool PUTMAIL
for function in ${FUNCTIONS:-GETMAIL PUTMAIL}; do
  select_fn "$function"
  (cd "$root" && strace -f -qq -y -o "$root/trace" "$pelmora" "$fn") >/dev/null 2>&1 ||
    { echo "FAIL: undisturbed $fn run"; exit 1; }
  trace_pairs "$root/trace" >"$root/pairs"
  # Writes, flushes and renames: where the disk can fail.
  grep -E '^(write|pwrite64|writev|copy_file_range|fsync|fdatasync|syncfs|rename|renameat|renameat2|link|unlink|unlinkat) ' \
    "$root/pairs" >"$root/io_pairs"
  echo "$fn: $(wc -l <"$root/pairs") crash points in the trace, $(wc -l <"$root/io_pairs") of them writes, flushes, renames and deletes"
  for mode in ${MODES:-kill term fail}; do
    if [ "$mode" = fail ]; then list=$root/io_pairs; else list=$root/pairs; fi
    while read -r name k what; do
      for action in $([ "$mode" = fail ] && echo "error=ENOSPC error=EIO" || echo "signal=$([ $mode = kill ] && echo KILL || echo TERM)"); do
        fresh
        rc=0
        { (cd "$root" && exec strace -f -qq -o /dev/null -e trace="$name" \
          -e inject="$name:$action:when=$k" "$pelmora" "$fn") >/dev/null 2>"$root/stderr"; } \
          2>/dev/null || rc=$?
        runs=$((runs + 1))
        if [ "$mode" = fail ] && [ "$rc" -ne 2 ]; then
          # A run that did not notice: only the log's own write may fail so, and the journal's
          # "done" mark, which is never flushed (a batch found named but not done has nothing left
          # to do).
          # A write to a pipe is not the program's: the sanitizer runtime probes memory that way.
          if [ "$rc" -eq 0 ] && [[ "$what" == pipe:* ]]; then
            :
          elif [ "$rc" -eq 0 ] && { [[ "$what" == *PELMORA.LOG* ]] ||
            [[ "$what" == *.PELMORA.JNL*'"\nD\t.'* ]]; }; then
            log_write=$((log_write + 1))
          else
            silent=$((silent + 1)); echo "NOT REPORTED: $fn $name:$action:when=$k exit $rc"
          fi
        elif [ "$mode" = fail ] && [ ! -s "$root/stderr" ]; then
          silent=$((silent + 1)); echo "NO LINE: $fn $name:$action:when=$k"
        fi
        take 1
        rc2=0
        (cd "$root" && "$pelmora" "$fn") >/dev/null 2>"$root/stderr2" || rc2=$?
        take 2
        if [ "$rc2" -ne 0 ]; then
          bad_rc=$((bad_rc + 1)); echo "NEXT RUN exit $rc2 after $fn $name:$action:when=$k: $(cat "$root/stderr2")"
        fi
        check_batch "$fn $mode $name:$action:when=$k"
      done
    done < <(pick_points "$sample" <"$list")
  done
done

echo "runs=$runs lost=$lost doubled=$doubled left=$left next_run_failed=$bad_rc" \
  "failures_not_reported=$silent log_or_done_mark_writes_tolerated=$log_write"
[ "$lost" -eq 0 ] && [ "$doubled" -eq 0 ] && [ "$left" -eq 0 ] && [ "$bad_rc" -eq 0 ] && [ "$silent" -eq 0 ]
