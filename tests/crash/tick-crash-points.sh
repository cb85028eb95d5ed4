#!/usr/bin/env bash
# Kills TICKFIX and TICKCHK at every system call they make, one run per (system call, k-th call)
# pair, and checks what each kill leaves and what the next run makes of it:
#
#   - every TIC, netmail and TIC named by a netmail is whole: the old bytes or the new ones, or
#     gone where a complete run deletes it;
#   - the rescan signal is never torn ("*" whenever it exists), and is on the disk as soon as any
#     netmail or the TIC it names has changed: a change the mailer is not told of leaves a file
#     unsent;
#   - the next run finishes the work: afterwards the system is exactly what one complete run
#     gives, the rescan signal is there, and no file is left over (no temporary file).
#
# The pairs come from an strace of one complete run of each function over the same system; each
# kill is strace's own (`-e inject=NAME:signal=KILL:when=K`), so it lands exactly before the k-th
# call of that system call.
#
#   tests/crash/tick-crash-points.sh PELMORA_BINARY [short|long]   (default short)
#
# short: a sample of at most SHORT_POINTS (default 30) pairs per function, spread evenly over the
# calls that change files or wait for the disk (open, write, rename, unlink, sync, lock ...);
# long: every system call of the run, every k. Prints the counts; exits 1 if any kill lost, tore
# or left anything, 77 (skipped) where strace cannot run.
set -euo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora="$(realpath "$1")"
form="${2:-short}"
command -v strace >/dev/null && strace -qq -o /dev/null /bin/true 2>/dev/null || {
  echo "strace cannot run here: skipped"
  exit 77
}
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-tick-points-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export PELMORA_SCREEN=off PELMORA_SETTLE=0 PELMORA_TICWAIT=0

generate() {
  local dir="$1"
  tick_config "$dir" YES YES
  # Three of each: the file present, repacked under another extension, missing.
  fixture_perl - "$dir/c/db" <<'PERL'
use strict;
my ($db) = @ARGV;
for my $i (1 .. 3) {
  my $name = sprintf("P%05d", $i);
  put("$db/in/$name.ZIP", "zip payload") if $i % 3 == 0;
  put("$db/in/$name.RAR", "rar payload") if $i % 3 == 1;
  put("$db/in/$name.TIC", "Area KILLTEST\r\nFile $name.ZIP\r\nSize 11\r\nCrc 12345678\r\nDesc A file\r\n");
  put("$db/ticks/$name.TIC", "Area KILLTEST\r\nFile $name.ZIP\r\n");
  my $text = "\x01MSGID: 1:100/201 $i\r" . ($i % 2 ? "\x01FLAGS IMM\r" : "") . "text\r\0";
  netmail("$db/netmail/$i.MSG", "Hatch TICK", "C:\\DB\\IN\\$name.ZIP C:\\DB\\TICKS\\$name.TIC", $text);
}
PERL
  compile_config "$dir" "$pelmora"
}

