# The TIC tools. The sample netmails 100.MSG to 104.MSG were left by a tick processor (and one by
# the sysop); the inbound directory holds four TIC files (see examples/make-tick-samples.sh).
# TICKFIX repairs the netmail whose file was repacked under another extension, gives every one
# the DIR flag (TICKDIRECT YES) and writes the rescan signal file. TICKCHK names the repacked file
# in its TIC, keeps the TIC whose file is there byte for byte, and deletes the TIC whose file never
# came and the one that names a file outside the inbound directory (KILLEMPTYTIC YES).
# Runs with the scratch copy of examples/system as the current directory.
set -u

# A stored netmail in a readable form: sender, subject, attribute, and the text with the kludge
# marker 0x01 shown as "^A" and each CR as a line end.
show_msg() {
  perl -e '
    open(my $f, "<:raw", $ARGV[0]) or die "$ARGV[0]: $!";
    local $/; my $m = <$f>;
    my ($from, $to, $subject) = unpack("Z36 Z36 Z72", $m);
    my $attribute = unpack("v", substr($m, 186, 2));
    my $text = substr($m, 190);
    $text =~ s/\0.*//s; $text =~ s/\r\z//; $text =~ s/\x01/^A/g; $text =~ s/\r/\n            /g;
    printf "  %s (%d bytes)\n    from    %s\n    subject %s\n    attr    0x%04x\n    text    %s\n",
           $ARGV[0], length($m), $from, $subject, $attribute, $text;
  ' "$1"
}

echo "--- The netmails before TICKFIX:"
for m in c/db/netmail/10[0-4].MSG; do show_msg "$m"; done
echo "  inbound: $(cd c/db/in && ls | tr '\n' ' ')"

"$PELMORA" TICKFIX
echo "TICKFIX: exit code $?"

echo
echo "--- The netmails after TICKFIX (100 repaired and flagged, 101 and 104 flagged):"
for m in c/db/netmail/10[0-4].MSG; do show_msg "$m"; done
if [ -f c/db/RESCAN.NOW ]; then
  echo "  c/db/RESCAN.NOW holds: $(cat c/db/RESCAN.NOW)"
fi

echo
echo "--- The TIC files before TICKCHK:"
cp -a c/db/in tic-before
for t in c/db/in/*.TIC; do
  echo "  $t: $(grep -a '^File ' "$t" | tr -d '\r')"
done

"$PELMORA" TICKCHK
echo "TICKCHK: exit code $?"

echo
echo "--- What TICKCHK changed in the inbound directory:"
diff -r --text tic-before c/db/in | tr -d '\r' | sed 's/^/  /'
echo "  inbound now: $(cd c/db/in && ls | tr '\n' ' ')"
if cmp -s tic-before/NODELIST.TIC c/db/in/NODELIST.TIC; then
  echo "  NODELIST.TIC, whose file is there, is the same byte for byte."
fi
rm -rf tic-before
