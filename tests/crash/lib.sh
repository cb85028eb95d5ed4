# What the crash scripts share: a scratch system tree with drive C: (this system), U: (the
# uplink) and F: (a directory the scenario may put on a small file system), its configuration,
# and the checks. Sourced, not run.

# PELMORA_BIN and PELMORA_ADF_BIN name the built programs.
: "${PELMORA_BIN:?PELMORA_BIN must name the built pelmora}"
: "${PELMORA_ADF_BIN:?PELMORA_ADF_BIN must name the built pelmora-adf}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

passed=0
failed=0
xfailed=0
failures=()

# The scenarios that fail today for a known reason (PELMORA_KNOWN_FAIL="a b"): reported as XFAIL
# and not counted as failures; one that passes is reported as XPASS so it can be taken off.
is_known() { [[ " ${PELMORA_KNOWN_FAIL:-} " == *" $1 "* ]]; }

pass() {
  if is_known "$1"; then
    echo "XPASS $1 ${2:-}: take it off PELMORA_KNOWN_FAIL"
  else
    echo "PASS  $1 ${2:-}"
  fi
  passed=$((passed + 1))
}
fail() {
  local name=$1
  shift
  if is_known "$name"; then
    echo "XFAIL $name: $*"
    xfailed=$((xfailed + 1))
  else
    echo "FAIL  $name: $*"
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

summary() {
  echo "$passed passed, $failed failed, $xfailed known failures"
  [ "$failed" -eq 0 ]
}

# A fresh tree under $root: cfg/ (PELMORA.CFG, PELMORA_DIR), c/, u/, f/, log/.
new_tree() {
  rm -rf "$root"/cfg "$root"/c "$root"/u "$root"/log
  mkdir -p "$root"/cfg "$root"/c/db/{in,inmail,netmail,outbound,queue} \
    "$root"/u/db/{in,inmail,netmail,outbound,queue} "$root"/f "$root"/log
  export PELMORA_DIR=$root/cfg PELMORA_DRIVE_C=$root/c PELMORA_DRIVE_U=$root/u
  export PELMORA_DRIVE_F=$root/f PELMORA_DRIVE_L=$root/log PELMORA_SCREEN=off PELMORA_SETTLE=0 PELMORA_TICWAIT=0
}

# Writes PELMORA.CFG for this system (1:100/201, uplink 1:100/200, both on D'Bridge). Variables
# override a directory: MAILERDIR INBOUND INMAIL NETMAIL PACKETS QUEUE U_INMAIL U_NETMAIL
# U_PACKETS U_QUEUE CHECKLIST PURGELIST ECHOLIST.
write_cfg() {
  cat >"$root/cfg/PELMORA.CFG" <<CFG
ADDRESS 1:100/201
SYSOP Joe Sysop
UPLINK 1:100/200
OWNMAILER DBRIDGE
U_MAILER DBRIDGE
MAILERDIR ${MAILERDIR:-C:\\DB}
INBOUND ${INBOUND:-C:\\DB\\IN}
INMAIL ${INMAIL:-C:\\DB\\INMAIL}
NETMAIL ${NETMAIL:-C:\\DB\\NETMAIL}
PACKETS ${PACKETS:-C:\\DB\\OUTBOUND}
QUEUE ${QUEUE:-C:\\DB\\QUEUE}
U_INMAIL ${U_INMAIL:-U:\\DB\\INMAIL}
U_NETMAIL ${U_NETMAIL:-U:\\DB\\NETMAIL}
U_PACKETS ${U_PACKETS:-U:\\DB\\OUTBOUND}
U_QUEUE ${U_QUEUE:-U:\\DB\\QUEUE}
LOGFILE L:\\PELMORA.LOG
LOGLEVEL VERBOSE
KILLEMPTYTIC NO
CHECKLIST ${CHECKLIST:-C:\\DB\\AREAS.CHK}
PURGELIST ${PURGELIST:-C:\\DB\\PURGE.LST}
ECHOLIST ${ECHOLIST:-C:\\DB\\ECHO.LST}
ECHOSEC 100
NEWSECURITY 200
NEWSORTGROUP 5
AUTOFORWARD YES
DOWNLINK 1:100/202
CFG
  # Compiled now, on a disk with room: the scenario then runs on the loaded record.
  (cd "$root" && "$PELMORA_BIN" NOTHING >/dev/null 2>&1) || true
}

# A file of n bytes standing for a packet or a bundle.
# The same bytes for the same name and size on every call, so that trees set up twice compare
# equal, and different bytes for each name.
# (head reads from a process substitution: yes ends by SIGPIPE, which pipefail would report.)
random_file() { head -c "$2" < <(yes "$(basename "$1") $2") >"$1"; }

# An area file of n areas (default 200: lists of more than 4 KB each), half of them QBBS areas, every
# one forwarded to the uplink and a downlink, every third one for MAKEPT to convert.
make_adf() {
  local n=${2:-200} i
  for ((i = 0; i < n; i++)); do
    printf '[area %d]\nallocated = 1\ntag = "AREA.NUMBER.%03d"\n' "$i" "$i"
    printf 'storage = "%s"\nboard = %d\nsecurity = 10\ngroup = 1\npurge = -30\n' \
      "$([ $((i % 2)) -eq 0 ] && echo Q || echo F)" $((i + 1))
    # Every third area was added by D'Bridge itself: MAKEPT converts it.
    printf 'preserve = 200\ndescription = "%s"\n' \
      "$([ $((i % 3)) -eq 0 ] && echo "Area automatically added" || echo "Area number $i")"
    printf 'directory = "%s"\nforward0 = "1:100/200 1:100/202"\n\n' \
      "$([ $((i % 2)) -eq 0 ] || echo "C:\\\\ECHO\\\\$i")"
  done >"$root/areas.txt"
  "$PELMORA_ADF_BIN" build "$root/areas.txt" "$1" >/dev/null
}

# Runs pelmora in $root with the arguments; exit code in $rc, standard error in $root/stderr.
run() {
  rc=0
  (cd "$root" && "$PELMORA_BIN" "$@") >/dev/null 2>"$root/stderr" || rc=$?
}

# sha256 lines of every plain file under the given directories (names relative to $root), hidden
# ones included.
# The run lock PELMORA.LCK is left in place by design (an empty file whose lock dies with the run).
snapshot() {
  (cd "$root" && find "$@" -type f ! -name PELMORA.LCK -print0 | sort -z | xargs -0r sha256sum)
}

# Program temporary files left anywhere in the tree.
leftover_temps() { find "$root"/c "$root"/u "$root"/f -name ".pelmora-*" 2>/dev/null; }
