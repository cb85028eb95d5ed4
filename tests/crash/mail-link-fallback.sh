#!/usr/bin/env bash
# GETMAIL and PUTMAIL on a file system that refuses the rename that never replaces (NFS, some
# FUSE and SMB mounts), made so by strace answering every renameat2 with EINVAL: each name is
# then moved by a hard link and the removal of the old name, journalled so that a crash between
# the two can be finished.
#
#   refused  one run per function, undisturbed: every file arrives once, no claim or copy left.
#   kill     the run killed before each link and before each removal of a name (every step of
#            the fallback, claims and copies alike; strace inject=link|unlink:signal=KILL:when=K),
#            then the receiving mailer takes what arrived before the next run, or does not; then
#            two undisturbed runs (the file system still refusing) and the mailer again. Every
#            mail file must have arrived exactly once or wait under its own name at the sender
#            (0 lost, 0 doubled), no claim or copy may be left, and both runs must end with 0.
#   second   the run killed between the link and the removal of a claim's source name, then a
#            run of a second configuration over the same directories (it must leave the source
#            with two names alone), then the first configuration again, then the second: every
#            file arrives once.
#   nolink   hard links refused too (link answers EPERM): nothing is claimed, the run ends with 2
#            and says that the file system cannot claim safely, every source stays as it was.
#
#   tests/crash/mail-link-fallback.sh PELMORA [SAMPLE]
#     SAMPLE  kill points per function, spread evenly over the steps (default: all of them).
# Skipped (exit 77) where strace is missing or cannot inject.
set -uo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora=$(realpath "${1:?usage: mail-link-fallback.sh PELMORA [SAMPLE]}")
sample=${2:-all}
need_strace_inject

root=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-linkfb-XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$root"' EXIT
export PELMORA_DIR=$root/cfg PELMORA_DRIVE_C=$root/c PELMORA_DRIVE_U=$root/u PELMORA_SCREEN=off
export PELMORA_SETTLE=0 PELMORA_WAIT=0 PELMORA_DELETE_WORKERS=1 PELMORA_DRIVE_L=$root/log
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# The batch of each function: three echomail bundles and two netmail packets for the receiver,
# and a queue file listing two netmails.
make_pool() {
  if [ "$1" = GETMAIL ]; then
    mail_batch "$root/pool/$1/u" 00102S.05L "$1"
  else
    mail_batch "$root/pool/$1/c" 00102S.05K "$1"
  fi
}
fresh() {
  rm -rf "$root"/c "$root"/u "$root"/taken "$root"/cfg/.PELMORA.JNL* "$root"/cfg/.PELMORA.NMK
  mail_dirs "$root"/c "$root"/u
  mkdir -p "$root"/taken/{1,2,3}
  cp -a "$root/pool/$fn/." "$root/"
}
select_fn() {
  fn=$1
  local from tag
  if [ "$fn" = GETMAIL ]; then from=u tag=00102S.05L; else from=c tag=00102S.05K; fi
  sources=("$root/$from"/db/queue/{H,N,C}-$tag "$root/$from"/db/outbound/{H,I}-$tag)
  queue=$root/$from/db/outbound/Q-$tag
  if [ "$fn" = GETMAIL ]; then inbound=$root/c/db/inmail; else inbound=$root/u/db/inmail; fi
  fresh
  expected=$(sha1sum "${sources[@]}" | cut -d' ' -f1 | sort)
}

mkdir -p "$root/cfg" "$root/log"
{
  mail_config
  printf 'LOGFILE L:\\PELMORA.LOG\nLOGLEVEL VERBOSE\n'
} >"$root/cfg/PELMORA.CFG"
mail_dirs "$root"/c "$root"/u
(cd "$root" && "$pelmora" GETMAIL >/dev/null 2>&1) || true  # makes the identity file

# A second configuration directory over the same mail directories (its own identity).
mkdir -p "$root/cfg2"
cp "$root/cfg/PELMORA.CFG" "$root/cfg2/"

# A run on the refusing file system; extra strace options (another injection) in "$@".
# PELMORA_DIR chooses the configuration (CFG=cfg2 the second one).
refused_run() {
  (cd "$root" && PELMORA_DIR=$root/${CFG:-cfg} exec strace -f -qq -o /dev/null -e trace=renameat2,link,unlink \
    -e inject=renameat2:error=EINVAL "$@" "$pelmora" "$fn") >/dev/null 2>"$root/stderr"
}

