#!/usr/bin/env bash
# Times TICKFIX and TICKCHK at two sizes each, the second ten times the first:
#
#   TICKFIX   100 netmails from a tick processor (and 50 others), 1,000 files in the inbound
#             directory it searches; then 1,000 netmails (and 500 others) with 10,000 files
#   TICKCHK   25 TIC files among 1,000 files in the inbound directory; then 250 among 10,000
#
# A third of the netmails name a file that is there, a third one that was repacked under another
# extension (the subject is repaired), a third one that is gone; every netmail gets the DIR flag.
# A third of the TICs name a present file, a third a repacked one, a third a missing one. Each run
# works on a fresh copy of the generated system (hyperfine --prepare), so every run does the same
# work. The aim: ten times the work takes at most fifteen times as long.
#
# Needs hyperfine (Debian package hyperfine) and perl.
#
#   bench/tick.sh [BUILD_DIR]      default: build-bench, a release build made here
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build-bench}"
runs="${RUNS:-10}"

if [ ! -x "$build/pelmora" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target pelmora >/dev/null
pelmora="$build/pelmora"

work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench-tick-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# generate DIR NETMAILS TICS FILES: a system in DIR (drive C: is DIR/c).
generate() {
  local dir="$1"
  mkdir -p "$dir/c/db/in" "$dir/c/db/netmail" "$dir/c/db/ticks"
  cat > "$dir/PELMORA.CFG" <<'EOF'
ADDRESS 1:100/201
INBOUND C:\DB\IN
NETMAIL C:\DB\NETMAIL
LOGFILE C:\DB\PELMORA.LOG
LOGLEVEL VERBOSE
TICKDIRECT YES
KILLNOFOUND NO
KILLEMPTYTIC NO
RESCANFILE C:\DB\RESCAN.NOW
EOF
  perl - "$dir/c/db" "$2" "$3" "$4" <<'EOF'
use strict;
my ($db, $msgs, $tics, $files) = @ARGV;
my $count = 0;
sub put { my ($path, $bytes) = @_; open(my $f, '>:raw', $path) or die "$path: $!"; print $f $bytes; close $f; }
sub file { put("$db/in/$_[0]", "x" x 100); $count++; }
# Stored netmail: from, to, subject, date, 22 bytes of numbers, attribute, reply link, text.
# Attribute 0x0100: written on this system (Local).
sub msg {
  my ($n, $from, $subject, $text) = @_;
  put("$db/netmail/$n.MSG", pack("a36 a36 a72 a20 x22 v v", $from, "Sysop", $subject,
                                 "01 Jan 24  12:00:00", 0x0100, 0) . $text);
}
for my $i (1 .. $msgs) {
  my $name = sprintf("F%05d", $i);
  file("$name.ZIP") if $i % 3 == 0;
  file("$name.RAR") if $i % 3 == 1;
  msg($i, "Hatch TICK", "C:\\DB\\IN\\$name.ZIP C:\\DB\\TICKS\\$name.TIC",
      "\x01MSGID: 1:100/201 " . sprintf("%08x", $i) . "\r\x01" . "FLAGS IMM\rFile $name\r\0");
}
for my $i (1 .. $msgs / 2) { msg($msgs + $i, "Joe Sysop", "Hello", "Hello\r\0"); }
for my $i (1 .. $tics) {
  my $name = sprintf("P%05d", $i);
  file("$name.ZIP") if $i % 3 == 0;
  file("$name.RAR") if $i % 3 == 1;
  put("$db/in/$name.TIC", "Area BENCHFILES\r\nOrigin 1:100/200\r\nFrom 1:100/200\r\n" .
      "File $name.ZIP\r\nDesc A file of the bench\r\nCrc 12345678\r\nCreated by Bench\r\n" .
      "Path 1:100/200 0\r\nSeenby 1:100/200\r\nSeenby 1:100/201\r\nPw SECRET\r\n");
  $count++;
}
for (my $i = 1; $count < $files; $i++) { file(sprintf("Z%07d.DAT", $i)); }
EOF
  # Compile the configuration once, so that the runs only load it.
  : > "$dir/empty.cmd"
  (cd "$dir" && PELMORA_SCREEN=off PELMORA_DRIVE_C="$dir/c" "$pelmora" @empty.cmd >/dev/null)
  rm -f "$dir/c/db/PELMORA.LOG"
}

echo "generating the systems"
generate "$work/fix-small" 100 0 1000
generate "$work/fix-large" 1000 0 10000
generate "$work/chk-small" 0 25 1000
generate "$work/chk-large" 0 250 10000

export PELMORA_SCREEN=off
# bench NAME FUNCTION: runs FUNCTION on a fresh copy of the system NAME.
bench() {
  local run="$work/run-$1"
  hyperfine --runs "$runs" --warmup 1 --style basic --export-json "$work/$1.json" \
    --prepare "rm -rf '$run' && cp -a '$work/$1' '$run' && sync" \
    -n "$2 $1" "cd '$run' && PELMORA_DRIVE_C='$run/c' '$pelmora' $2"
}
bench fix-small TICKFIX
bench fix-large TICKFIX
bench chk-small TICKCHK
bench chk-large TICKCHK

mean() { perl -ne 'print $1 if /"mean":\s*([0-9.eE+-]+)/ && !$done++' "$work/$1.json"; }
echo
for f in fix chk; do
  small=$(mean "$f-small")
  large=$(mean "$f-large")
  perl -e 'printf "%s: %.1f ms -> %.1f ms, ten times the work took %.1f times as long\n",
           $ARGV[0], $ARGV[1] * 1000, $ARGV[2] * 1000, $ARGV[2] / $ARGV[1]' \
    "$([ $f = fix ] && echo TICKFIX || echo TICKCHK)" "$small" "$large"
done
