# The area tools on the sample system. DBRIDGE.ADF is made from examples/dbridge-adf.txt; then
# AREASBBS, CHKAREAS, PURGELST and ECHOLIST write their lists, and MAKEPT turns the areas D'Bridge
# added by itself into passthrough areas (the difference is shown as a diff of two dumps).
# Runs with the scratch copy of examples/system as the current directory.
set -u

show() {
  echo
  echo "--- $1"
  tr -d '\r' < "$1"
}

mkdir -p c/db
"$PELMORA_ADF" build "$EXAMPLES/dbridge-adf.txt" c/db/DBRIDGE.ADF || exit

"$PELMORA" AREASBBS
echo "AREASBBS: exit code $?"
show c/db/AREAS.BBS

"$PELMORA" CHKAREAS
echo "CHKAREAS: exit code $?"
show c/db/AREAS.CHK

"$PELMORA" PURGELST
echo "PURGELST: exit code $?"
show c/db/PURGE.LST

"$PELMORA" ECHOLIST
echo "ECHOLIST: exit code $?"
show c/db/ECHO.LST

"$PELMORA_ADF" dump c/db/DBRIDGE.ADF > adf-before.txt
"$PELMORA" MAKEPT
echo "MAKEPT: exit code $?"
"$PELMORA_ADF" dump c/db/DBRIDGE.ADF > adf-after.txt
echo
echo "--- DBRIDGE.ADF changed by MAKEPT:"
diff -u adf-before.txt adf-after.txt | tail -n +3

# A second run finds nothing left to change.
"$PELMORA" MAKEPT
echo "MAKEPT again: exit code $?"
"$PELMORA_ADF" dump c/db/DBRIDGE.ADF | cmp -s - adf-after.txt && echo "(DBRIDGE.ADF unchanged)"

# With /Q, AREAS.BBS lists only the QuickBBS-style areas (now fewer of them).
"$PELMORA" AREASBBS /Q
echo "AREASBBS /Q: exit code $?"
show c/db/AREAS.BBS
