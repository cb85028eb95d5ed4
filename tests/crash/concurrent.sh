#!/usr/bin/env bash
# Two runs at once: MAKEPT with MAKEPT, MAKEPT with AREASBBS, GETMAIL with GETMAIL and TICKCHK
# with TICKCHK, started together on a fresh tree, ROUNDS times each (default 20). After each
# round: no file lost, none duplicated, none torn -- the tree is what the two runs one after the
# other leave -- and both runs ended with exit code 0 (the second waits on the run lock; with
# PELMORA_WAIT seconds of patience, 30 here, it does not run out).
#
#   PELMORA_BIN=build/pelmora PELMORA_ADF_BIN=build/pelmora-adf tests/crash/concurrent.sh [ROUNDS]
#
# PELMORA_KNOWN_FAIL lists scenarios that are known to fail for now (see lib.sh).
set -uo pipefail

source "$(dirname "$0")/lib.sh"

rounds=${1:-20}
root=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-two-XXXXXX")
trap 'rm -rf "$root"' EXIT
export PELMORA_WAIT=${PELMORA_WAIT:-30}

# Starts two runs together (both released by one signal file) and waits for both; exit codes in
# $rc1 and $rc2, standard error in $root/stderr1 and $root/stderr2.
run_two() {
  local go=$root/go
  rm -f "$go"
  (cd "$root" && while [ ! -e "$go" ]; do :; done && exec "$PELMORA_BIN" $1) >/dev/null 2>"$root/stderr1" &
  local p1=$!
  (cd "$root" && while [ ! -e "$go" ]; do :; done && exec "$PELMORA_BIN" $2) >/dev/null 2>"$root/stderr2" &
  local p2=$!
  sleep 0.05
  : >"$go"
  rc1=0 rc2=0
  wait "$p1" || rc1=$?
  wait "$p2" || rc2=$?
  rm -f "$go"
}

# The tree's files after the runs, without the log (whose lines interleave) and the run lock.
result() { snapshot c u f | grep -v -e 'PELMORA.LOG$' -e 'PELMORA.LCK$'; }
# Only the contents: GETMAIL names what it fetches in the order it finds the names free, so two
# runs at once may hand out the same names the other way round.
contents() { result | cut -d' ' -f1 | sort; }

# $1 scenario, $2 setup function, $3 and $4 the two command lines, $5 what is compared (result
# or contents) with what the two runs one after the other leave, in either order.
scenario() {
  local name=$1 setup=$2 a=$3 b=$4 result=${5:-result} round bad=""
  local ab ba
  new_tree && $setup && run $a && run $b
  ab=$($result)
  new_tree && $setup && run $b && run $a
  ba=$($result)
  for ((round = 1; round <= rounds; round++)); do
    new_tree && $setup
    run_two "$a" "$b"
    local got
    got=$($result)
    if [ "$rc1" -ne 0 ] || [ "$rc2" -ne 0 ]; then
      bad="round $round: exit codes $rc1 and $rc2 ($(head -c 200 "$root/stderr1" "$root/stderr2" | tr '\n' ' '))"
      break
    fi
    if [ "$got" != "$ab" ] && [ "$got" != "$ba" ]; then
      bad="round $round: the tree is neither that of $a then $b nor the other order: $(diff <(echo "$ab") <(echo "$got") | grep '^[<>]' | cut -c1-20,66- | head -n 6 | tr '\n' ' ')"
      break
    fi
  done
  if [ -n "$bad" ]; then fail "$name" "$bad"; else pass "$name" "($rounds rounds)"; fi
}

setup_adf() {
  write_cfg
  make_adf "$root/c/db/DBRIDGE.ADF"
}
scenario makept-makept setup_adf MAKEPT MAKEPT
scenario makept-areasbbs setup_adf MAKEPT AREASBBS

# GETMAIL: echomail bundles and netmail packets of every kind waiting at the uplink.
setup_getmail() {
  write_cfg
  local p
  for p in H N C I; do
    random_file "$root/u/db/queue/$p-00102S.05L" 40000
    random_file "$root/u/db/outbound/$p-00102S.05L" 20000
  done
  printf '  M  3\r\n  M  4\r\n' >"$root/u/db/outbound/Q-00102S.05L"
  cp "$source_dir"/examples/system/u/db/netmail/{3,4,5}.MSG "$root/u/db/netmail/"
}
scenario getmail-getmail setup_getmail GETMAIL GETMAIL contents

# TICKCHK: TIC files whose files were repacked, and ones whose files are there.
setup_tic() {
  write_cfg
  local i
  for i in 1 2 3 4 5 6 7 8; do
    printf 'Area FILES\r\nFile FILE000%d.ZIP\r\nDesc number %d\r\nPw X\r\n' "$i" "$i" \
      >"$root/c/db/in/FILE000$i.TIC"
    if [ $((i % 2)) -eq 0 ]; then
      echo "$i" >"$root/c/db/in/FILE000$i.RAR"
    else
      echo "$i" >"$root/c/db/in/FILE000$i.ZIP"
    fi
  done
}
scenario tickchk-tickchk setup_tic TICKCHK TICKCHK

summary
