#!/usr/bin/env bash
# The configuration's identity where the world blurs paths: ROUNDS rounds (default 20) of each
#
#   two hosts   two configuration directories reached at the same path, each in a mount
#               namespace of its own (two machines mounting their own /etc/pelmora and the same
#               mail share), both running GETMAIL over the same queue at once;
#   moved       GETMAIL killed in the middle, its configuration directory moved, GETMAIL from the
#               new place (another configuration running GETMAIL beside it);
#   copied      GETMAIL killed in the middle, its configuration directory copied (cp -a): GETMAIL
#               from the copy ends with exit code 3 and changes nothing, GETMAIL from the original
#               finishes the batch.
#
# After each round every file arrived exactly once or still waits at the sender, and no claim,
# copy or temporary is left. Without mount namespaces (not root, no unshare) the first is skipped.
#
#   tests/crash/mail-config-identity.sh PELMORA [ROUNDS]
set -uo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora=$(realpath "${1:?usage: mail-config-identity.sh PELMORA [ROUNDS]}")
rounds=${2:-20}
root=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-identity-XXXXXX")
trap 'rm -rf "$root"' EXIT
export PELMORA_DRIVE_C=$root/c PELMORA_DRIVE_U=$root/u PELMORA_SCREEN=off PELMORA_SETTLE=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

config() {  # DIR
  mkdir -p "$1"
  mail_config >"$1/PELMORA.CFG"
}

# A fresh mail tree with the uplink's files for us; their checksums in $root/expected.
fresh_mail() {  # TAG
  rm -rf "$root"/c "$root"/u
  mail_dirs "$root"/c "$root"/u
  local p
  for p in H N C I; do
    head -c $((200000 + RANDOM * 8)) < <(yes "$1 $p $RANDOM") >"$root/u/db/queue/$p-00102S.05L"
  done
  for p in H C; do
    head -c $((5000 + RANDOM)) < <(yes "$1 net $p $RANDOM") >"$root/u/db/outbound/$p-00102S.05L"
  done
  sha1sum "$root"/u/db/queue/* "$root"/u/db/outbound/* | cut -d' ' -f1 | sort >"$root/expected"
}

doubled=0 lost=0 left=0 failed=0 n=0 copies=0
# Counts what the round lost, doubled or left behind.
judge() {  # NAME ROUND
  local files=() f now
  for f in "$root"/u/db/queue/* "$root"/u/db/outbound/* "$root"/c/db/inmail/*; do
    [ -f "$f" ] && files+=("$f")
  done
  now=$(sha1sum "${files[@]}" | cut -d' ' -f1 | sort)
  n=$((n + 1))
  if [ -n "$(comm -23 "$root/expected" <(sort -u <<<"$now"))" ]; then
    lost=$((lost + 1)); echo "LOST in $1 round $2"
  fi
  if [ "$(wc -l <<<"$now")" -gt "$(sort -u <<<"$now" | wc -l)" ] ||
    [ -n "$(comm -13 "$root/expected" <(sort -u <<<"$now"))" ]; then
    doubled=$((doubled + 1)); echo "DOUBLED in $1 round $2"
  fi
  if [ -n "$(find "$root/c" "$root/u" -name '.pelmora-*')" ]; then
    left=$((left + 1)); echo "LEFT in $1 round $2: $(find "$root/c" "$root/u" -name '.pelmora-*')"
  fi
}

# GETMAIL from DIR, killed after a random moment of up to 60 ms.
killed_run() {  # DIR
  PELMORA_DIR=$1 "$pelmora" GETMAIL >/dev/null 2>&1 &
  local pid=$!
  sleep "0.0$((RANDOM % 6))$((RANDOM % 10))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

run() {  # NAME ROUND DIR EXPECTED-EXIT
  PELMORA_DIR=$3 "$pelmora" GETMAIL >"$root/out" 2>&1
  local rc=$?
  if [ "$rc" -ne "$4" ]; then
    failed=$((failed + 1)); echo "EXIT $rc (not $4) in $1 round $2 from $3: $(cat "$root/out")"
  fi
}

if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
  config "$root/hostA"
  config "$root/hostB"
  mkdir -p "$root/etc"
  for round in $(seq 1 "$rounds"); do
    fresh_mail "two hosts $round"
    rm -f "$root/go"
    for h in hostA hostB; do
      unshare -m --propagation private sh -c '
        mount --bind "$1" "$2/etc" || exit 99
        while [ ! -e "$2/go" ]; do :; done
        PELMORA_DIR=$2/etc exec "$3" GETMAIL' sh "$root/$h" "$root" "$pelmora" >/dev/null 2>&1 &
    done
    sleep 0.1
    : >"$root/go"
    wait
    # Whatever one host found claimed by the other is taken by the next runs.
    for h in hostA hostB; do
      unshare -m --propagation private sh -c 'mount --bind "$1" "$2/etc" &&
        PELMORA_DIR=$2/etc exec "$3" GETMAIL' sh "$root/$h" "$root" "$pelmora" >/dev/null 2>&1
    done
    judge "two hosts" "$round"
  done
else
  echo "two hosts: skipped (needs root and mount namespaces)"
fi

config "$root/other"
for round in $(seq 1 "$rounds"); do
  rm -rf "$root/moved"*
  config "$root/moved-0"
  fresh_mail "moved $round"
  killed_run "$root/moved-0"
  mv "$root/moved-0" "$root/moved-1"
  PELMORA_DIR=$root/other "$pelmora" GETMAIL >/dev/null 2>&1 &
  run moved "$round" "$root/moved-1" 0
  wait
  run moved "$round" "$root/moved-1" 0
  judge moved "$round"
done

for round in $(seq 1 "$rounds"); do
  rm -rf "$root/original" "$root/copy"
  config "$root/original"
  fresh_mail "copied $round"
  # The first round's copy is made before any run of the original; the others after one, which
  # made the configuration's identity.
  [ "$round" -eq 1 ] || run copied "$round" "$root/original" 0
  fresh_mail "copied $round"
  killed_run "$root/original"
  cp -a "$root/original" "$root/copy"
  # A copy made before any run made the identity is only a second configuration.
  want=0
  [ -f "$root/copy/.PELMORA.ID" ] && want=3 && copies=$((copies + 1))
  before=$(cd "$root" && find c u -type f | sort | xargs sha1sum)
  run copied "$round" "$root/copy" "$want"
  if [ "$want" -eq 3 ] && [ "$(cd "$root" && find c u -type f | sort | xargs sha1sum)" != "$before" ]; then
    failed=$((failed + 1)); echo "CHANGED by the copy in copied round $round"
  fi
  run copied "$round" "$root/original" 0
  judge copied "$round"
done

echo "rounds=$n doubled=$doubled lost=$lost left=$left wrong exits=$failed (copies told apart: $copies)"
[ "$doubled" -eq 0 ] && [ "$lost" -eq 0 ] && [ "$left" -eq 0 ] && [ "$failed" -eq 0 ]