take() { find "$inbound" -maxdepth 1 -type f ! -name '.*' -exec mv -t "$root/taken/$1" {} +; }

lost=0 doubled=0 left=0 bad_rc=0 failed=0 runs=0
# The link lock and its clock file stay; claims and copies must not.
check() { check_batch "$1" ! -name '.pelmora-link.*'; }


make_pool GETMAIL
make_pool PUTMAIL
for function in ${FUNCTIONS:-GETMAIL PUTMAIL}; do
  select_fn "$function"
  # Undisturbed on the refusing file system: counts the steps of the fallback.
  rc=0
  (cd "$root" && exec strace -f -qq -o "$root/trace" -e trace=renameat2,link,unlink \
    -e inject=renameat2:error=EINVAL "$pelmora" "$fn") >/dev/null 2>"$root/stderr" || rc=$?
  take 1
  runs=$((runs + 1))
  links=$(grep -c '^[0-9]* *link(' "$root/trace")
  unlinks=$(grep -c '^[0-9]* *unlink(' "$root/trace")
  if [ "$rc" -ne 0 ] || [ "$links" -lt 6 ]; then
    failed=$((failed + 1)); echo "FAIL refused $fn: exit $rc, $links links: $(cat "$root/stderr")"
  fi
  check "refused $fn"
  echo "$fn: $links links and $unlinks removals in the undisturbed run"

  # Hard links refused too: nothing claimed, exit 2 and the line.
  fresh
  rc=0
  refused_run -e inject=link:error=EPERM || rc=$?
  runs=$((runs + 1))
  if [ "$rc" -ne 2 ] || ! grep -q "cannot claim safely" "$root/stderr"; then
    failed=$((failed + 1)); echo "FAIL nolink $fn: exit $rc: $(cat "$root/stderr")"
  fi
  for f in "${sources[@]}" "$queue"; do
    [ -f "$f" ] || { failed=$((failed + 1)); echo "FAIL nolink $fn: $f is not where it was"; }
  done
  check "nolink $fn"

  # The claims are the first links of the run (five mail files and the queue file): killed
  # after the link of each, before its source's name goes.
  for k in $(seq 1 6 | pick_points "$sample"); do
    fresh
    rm -f "$root"/cfg2/.PELMORA.JNL* "$root/log/PELMORA.LOG"
    { refused_run -e inject="unlink:signal=KILL:when=$k"; } 2>/dev/null || true
    runs=$((runs + 1))
    round=0
    for cfg in cfg2 cfg cfg2; do
      rc=0
      CFG=$cfg refused_run || rc=$?
      runs=$((runs + 1)) round=$((round + 1))
      if [ "$rc" -ne 0 ]; then
        bad_rc=$((bad_rc + 1))
        echo "RUN of $cfg after $fn unlink:when=$k exit $rc: $(cat "$root/stderr")"
      fi
      take $round
      if [ "$round" = 1 ] && ! grep -q "has a second name" "$root/log/PELMORA.LOG"; then
        failed=$((failed + 1)); echo "FAIL $fn unlink:when=$k: the second configuration did not leave the source alone"
      fi
    done
    check "$fn second configuration after unlink:when=$k"
  done

  for point in $( { seq 1 "$links" | sed 's/^/link:/'; seq 1 "$unlinks" | sed 's/^/unlink:/'; } | pick_points "$sample"); do
    name=${point%%:*} k=${point#*:}
    for mailer in before after; do
      fresh
      { refused_run -e inject="$name:signal=KILL:when=$k"; } 2>/dev/null || true
      runs=$((runs + 1))
      [ "$mailer" = before ] && take 1
      for second in 1 2; do
        rc=0
        refused_run || rc=$?
        runs=$((runs + 1))
        if [ "$rc" -ne 0 ]; then
          bad_rc=$((bad_rc + 1))
          echo "RUN $second after $fn $name:when=$k (mailer $mailer) exit $rc: $(cat "$root/stderr")"
        fi
        take $((second + 1))
      done
      check "$fn kill $name:when=$k, mailer $mailer"
    done
  done
done

echo "runs=$runs lost=$lost doubled=$doubled left=$left next_runs_failed=$bad_rc failed=$failed"
[ "$lost" -eq 0 ] && [ "$doubled" -eq 0 ] && [ "$left" -eq 0 ] && [ "$bad_rc" -eq 0 ] && [ "$failed" -eq 0 ]
