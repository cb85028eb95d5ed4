#!/usr/bin/env bash
# Runs every function on the sample system (examples/system, through the scripts in
# examples/demo) once with the Linux programs and once with the Windows programs under wine, and
# compares what the runs leave: every file byte for byte, and the activity log line by line with
# the time stamps taken off. Host paths in the log differ in form only (Z:\tmp\... against
# /tmp/...), and are written as the sample system's own root on both sides before comparing.
#
#   tests/windows/sample-system.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# WINEPREFIX must name a prepared prefix (scripts/test makes one in the Windows build directory).
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
linux="$(cd "$1" && pwd)"
windows="$(cd "$2" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-sample-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# One side: a copy of the sample system, every demo script run in it in order.
run_side() {
  local side=$1 pelmora=$2 adf=$3 root=$4
  local dir="$scratch/$side"
  mkdir -p "$dir"
  cp -a "$repo/examples/system/." "$dir/"
  find "$dir" -name .keep -delete
  (
    cd "$dir"
    export PELMORA="$pelmora" PELMORA_ADF="$adf" EXAMPLES="$repo/examples" DEMO_SYSTEM="$dir"
    export PELMORA_DRIVE_C="$root$dir/c" PELMORA_DRIVE_U="$root$dir/u" PELMORA_SETTLE=0 PELMORA_TICWAIT=0
    export TZ=UTC
    for script in "$repo"/examples/demo/*.sh; do
      bash "$script" >"$scratch/$side.$(basename "$script").out" 2>&1 || true
    done
  )
}

# wine runs a Windows program with its exit code; each program is wrapped in a script.
for program in pelmora pelmora-adf; do
  cat >"$scratch/wine-$program" <<WRAP
#!/bin/sh
exec timeout 120 wine "$windows/$program.exe" "\$@"
WRAP
  chmod +x "$scratch/wine-$program"
done

run_side linux "$linux/pelmora" "$linux/pelmora-adf" ""
run_side windows "$scratch/wine-pelmora" "$scratch/wine-pelmora-adf" "Z:"

status=0
# Every file but the log, byte for byte; the log without its time stamps and with the host
# paths of each side's copy written alike.
normal_log() {
  local dir=$1
  tr -d '\r' <"$dir/c/db/PELMORA.LOG" | cut -c 17- |
    sed -e 's#\\#/#g' -e "s#Z:$dir#ROOT#g; s#$dir#ROOT#g" \
      -e 's#^Identity [0-9a-f]* made#Identity ID made#'
}
# The mail journal and the configuration's identity file are left out: they hold host paths, file
# identities and a random number, each system's own.
if ! diff -r -x PELMORA.LOG -x .PELMORA.JNL -x .PELMORA.ID "$scratch/linux" "$scratch/windows"; then
  echo "sample-system: the files differ (above)" >&2
  status=1
fi
if ! diff <(normal_log "$scratch/linux") <(normal_log "$scratch/windows"); then
  echo "sample-system: the activity logs differ (above)" >&2
  status=1
fi
# What the demo scripts print (listings, dumps, exit codes), with the host paths written alike and
# the clock of the status screen and the times of the log lines it shows taken off (the two runs
# may fall in different minutes).
clock='s/[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]\{8\} [0-9]\{4\}/CLOCK/g; s/│[0-2][0-9]:[0-5][0-9]  /│HH:MM  /g'
for out in "$scratch"/linux.*.out; do
  name=${out#"$scratch"/linux.}
  if ! diff <(sed -e "s#$scratch/linux#ROOT#g" -e "$clock" "$out") \
    <(sed -e "s#Z:$scratch/windows#ROOT#g; s#$scratch/windows#ROOT#g" -e "$clock" \
      "$scratch/windows.$name"); then
    echo "sample-system: what $name prints differs (above)" >&2
    status=1
  fi
done
lines=$(wc -l <"$scratch/linux/c/db/PELMORA.LOG")
[ "$status" -eq 0 ] && echo "sample-system: the same files and the same $lines log lines on both"
exit "$status"
