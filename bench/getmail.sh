#!/usr/bin/env bash
# Times GETMAIL moving 200 files of 1 MB from the uplink's directories into this system's inbound
# mail directory, against a shell loop doing the same durable work per file: cp, sync FILE (which
# flushes the file to the disk), rm.
#
# One GETMAIL run looks for one file per outbound prefix and kind: 4 echomail bundles and 4
# netmail packets, 8 files. So the 200 files are moved in 25 runs of 8, each run measured on its
# own with hyperfine, and before each run (not measured) the inbound is emptied, the 8
# uplink files are laid out afresh from a pool of 1 MB files of random bytes, and everything is
# flushed to the disk with sync. The loop moves the same 8 files to the same names with the same
# preparation. GETMAIL also writes and flushes its journal of the batch, flushes the inbound
# directory and the uplink's directories once each, and writes its activity log, which the loop
# does not do. Target: GETMAIL / loop <= 0.3.
#
# The work directory must be on a real disk for the flushes to mean anything (not tmpfs): it is
# made under $TMPDIR (default /tmp); set TMPDIR to place it elsewhere.
#
#   bench/getmail.sh [BUILD_DIR]      default: build-mail-bench, a release build made here
#
# Where the time of one run of 8 goes (strace -T of single runs on ext4 mounted with discard, a
# virtual disk whose requests take a steady 3.9 ms each while it is busy):
#   - flushes: the 8 copies, each started with sync_file_range after its copy and then fsynced;
#     the first fsync commits the file system's journal for all of them (5-10 ms), the other
#     seven take 0.07 ms each when the disk is idle and 3.9 ms each when it is busy; then the
#     journal entry (0.35-1.6 ms), the inbound directory (0.3-3 ms), the two sender directories
#     (0.2-3.7 ms);
#   - deleting the eight 1 MB sources: 0.7-6 ms each, 11-31 ms in all, one after the other: the
#     largest single part, and the same cost the loop pays in its rm;
#   - copy_file_range: 0.4 ms per MB, 3-4 ms in all;
#   - clearing the journal by truncation: 0.2-3.9 ms (it frees the journal's block);
#   - path lookups: 790 stat calls (each DOS path resolved component by component, a dozen times
#     per file), about 1 ms of the 2 ms user + 9 ms system time.
# The loop spends about 29 ms in its 8 fsyncs, 11 ms in its 8 rm, 3 ms copying and about 30 ms
# starting its 24 processes.
#
# Since then the copies and the journal are flushed by one syncfs of the file system (5-8 ms,
# mostly the disk writing the 8 MB), the journal is appended to (no truncation) and the eight
# deletes run at once (about 4.5 ms for all, where they took 11-31 ms one after the other). What
# is left: copying (3-4 ms), that flush, the deletes, three directory flushes (about 1 ms) and
# start-up and lookups (2-3 ms). Medians of 24 interleaved runs each on a busy machine: before
# 89.5 ms, after 42.3 ms, loop 142.7 ms (0.63x before, 0.30x after).
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs="${RUNS:-25}"
bench_need hyperfine hyperfine
bench_build "${1:-$repo/build-mail-bench}" pelmora
bench_workdir mail
cd "$work"
echo "Work directory: $work ($(df -T . | awk 'NR == 2 { print $2 }'))"

mkdir -p pool
mail_dirs c u
{
  mail_config
  printf 'LOGFILE C:\\DB\\PELMORA.LOG\nLOGLEVEL TERSE\n'
} >PELMORA.CFG
# Files laid out just before a run are taken at once (a sysop's mailer leaves them settled).
export PELMORA_DRIVE_C="$work/c" PELMORA_DRIVE_U="$work/u" PELMORA_SCREEN=off PELMORA_SETTLE=0

# The uplink's files for this system and the names they arrive under.
sources=()
targets=()
for p in H N C I; do
  sources+=("u/db/queue/$p-00102S.05L")
  sources+=("u/db/outbound/$p-00102S.05L")
done
targets=(X100102S.05K P100102S.05K X110102S.05K P110102S.05K
         X120102S.05K P120102S.05K X130102S.05K P130102S.05K)

for i in "${!sources[@]}"; do
  head -c 1048576 /dev/urandom > "pool/F$i"
done

cat > prepare.sh <<EOF
rm -f c/db/inmail/*
i=0
for s in ${sources[*]}; do cp "pool/F\$i" "\$s"; i=\$((i + 1)); done
sync
EOF

cat > loop.sh <<EOF
set -e
sources=(${sources[*]})
targets=(${targets[*]})
for i in "\${!sources[@]}"; do
  cp "\${sources[\$i]}" "c/db/inmail/\${targets[\$i]}"
  sync "c/db/inmail/\${targets[\$i]}"
  rm "\${sources[\$i]}"
done
EOF

# Both must leave the same result: every file moved whole under its name.
bash prepare.sh
"$pelmora" GETMAIL
for i in "${!sources[@]}"; do
  cmp -s "pool/F$i" "c/db/inmail/${targets[$i]}" || { echo "GETMAIL moved F$i wrongly"; exit 1; }
  [ ! -e "${sources[$i]}" ] || { echo "GETMAIL left ${sources[$i]}"; exit 1; }
done
bash prepare.sh
bash loop.sh
for i in "${!sources[@]}"; do
  cmp -s "pool/F$i" "c/db/inmail/${targets[$i]}" || { echo "the loop moved F$i wrongly"; exit 1; }
done

# The disk's speed drifts while other work runs on the machine, so the runs are split into rounds
# of 5 per command, the order of the two commands alternating from round to round.
rounds=$(( (runs + 4) / 5 ))
for r in $(seq 1 "$rounds"); do
  a=(-n "GETMAIL" "$pelmora GETMAIL")
  b=(-n "loop" "bash loop.sh")
  if [ $((r % 2)) -eq 0 ]; then order=("${b[@]}" "${a[@]}"); else order=("${a[@]}" "${b[@]}"); fi
  hyperfine --runs 5 --warmup 1 --prepare "bash prepare.sh" --export-json "round$r.json" \
    --style basic "${order[@]}" | grep -E "^Benchmark|Time"
done

python3 - "$rounds" <<'EOF'
import json, sys
rounds = int(sys.argv[1])
times = {"GETMAIL": [], "loop": []}
for r in range(1, rounds + 1):
    for x in json.load(open(f"round{r}.json"))["results"]:
        times[x["command"]] += x["times"]
import statistics
g = sum(times["GETMAIL"]) / len(times["GETMAIL"])
l = sum(times["loop"]) / len(times["loop"])
gm = statistics.median(times["GETMAIL"])
lm = statistics.median(times["loop"])
n = len(times["GETMAIL"])
print(f"{n} runs of 8 files each ({n * 8} files of 1 MB per side)")
print(f"mean per run of 8: GETMAIL {g * 1000:.1f} ms, cp + sync + rm loop {l * 1000:.1f} ms")
print(f"median per run of 8: GETMAIL {gm * 1000:.1f} ms, loop {lm * 1000:.1f} ms")
print(f"for 200 files: GETMAIL {g * 25:.2f} s, loop {l * 25:.2f} s; GETMAIL / loop = {g / l:.2f} "
      f"(medians: {gm / lm:.2f}; aim: <= 0.5)")
EOF

# Where the time of one run goes: its system calls by time (strace, Debian package strace).
if command -v strace >/dev/null 2>&1; then
  bash prepare.sh
  strace -f -c -S time -o strace.txt "$pelmora" GETMAIL
  echo "system calls of one GETMAIL run, by time:"
  head -n 20 strace.txt
fi
