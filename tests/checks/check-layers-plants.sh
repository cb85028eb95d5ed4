#!/usr/bin/env bash
# scripts/check-layers refuses each kind of breach planted in a scratch copy of the sources: an
# include of a header the platform layer keeps for itself (dos/internal.h, dos/win32.h,
# dos/os.h), and an object outside src/dos that calls the system itself (getenv, atexit, open,
# fopen, stat, rename, unlink, time, clock_gettime, signal, sigaction, isatty, ioctl, ...). The
# unplanted copy passes, so each refusal is the plant's.
#
#   tests/checks/check-layers-plants.sh SOURCE_DIR
set -euo pipefail
src=$(cd "${1:?source directory}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts"
cp "$src/scripts/check-layers" "$work/tree/scripts/"
cp -r "$src/src" "$work/tree/src"
check() { "$work/tree/scripts/check-layers" "$@" 2>"$work/err" >/dev/null; }
fails=0
expect_refused() {  # what, pattern of the line that must name it
  if ! grep -qE -- "$2" "$work/err"; then
    echo "not refused: $1" >&2
    fails=1
  fi
}

# The sources as they are pass the include check.
if ! check; then
  echo "the unplanted copy fails:" >&2
  cat "$work/err" >&2
  exit 1
fi

# Private headers of the platform layer, included from above it.
for header in internal win32 os; do
  printf '#include "dos/%s.h"\n' "$header" >"$work/tree/src/adf/planted_$header.cpp"
done
if check; then
  echo "check-layers passed a private header included from src/adf" >&2
  exit 1
fi
for header in internal win32 os; do
  expect_refused "dos/$header.h" "adf/planted_$header.cpp: includes a header of the platform"
done
rm "$work/tree/src/adf/"planted_*.cpp

# Calls of the system from an object above src/dos, read from a built object.
calls=(getenv setenv atexit open openat fopen stat lstat rename unlink time clock_gettime signal
  sigaction isatty ioctl)
obj_dir="$work/build/CMakeFiles/pelmora_core.dir/src/ui"
mkdir -p "$obj_dir" "$work/build/CMakeFiles/pelmora_core.dir/src/dos"
{
  echo 'extern "C" {'
  for c in "${calls[@]}"; do echo "void $c();"; done
  echo '}'
  echo 'void planted() {'
  for c in "${calls[@]}"; do echo "  $c();"; done
  echo '}'
} >"$work/planted.cpp"
c++ -c "$work/planted.cpp" -o "$obj_dir/planted.cpp.o"
# The same calls made inside src/dos are its own business.
c++ -c "$work/planted.cpp" -o "$work/build/CMakeFiles/pelmora_core.dir/src/dos/planted.cpp.o"
if check "$work/build"; then
  echo "check-layers passed calls of the system from src/ui" >&2
  exit 1
fi
for c in "${calls[@]}"; do
  expect_refused "$c" "src/ui/planted.cpp: calls $c itself"
done
if grep -q "src/dos/planted" "$work/err"; then
  echo "check-layers refused the platform layer's own calls:" >&2
  grep "src/dos/planted" "$work/err" >&2
  fails=1
fi
rm "$obj_dir/planted.cpp.o"
if ! check "$work/build"; then
  echo "with the plant gone, the check still fails:" >&2
  cat "$work/err" >&2
  fails=1
fi

[ "$fails" -eq 0 ] && echo "check-layers refused every planted breach"
exit "$fails"