# run DIR FUNCTION [STRACE ARGS...]: one run, killed where the strace arguments say.
run() {
  local dir="$1" fn="$2"
  shift 2
  if [ $# -gt 0 ]; then
    { (cd "$dir" && PELMORA_DRIVE_C="$dir/c" exec strace -f -qq -o /dev/null "$@" "$pelmora" "$fn" \
      >/dev/null 2>&1) || true; } 2>/dev/null
  else
    (cd "$dir" && PELMORA_DRIVE_C="$dir/c" "$pelmora" "$fn" >/dev/null 2>&1) || true
  fi
}

# check DIR whole|finished FUNCTION: "whole" after a kill, "finished" after the next run. Prints
# "bad changed"; the faults go to stderr.
check() {
  perl - "$work/old/c/db" "$work/new/c/db" "$1/c/db" "$2" "$3" <<'PERL'
use strict;
use File::Find;
my ($old, $new, $now, $mode, $fn) = @ARGV;
sub listing { my ($root) = @_; my %f;
  find({ no_chdir => 1, wanted => sub { return unless -f $_ || -l $_; my $r = substr($_, length($root) + 1);
         $f{$r} = 1 unless $r =~ m{^(PELMORA\.LOG|RESCAN\.NOW|PELMORA\.LCK)$}; } }, $root);
  return \%f; }
sub slurp { my ($p) = @_; open(my $f, '<:raw', $p) or return undef; local $/; my $d = <$f>; close $f; return $d // ''; }
my ($o, $n, $c) = (listing($old), listing($new), listing($now));
my ($bad, $changed) = (0, 0);
if ($mode eq 'whole') {
  for my $f (sort keys %$o) {
    my $cur = slurp("$now/$f");
    my $was = slurp("$old/$f");
    if (!defined $cur) {
      if ($n->{$f}) { print STDERR "$f lost\n"; $bad++; } else { $changed++; }
      next;
    }
    my $will = $n->{$f} ? slurp("$new/$f") : undef;
    next if $cur eq $was;
    if (defined $will && $cur eq $will) { $changed++; } else { print STDERR "$f torn\n"; $bad++; }
  }
} else {
  for my $f (sort keys %$c) { unless ($n->{$f}) { print STDERR "$f left over\n"; $bad++; } }
  for my $f (sort keys %$n) {
    my $cur = slurp("$now/$f");
    if (!defined $cur) { print STDERR "$f missing after the next run\n"; $bad++; }
    elsif ($cur ne slurp("$new/$f")) { print STDERR "$f unfinished after the next run\n"; $bad++; }
  }
  $changed = 1;  # the work is done: the mailer must have been told
}
# The rescan signal: never torn; there once a netmail (or the TIC it names) has changed.
if ($fn eq 'TICKFIX') {
  my $flag = slurp("$now/RESCAN.NOW");
  if (defined $flag && $flag ne '*') { print STDERR "RESCAN.NOW torn\n"; $bad++; }
  my $netmail_changed = 0;
  for my $f (keys %$o) {
    next unless $f =~ m{^(netmail|ticks)/};
    my $cur = slurp("$now/$f");
    $netmail_changed++ if !defined $cur || $cur ne slurp("$old/$f");
  }
  $netmail_changed = 1 if $mode eq 'finished';
  if ($netmail_changed && !defined $flag) { print STDERR "RESCAN.NOW missing after a change\n"; $bad++; }
}
print "$bad $changed\n";
PERL
}

# The (system call, k) pairs of a complete run of FUNCTION, "name k" per line.
pairs() {
  rm -rf "$work/trace-run" && cp -a "$work/old" "$work/trace-run"
  (cd "$work/trace-run" && PELMORA_DRIVE_C="$work/trace-run/c" strace -f -qq -o "$work/trace" \
    "$pelmora" "$1" >/dev/null 2>&1) || true
  local keep='.*'
  if [ "$form" = short ]; then
    keep='^(openat|open|creat|write|pwrite64|writev|rename|renameat|renameat2|unlink|unlinkat|fsync|fdatasync|syncfs|sync_file_range|ftruncate|fchmod|flock|fcntl|close|mkdir|link|linkat)$'
  fi
  sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$work/trace" | grep -v -e '^exit_group$' -e '^execve$' |
    grep -E "$keep" | sort | uniq -c | while read -r count name; do
    for ((k = 1; k <= count; k++)); do echo "$name $k"; done
  done >"$work/pairs"
  local total step
  total=$(wc -l <"$work/pairs")
  step=1
  if [ "$form" = short ]; then step=$(((total + ${SHORT_POINTS:-30} - 1) / ${SHORT_POINTS:-30})); fi
  [ "$step" -ge 1 ] || step=1
  awk -v step="$step" '(NR - 1) % step == 0' "$work/pairs"
  echo "$total" >"$work/total"
}

generate "$work/old"
status=0
for fn in TICKCHK TICKFIX; do
  rm -rf "$work/new" && cp -a "$work/old" "$work/new"
  run "$work/new" "$fn"
  points=0; changed=0; torn=0; litter=0
  while read -r name k; do
    rm -rf "$work/run" && cp -a "$work/old" "$work/run"
    run "$work/run" "$fn" -e "trace=$name" -e "inject=$name:signal=KILL:when=$k"
    points=$((points + 1))
    read -r t c < <(check "$work/run" whole "$fn")
    torn=$((torn + t))
    [ "$c" -gt 0 ] && changed=$((changed + 1))
    # The next run finishes the work and leaves nothing else behind.
    run "$work/run" "$fn"
    read -r l _ < <(check "$work/run" finished "$fn")
    left=$(find "$work/run/c" -name '.pelmora-*' | wc -l)
    l=$((l + left))
    litter=$((litter + l))
    [ "$t" -eq 0 ] && [ "$l" -eq 0 ] || echo "(kill of $fn at $name call $k)" >&2
  done < <(pairs "$fn")
  echo "$fn: $points crash points of $(cat "$work/total") pairs ($form form); $changed had changed something; $torn torn, lost or unsignalled; $litter runs left litter or unfinished work"
  [ $torn -eq 0 ] && [ $litter -eq 0 ] || status=1
done
exit $status
