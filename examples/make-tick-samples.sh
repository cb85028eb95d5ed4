#!/usr/bin/env bash
# Writes the sample netmails (100.MSG to 104.MSG) and TIC files of the sample system for the
# TIC tools' demo. Run it again after changing them; the files it writes are committed.
#
#   examples/make-tick-samples.sh [SYSTEM_DIR]     default: examples/system
#
# The sample inbound directory C:\DB\IN holds:
#   AP200111.RAR   the payload of AP200111.TIC, repacked from the ZIP that the TIC names
#   NODELIST.Z12   the payload of NODELIST.TIC, present as named
#   LOST0001.TIC   a TIC whose file never arrived
#   EVIL0001.TIC   a TIC that names a file outside the inbound directory
# The netmails were left by a tick processor to send files on to a downlink:
#   100.MSG  names AP200111.ZIP (repacked: the subject is repaired) and has a FLAGS line
#   101.MSG  names NODELIST.Z12 (present) and has no FLAGS line
#   102.MSG  from the tick processor, but already sent: left alone
#   103.MSG  an ordinary netmail: left alone
#   104.MSG  names a file that is gone (kept, as KILLNOFOUND is NO)
set -euo pipefail

system="${1:-$(cd "$(dirname "$0")" && pwd)/system}"
in="$system/c/db/in"
netmail="$system/c/db/netmail"
mkdir -p "$in" "$netmail"

perl - "$in" "$netmail" <<'EOF'
use strict;
my ($in, $netmail) = @ARGV;
sub put { my ($path, $bytes) = @_; open(my $f, '>:raw', $path) or die "$path: $!"; print $f $bytes; close $f; }

# A stored message: from, to, subject, date (NUL-filled fields), the header's numbers
# (times read, destination node, origin node, cost, origin net, destination net, two dates,
# reply-to), attribute (0x0100 local, 0x0010 file attach, 0x0008 sent), reply link, text.
sub msg {
  my ($n, $from, $subject, $attribute, $text) = @_;
  put("$netmail/$n.MSG",
      pack("a36 a36 a72 a20 v v v v v v V V v v v", $from, "Downlink Sysop", $subject,
           "07 Jan 24  03:14:00", 0, 202, 201, 0, 100, 100, 0, 0, 0, $attribute, 0) . $text);
}

my $tic = sub {
  my ($file, $desc) = @_;
  return "Area NODEDIFF\r\nOrigin 1:100/200\r\nFrom 1:100/200\r\nFile $file\r\n" .
         "Desc $desc\r\nCrc 1B2C3D4E\r\nCreated by Hatch 2.1\r\nPath 1:100/200 1704597240\r\n" .
         "Seenby 1:100/200\r\nSeenby 1:100/201\r\nPw UPLINKPW\r\n";
};
put("$in/AP200111.RAR", "Rar!\x1a\x07\x00 the nodelist difference of day 011\r\n");
put("$in/AP200111.TIC", $tic->("AP200111.ZIP", "Nodelist difference, day 011"));
put("$in/NODELIST.Z12", "PK\x03\x04 the nodelist of day 012\r\n");
put("$in/NODELIST.TIC", $tic->("NODELIST.Z12", "Nodelist, day 012"));
put("$in/LOST0001.TIC", $tic->("LOST0001.ZIP", "A file that never arrived"));
put("$in/EVIL0001.TIC", $tic->("..\\..\\PELMORA.CFG", "Sends the configuration along"));

my $attach = 0x0100 | 0x0010;
msg(100, "Hatch TICK processor", "C:\\DB\\IN\\AP200111.ZIP C:\\DB\\OUTBOUND\\TK000001.TIC", $attach,
    "\x01MSGID: 1:100/201 65a1b2c3\r\x01" . "FLAGS IMM \r\x01PID: Hatch 2.1\r\0");
msg(101, "Hatch TICK processor", "C:\\DB\\IN\\NODELIST.Z12 C:\\DB\\OUTBOUND\\TK000002.TIC", $attach,
    "\x01MSGID: 1:100/201 65a1b2c4\r\x01PID: Hatch 2.1\r\0");
msg(102, "Hatch TICK processor", "C:\\DB\\IN\\OLD00001.ZIP C:\\DB\\OUTBOUND\\TK000000.TIC",
    $attach | 0x0008, "\x01MSGID: 1:100/201 65a1b2c2\r\0");
msg(103, "Joe Sysop", "New file echos", 0x0100,
    "\x01MSGID: 1:100/201 65a1b2c5\rHello, NODEDIFF now comes twice a week.\r\0");
msg(104, "Hatch TICK processor", "C:\\DB\\IN\\GONE0001.ZIP C:\\DB\\OUTBOUND\\TK000003.TIC", $attach,
    "\x01MSGID: 1:100/201 65a1b2c6\r\0");
EOF
echo "sample netmails and TIC files written to $system"
