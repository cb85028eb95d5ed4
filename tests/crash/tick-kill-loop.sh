#!/usr/bin/env bash
# Kills TICKCHK and TICKFIX with SIGKILL at random moments and checks what a kill leaves:
#
#   - every TIC, netmail and TIC named by a netmail is whole: byte for byte as it was before the
#     run, or as a complete run makes it (or gone, where a complete run deletes it);
#   - the next run finishes the work: afterwards the system is exactly what one complete run
#     gives, and no file is left over (no temporary file, no work copy).
#
# The system: 40 TICs with 128 KB payloads (present, repacked under another extension, missing;
# Size and Crc lines, KILLEMPTYTIC on), and 40 netmails of 128 KB texts from a tick processor
# (file present, repacked, missing; KILLNOFOUND and TICKDIRECT on), so that a run takes long
# enough to be hit in the middle of its writes.
#
#   tests/crash/tick-kill-loop.sh PELMORA_BINARY [KILLS_PER_FUNCTION]   (default 100)
#
# Prints the figures; exits 1 at the first torn file, lost file or litter.
set -euo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora="$(realpath "$1")"
kills="${2:-100}"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-tick-kill-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export PELMORA_SCREEN=off PELMORA_SETTLE=0 PELMORA_TICWAIT=0

generate() {
  local dir="$1"
  tick_config "$dir" YES YES
  fixture_perl - "$dir/c/db" <<'PERL'
use strict;
my ($db) = @ARGV;
my $payload = join('', map { chr(($_ * 7) % 251) } 0 .. 131071);
for my $i (1 .. 40) {
  my $name = sprintf("P%05d", $i);
  put("$db/in/$name.ZIP", $payload) if $i % 3 == 0;
  put("$db/in/$name.RAR", $payload) if $i % 3 == 1;
  put("$db/in/$name.TIC", "Area KILLTEST\r\nFile $name.ZIP\r\nSize 131072\r\nCrc 12345678\r\n" .
      "Desc A file\r\nPath 1:100/200\r\nSeenby 1:100/201\r\n\x1a");
}
for my $i (1 .. 40) {
  my $name = sprintf("F%05d", $i);
  put("$db/in/$name.ZIP", "x") if $i % 3 == 0;
  put("$db/in/$name.RAR", "x") if $i % 3 == 1;
  put("$db/ticks/$name.TIC", "Area KILLTEST\r\nFile $name.ZIP\r\n");
  my $text = "\x01MSGID: 1:100/201 $i\r" . ($i % 2 ? "\x01FLAGS IMM\r" : "") . ("t" x 131072) . "\r\0";
  netmail("$db/netmail/$i.MSG", "Hatch TICK", "C:\\DB\\IN\\$name.ZIP C:\\DB\\TICKS\\$name.TIC", $text);
}
PERL
  compile_config "$dir" "$pelmora"
}

# run DIR FUNCTION: one complete run.
run() { (cd "$1" && PELMORA_DRIVE_C="$1/c" "$pelmora" "$2" >/dev/null 2>&1) || true; }

# check DIR whole|finished: compares DIR's files (all under c/db but the log, the rescan signal
# and a run lock; hidden ones included) with the old and the new state. "whole": each is the old
# or the new version, or gone where the new state has none; prints "bad some_new some_old".
# "finished": exactly the new state, nothing more; prints "bad 0 0". Problems go to stderr.
check() {
  perl - "$work/old/c/db" "$work/new/c/db" "$1/c/db" "$2" <<'PERL'
use strict;
use File::Find;
my ($old, $new, $now, $mode) = @ARGV;
sub listing { my ($root) = @_; my %f;
  find({ no_chdir => 1, wanted => sub { return unless -f $_; my $r = substr($_, length($root) + 1);
         $f{$r} = 1 unless $r =~ m{(^|/)(PELMORA\.LOG|RESCAN\.NOW|PELMORA\.LCK)$}; } }, $root);
  return \%f; }
sub slurp { my ($p) = @_; open(my $f, '<:raw', $p) or return undef; local $/; my $d = <$f>; close $f; return $d; }
my ($o, $n, $c) = (listing($old), listing($new), listing($now));
my ($bad, $some_new, $some_old) = (0, 0, 0);
if ($mode eq 'whole') {
  for my $f (sort keys %$o) {
    my $cur = slurp("$now/$f");
    if (!defined $cur) {
      if ($n->{$f}) { print STDERR "$f lost\n"; $bad++; } else { $some_new++; }
      next;
    }
    my $was = slurp("$old/$f");
    my $will = $n->{$f} ? slurp("$new/$f") : undef;
    if ($cur eq $was) { $some_old++ unless defined $will && $will eq $was; }
    elsif (defined $will && $cur eq $will) { $some_new++; }
    else { print STDERR "$f torn\n"; $bad++; }
  }
} else {
  for my $f (sort keys %$c) { unless ($n->{$f}) { print STDERR "$f left over\n"; $bad++; } }
  for my $f (sort keys %$n) {
    my $cur = slurp("$now/$f");
    if (!defined $cur) { print STDERR "$f missing after the next run\n"; $bad++; }
    elsif ($cur ne slurp("$new/$f")) { print STDERR "$f unfinished after the next run\n"; $bad++; }
  }
}
print "$bad $some_new $some_old\n";
PERL
}

generate "$work/old"

for fn in TICKCHK TICKFIX; do
  rm -rf "$work/new" && cp -a "$work/old" "$work/new"
  start=$(date +%s%N)
  run "$work/new" "$fn"
  full_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$full_ms" -gt 0 ] || full_ms=1
  changed=0; torn=0; litter=0; mid=0; t=0; l=0
  for ((k = 1; k <= kills; k++)); do
    rm -rf "$work/run" && cp -a "$work/old" "$work/run"
    delay_us=$(( (RANDOM * 32768 + RANDOM) % (full_ms * 1000 + 1) ))
    (cd "$work/run" && PELMORA_DRIVE_C="$work/run/c" exec "$pelmora" "$fn" >/dev/null 2>&1) &
    pid=$!
    perl -e "select(undef, undef, undef, $delay_us / 1e6)"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true

    # Every file whole: the old bytes or the new ones (or gone where the new state has none).
    read -r t some_new some_old < <(check "$work/run" whole)
    torn=$((torn + t))
    [ "$some_new" -gt 0 ] && changed=$((changed + 1))
    [ "$some_new" -gt 0 ] && [ "$some_old" -gt 0 ] && mid=$((mid + 1))

    # The next run finishes the work and leaves nothing else behind.
    run "$work/run" "$fn"
    read -r l _ _ < <(check "$work/run" finished)
    litter=$((litter + l))
    [ "$t" -eq 0 ] && [ "$l" -eq 0 ] || echo "(kill $k of $fn, after $delay_us us)" >&2
  done
  echo "$fn: $kills kills over a ${full_ms} ms run; $changed had changed something, $mid in the middle of the work; $torn torn or lost files; $litter runs left litter or unfinished work"
  [ $torn -eq 0 ] && [ $litter -eq 0 ] || exit 1
done
