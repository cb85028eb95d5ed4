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
# work. The aim: ten times the work takes at most 10.5 times as long.
#
# Then the CRC check: TICKCHK over 250 TICs whose 1 MB files are all present, with Size and Crc
# lines, against `cat` of all the payloads once (page cache warm). The aim: at most 1.3 times.
# Last, the peak memory of TICKFIX putting the DIR flag into one netmail of 256 MB (the text is
# streamed, so the figure stays that of a small message).
#
# Needs hyperfine and /usr/bin/time (Debian packages hyperfine and time), perl.
#
#   bench/tick.sh [BUILD_DIR]      default: build-bench, a release build made here
set -euo pipefail

. "$(dirname "$0")/lib.sh"
bench_need hyperfine hyperfine
bench_need perl perl
bench_build "${1:-$repo/build-bench}" pelmora
bench_workdir tick

# generate DIR NETMAILS TICS FILES: a system in DIR (drive C: is DIR/c).
generate() {
  local dir="$1"
  tick_config "$dir" NO NO
  fixture_perl - "$dir/c/db" "$2" "$3" "$4" <<'EOF'
use strict;
my ($db, $msgs, $tics, $files) = @ARGV;
my $count = 0;
sub file { put("$db/in/$_[0]", "x" x 100); $count++; }
for my $i (1 .. $msgs) {
  my $name = sprintf("F%05d", $i);
  file("$name.ZIP") if $i % 3 == 0;
  file("$name.RAR") if $i % 3 == 1;
  netmail("$db/netmail/$i.MSG", "Hatch TICK", "C:\\DB\\IN\\$name.ZIP C:\\DB\\TICKS\\$name.TIC",
          "\x01MSGID: 1:100/201 " . sprintf("%08x", $i) . "\r\x01" . "FLAGS IMM\rFile $name\r\0");
}
for my $i (1 .. $msgs / 2) {
  netmail("$db/netmail/" . ($msgs + $i) . ".MSG", "Joe Sysop", "Hello", "Hello\r\0");
}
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
  compile_config "$dir" "$pelmora"
}

echo "generating the systems"
generate "$work/fix-small" 100 0 1000
generate "$work/fix-large" 1000 0 10000
generate "$work/chk-small" 0 25 1000
generate "$work/chk-large" 0 250 10000

export PELMORA_SCREEN=off PELMORA_SETTLE=0 PELMORA_TICWAIT=0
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

# The CRC system: 250 TICs, each with its 1 MB file present and its true Size and Crc.
crc="$work/chk-crc"
generate "$crc" 0 0 0
perl -MCompress::Zlib - "$crc/c/db/in" <<'PERL'
use strict;
my ($in) = @ARGV;
for my $i (1 .. 250) {
  my $name = sprintf("C%05d", $i);
  my $bytes = pack("N*", map { ($_ * 2654435761 + $i) & 0xffffffff } 1 .. 262144);
  open(my $f, '>:raw', "$in/$name.ZIP") or die; print $f $bytes; close $f;
  open(my $t, '>:raw', "$in/$name.TIC") or die;
  printf $t "Area BENCHFILES\r\nFile %s.ZIP\r\nSize %d\r\nCrc %08X\r\nDesc x\r\n" .
            "Path 1:100/200 0\r\nSeenby 1:100/201\r\n", $name, length($bytes), crc32($bytes);
  close $t;
}
PERL
# Every file matches its TIC, so a run leaves the system as it found it: the runs share it.
hyperfine --runs "$runs" --warmup 2 --style basic --export-json "$work/crc.json" \
  -n "cat of the payloads" "cat '$crc'/c/db/in/*.ZIP > /dev/null" \
  -n "TICKCHK with CRC" "cd '$crc' && PELMORA_DRIVE_C='$crc/c' '$pelmora' TICKCHK"
crc_summary=$(grep "TICKCHK:" "$crc/c/db/PELMORA.LOG" | tail -n 1)

# One netmail of 256 MB: peak memory of TICKFIX with TICKDIRECT.
big="$work/fix-big"
generate "$big" 0 0 0
fixture_perl - "$big/c/db" <<'PERL'
use strict;
my ($db) = @ARGV;
put("$db/in/BIG.ZIP", "x");
open(my $m, '>:raw', "$db/netmail/1.MSG") or die;
print $m netmail_header("Hatch TICK", "C:\\DB\\IN\\BIG.ZIP");
my $block = "t" x (1 << 20);
print $m $block for 1 .. 256;
close $m;
PERL
rss_kb=$( (cd "$big" && PELMORA_DRIVE_C="$big/c" /usr/bin/time -f "%M" "$pelmora" TICKFIX) 2>&1 >/dev/null | tail -n 1)
big_size=$(stat -c %s "$big/c/db/netmail/1.MSG")

mean() { perl -ne 'print $1 if /"mean":\s*([0-9.eE+-]+)/ && !$done++' "$work/$1.json"; }
echo
for f in fix chk; do
  small=$(mean "$f-small")
  large=$(mean "$f-large")
  perl -e 'printf "%s: %.1f ms -> %.1f ms, ten times the work took %.1f times as long (aim: <= 10.5)\n",
           $ARGV[0], $ARGV[1] * 1000, $ARGV[2] * 1000, $ARGV[2] / $ARGV[1]' \
    "$([ $f = fix ] && echo TICKFIX || echo TICKCHK)" "$small" "$large"
done
perl -0777 -ne '@m = /"mean":\s*([0-9.eE+-]+)/g;
  printf "TICKCHK with CRC over 250 x 1 MB: %.1f ms, cat of the payloads %.1f ms: %.2f times (aim: <= 1.3)\n",
         $m[1] * 1000, $m[0] * 1000, $m[1] / $m[0]' "$work/crc.json"
# Where the time goes: the user time is the CRC (and the TICs), the system time the reading.
perl -0777 -ne '@u = /"user":\s*([0-9.eE+-]+)/g; @s = /"system":\s*([0-9.eE+-]+)/g;
  printf "  CPU: cat user %.1f ms + system %.1f ms; TICKCHK user %.1f ms + system %.1f ms\n",
         $u[0] * 1000, $s[0] * 1000, $u[1] * 1000, $s[1] * 1000' "$work/crc.json"
echo "  its log: $crc_summary"
echo "TICKFIX flagging a 256 MB netmail (now $big_size bytes): peak RSS ${rss_kb} KB"
