#!/usr/bin/env bash
# Reads the system calls of one GETMAIL and one PUTMAIL run (strace -f -y) and checks the order a
# power cut needs, whatever it cuts away of what was not flushed:
#   - the journal lists the claims and is flushed before the first source is renamed to its claim;
#   - the claims' directories are flushed before the first copy gets its name;
#   - the copies' file system is flushed before the journal records them, and that record is
#     flushed before the first copy gets its name;
#   - every destination directory is flushed before the journal's named mark;
#   - the named mark is flushed before any claim is deleted;
#   - PUTMAIL: every netmail header changed is flushed before the queue file is deleted.
#
#   tests/crash/mail-trace-order.sh PELMORA       (skipped, exit 77, without strace or python3)
set -uo pipefail
. "$(dirname "$0")/../fixtures/lib.sh"

pelmora=$(realpath "${1:?usage: mail-trace-order.sh PELMORA}")
command -v strace >/dev/null || { echo "strace not found: skipped"; exit 77; }
# LeakSanitizer cannot work under ptrace: a sanitizer build would end with its own error.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
command -v python3 >/dev/null || { echo "python3 not found: skipped"; exit 77; }
root=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-order-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/cfg
mail_dirs "$root"/c "$root"/u
mail_config >"$root/cfg/PELMORA.CFG"
export PELMORA_DIR=$root/cfg PELMORA_DRIVE_C=$root/c PELMORA_DRIVE_U=$root/u PELMORA_SCREEN=off
export PELMORA_SETTLE=0 PELMORA_DELETE_WORKERS=1
status=0
for fn in GETMAIL PUTMAIL; do
  if [ $fn = GETMAIL ]; then side=u tag=00102S.05L; else side=c tag=00102S.05K; fi
  for p in H N C; do echo "$fn echo $p" >"$root/$side/db/queue/$p-$tag"; done
  for p in H I; do echo "$fn net $p" >"$root/$side/db/outbound/$p-$tag"; done
  printf '  M  7\r\n  M  8\r\n' >"$root/$side/db/outbound/Q-$tag"
  for n in 7 8; do head -c 200 /dev/zero >"$root/$side/db/netmail/$n.MSG"; done
  (cd "$root" && strace -f -y -s 64 -o "$root/trace.$fn" \
    -e trace=rename,renameat,renameat2,fsync,fdatasync,syncfs,write,pwrite64,unlink,unlinkat \
    "$pelmora" $fn) >/dev/null 2>&1 || { echo "FAIL: $fn ended with $?"; status=1; }
  python3 - "$root/trace.$fn" "$fn" <<'PY' || status=1
import re, sys
path, fn = sys.argv[1], sys.argv[2]
calls = []
for line in open(path):
    m = re.match(r'\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)', line)
    if m and m.group(3) != '-1':
        calls.append((m.group(1), m.group(2)))
def first(pred, after=-1):
    return next((i for i, c in enumerate(calls) if i > after and pred(*c)), None)
def last(pred, before_=None):
    return max((i for i, c in enumerate(calls)
                if (before_ is None or i < before_) and pred(*c)), default=None)
fd_path = lambda a: (re.match(r'\d+<([^>]*)>', a) or [None, ''])[1]
jnl = lambda a: fd_path(a).endswith('/.PELMORA.JNL')
target = lambda a: a.split(', ')[-2] if 'RENAME' in a else a.split(', ')[-1]
claim_rename = lambda n, a: n.startswith('rename') and '.pelmora-claim-' in target(a)
name_rename = lambda n, a: n.startswith('rename') and '.pelmora-copy-' in a and '.pelmora-copy-' not in target(a)
claim_unlink = lambda n, a: n.startswith('unlink') and '.pelmora-claim-' in a and 'Q-' not in a
queue_unlink = lambda n, a: n.startswith('unlink') and '.pelmora-claim-' in a and 'Q-' in a
jnl_write = lambda text: (lambda n, a: n == 'write' and jnl(a) and text in a)
jnl_flush = lambda n, a: n == 'fsync' and jnl(a)
problems = []
def before(a, b, what):
    if a is None or b is None or not a < b:
        problems.append(what + f' (positions {a}, {b})')
claims_listed = first(jnl_write(r'C\tM\t'))
first_claim, last_claim = first(claim_rename), last(claim_rename)
first_name, last_name = first(name_rename), last(name_rename)
before(claims_listed, first_claim, 'claims listed in the journal before the first claim')
before(first(jnl_flush, claims_listed), first_claim, 'the journal flushed before the first claim')
claim_dirs = {re.search(r'"([^"]*)/\.pelmora-claim-', c[1]).group(1) for c in calls if claim_rename(*c)}
for d in claim_dirs:
    flush = first(lambda n, a: n == 'fsync' and fd_path(a) == d, last_claim)
    before(flush, first_name, f'claim directory {d} flushed before the first copy is named')
recorded = first(jnl_write(r'T\t'))
before(last(lambda n, a: n == 'syncfs' or (n == 'fsync' and '.pelmora-copy-' in fd_path(a)), recorded),
       recorded, 'the copies flushed before the journal records them')
before(first(jnl_flush, recorded), first_name, 'the record flushed before the first copy is named')
mark = first(lambda n, a: n == 'write' and jnl(a) and a.split(', ')[1].startswith(r'"\nN\t.'))
dest_dirs = {re.search(r'"([^"]*)/[^/"]*", RENAME', c[1]).group(1) for c in calls if name_rename(*c)}
for d in dest_dirs:
    flush = first(lambda n, a: n == 'fsync' and fd_path(a) == d, last_name)
    before(flush, mark, f'destination {d} flushed before the named mark')
mark_flush = first(jnl_flush, mark)
before(mark_flush, first(claim_unlink), 'the named mark flushed before the first claim is deleted')
if fn == 'PUTMAIL':
    header_writes = [i for i, c in enumerate(calls)
                     if c[0] in ('write', 'pwrite64') and fd_path(c[1]).endswith('.MSG')]
    for w in header_writes:
        f = first(lambda n, a: n == 'fsync' and fd_path(a) == fd_path(calls[w][1]), w)
        before(f, first(queue_unlink), 'a netmail header flushed before the queue file is deleted')
    if not header_writes:
        problems.append('no netmail header written')
for p in problems:
    print(f'FAIL {fn}: {p}')
print(f'{fn}: {len(calls)} calls read, {"order holds" if not problems else "order broken"}')
sys.exit(1 if problems else 0)
PY
done
exit $status
