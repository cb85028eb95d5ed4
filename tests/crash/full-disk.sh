#!/usr/bin/env bash
# Full disk, end to end: GETMAIL, PUTMAIL, the area tools' lists, MAKEPT, the TIC rewrite and
# PELMORA.PRM, each with the directory it writes to on a 256 KB tmpfs that is then filled to the
# last byte. Expected of every run: exit code 2, every source file and every old file as it was,
# no partial or temporary file left, and a log line (or, before the log is open, a line on
# standard error) naming the cause. A run that manages to finish anyway must leave exactly what a
# run on a disk with room leaves.
#
#   PELMORA_BIN=build/pelmora PELMORA_ADF_BIN=build/pelmora-adf tests/crash/full-disk.sh
#
# The small file system is mounted in a private mount namespace (unshare -rm), which needs no
# root where user namespaces are allowed; elsewhere the script exits 77 (skipped).
# PELMORA_KNOWN_FAIL lists scenarios that are known to fail for now (see lib.sh).
set -uo pipefail

if [ -z "${PELMORA_CRASH_NS:-}" ]; then
  if ! unshare -rm true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (unshare -rm)"
    exit 77
  fi
  PELMORA_CRASH_NS=1 exec unshare -rm bash "$0" "$@"
fi

source "$(dirname "$0")/lib.sh"

root=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-full-XXXXXX")
trap 'umount "$root/f" 2>/dev/null; rm -rf "$root"' EXIT

mount_small() {
  umount "$root/f" 2>/dev/null
  rm -rf "$root/f" && mkdir -p "$root/f"
  mount -t tmpfs -o size=256k,mode=0755 pelmora-full "$root/f"
}
# Fills the small file system to its last byte.
fill() { dd if=/dev/zero of="$root/f/zz-filler" bs=1k 2>/dev/null; true; }
unfill() { rm -f "$root/f/zz-filler"; }

# The common verdict. $1 scenario, $2 the snapshot before, $3 the snapshot a run with room left,
# $4.. the directories to compare. Logged text is looked for in the log and on standard error.
verdict() {
  local name=$1 before=$2 reference=$3
  shift 3
  unfill
  local after
  after=$(snapshot "$@")
  local temps
  temps=$(leftover_temps)
  if [ -n "$temps" ]; then
    fail "$name" "temporary files left: $temps"
  elif [ "$rc" -eq 0 ] && [ "$after" = "$reference" ]; then
    pass "$name" "(finished in the room it had, same result as with room)"
  elif [ "$rc" -ne "${want_rc:-2}" ]; then
    fail "$name" "exit code $rc, expected ${want_rc:-2}$([ "$after" = "$before" ] || echo "; files changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | sed 's/^\(.\) [0-9a-f]* /\1 /' | tr '\n' ' ')")"
  elif [ "$after" != "$before" ]; then
    fail "$name" "exit code $rc but files changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -n 4 | tr '\n' ' ')"
  elif ! grep -qi 'no space' "$root/log/PELMORA.LOG" "$root/stderr" 2>/dev/null; then
    fail "$name" "exit code $rc, files kept, but no line names the full disk"
  else
    pass "$name" "(exit $rc, files kept, cause logged)"
  fi
}

# Runs one scenario twice: once with room (the reference result), once on the filled disk.
# $1 name, $2 setup function, $3 function word, $4.. directories whose files are compared.
scenario() {
  local name=$1 setup=$2 word=$3
  shift 3
  local reference before
  new_tree && mount_small && $setup && run "$word"
  reference=$(snapshot "$@")
  new_tree && mount_small && $setup
  before=$(snapshot "$@")
  fill
  run "$word"
  verdict "$name" "$before" "$reference" "$@"
}

# GETMAIL: the uplink's queued mail, fetched into an inbound mail directory on the full disk.
setup_getmail() {
  INMAIL='F:\INMAIL' write_cfg
  mkdir -p "$root/f/INMAIL"
  random_file "$root/u/db/queue/H-00102S.05L" 9000
  random_file "$root/u/db/outbound/N-00102S.05L" 3000
  printf '  M  3\r\n' >"$root/u/db/outbound/Q-00102S.05L"
  cp "$source_dir/examples/system/u/db/netmail/3.MSG" "$root/u/db/netmail/"
}
scenario getmail setup_getmail GETMAIL u f

# PUTMAIL: this system's queued mail, handed into the uplink's inbound on the full disk.
setup_putmail() {
  U_INMAIL='F:\UPIN' write_cfg
  mkdir -p "$root/f/UPIN"
  random_file "$root/c/db/queue/H-00102S.05K" 9000
  random_file "$root/c/db/outbound/N-00102S.05K" 3000
  printf '  M  1\r\n' >"$root/c/db/outbound/Q-00102S.05K"
  cp "$source_dir/examples/system/c/db/netmail/1.MSG" "$root/c/db/netmail/"
}
scenario putmail setup_putmail PUTMAIL c f

# The area tools: DBRIDGE.ADF and the old lists (short: each new one needs more room than its old
# one had) on the full disk.
setup_lists() {
  MAILERDIR='F:\DB' CHECKLIST='F:\AREAS.CHK' PURGELIST='F:\PURGE.LST' ECHOLIST='F:\ECHO.LST' \
    write_cfg
  mkdir -p "$root/f/DB"
  make_adf "$root/f/DB/DBRIDGE.ADF"
  for l in DB/AREAS.BBS PURGE.LST ECHO.LST; do
    printf 'the old list, kept until a whole new one is written\r\n' >"$root/f/$l"
  done
  : >"$root/f/AREAS.CHK"  # the new one (2 KB) would fit in the room the old one had
}
scenario areasbbs setup_lists AREASBBS f
scenario chkareas setup_lists CHKAREAS f
# PURGELST does not stop a nightly command file, but its failure is the run's: the old list
# stays, and the exit code is 2.
scenario purgelst setup_lists PURGELST f
scenario echolist setup_lists ECHOLIST f
scenario makept setup_lists MAKEPT f

# TICKCHK: a TIC whose file was repacked, rewritten in an inbound on the full disk.
setup_tic() {
  INBOUND='F:\IN' write_cfg
  mkdir -p "$root/f/IN"
  cp "$source_dir/examples/system/c/db/in/AP200111.TIC" "$source_dir/examples/system/c/db/in/AP200111.RAR" "$root/f/IN/"
}
scenario tickchk setup_tic TICKCHK f

# PELMORA.PRM: the configuration text changed, so the precompiled file is made again, in a
# configuration directory on the full disk.
setup_prm() {
  write_cfg
  mkdir -p "$root/f/CFG"
  cp "$root/cfg/PELMORA.PRM" "$root/f/CFG/"
  sed 's/NEWSORTGROUP 5/NEWSORTGROUP 6/' "$root/cfg/PELMORA.CFG" >"$root/f/CFG/PELMORA.CFG"
  touch -d '1 hour ago' "$root/f/CFG/PELMORA.PRM"
  export PELMORA_DIR=$root/f/CFG
}
scenario prm setup_prm PURGELST f

summary
