# Mail exchange with the uplink. Drive C: is this system, 1:100/201; drive U: is its uplink,
# 1:100/200, whose directories this system reaches on disk. Both run D'Bridge.
# PUTMAIL hands this system's queued bundles and packets to the uplink's inbound and marks the
# stored netmails its queue file lists as sent; GETMAIL fetches what the uplink queued for this
# system and deletes the stored netmails its queue file lists.
# Runs with the scratch copy of examples/system as the current directory.
set -u

list() {
  for d in "$@"; do
    echo "  $d:"
    (cd "$d" && ls -1 | sed 's/^/    /')
  done
}

# The attribute word of a stored message (offset 186 of its header): 0x0008 is "sent".
attribute() {
  printf '  %s: attribute 0x%s\n' "$1" "$(od -A n -t x2 -j 186 -N 2 "$1" | tr -d ' ')"
}

echo "--- Before:"
list c/db/queue c/db/outbound c/db/netmail u/db/inmail
attribute c/db/netmail/1.MSG
attribute c/db/netmail/2.MSG

"$PELMORA" PUTMAIL
echo "PUTMAIL: exit code $?"

echo "--- After PUTMAIL:"
list c/db/queue c/db/outbound u/db/inmail
attribute c/db/netmail/1.MSG
attribute c/db/netmail/2.MSG
echo "  u/db/inmail/X110102S.05L holds:"
tr -d '\r' < u/db/inmail/X110102S.05L | sed 's/^/    /'

echo
echo "--- Before GETMAIL:"
list u/db/queue u/db/outbound u/db/netmail c/db/inmail

"$PELMORA" GETMAIL
echo "GETMAIL: exit code $?"

echo "--- After GETMAIL:"
list u/db/queue u/db/outbound u/db/netmail c/db/inmail
echo "  c/db/inmail/P100102S.05K holds:"
tr -d '\r' < c/db/inmail/P100102S.05K | sed 's/^/    /'

# Nothing is left to move: a second run only searches.
"$PELMORA" GETMAIL
echo "GETMAIL again: exit code $?"
