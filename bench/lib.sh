# The preamble every benchmark script shares. Source it after `set -euo pipefail`:
#
#   . "$(dirname "$0")/lib.sh"
#   bench_need hyperfine hyperfine              # a command and the Debian package holding it
#   bench_build "${1:-$repo/build-bench}" pelmora pelmora-adf
#   bench_workdir adf                           # $work: a scratch directory, removed at exit
#
# It sets $repo (the source tree) and brings the fixtures (tests/fixtures/lib.sh). bench_build sets $build and $pelmora (and $pelmora_adf when
# that target is built): a Release build without tests, configured when missing.

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-10}"
# The systems the benchmarks share with the crash scripts.
. "$repo/tests/fixtures/lib.sh"

# bench_need COMMAND PACKAGE: installs PACKAGE with apt-get when COMMAND is missing.
bench_need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing $2 (for $1)" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$2" >/dev/null
}

# bench_build BUILD_DIR TARGET...: a Release build of the targets in BUILD_DIR.
bench_build() {
  build="$1"
  shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j 2 --target "$@" >/dev/null
  pelmora="$build/pelmora"
  pelmora_adf="$build/pelmora-adf"
}

# bench_workdir NAME: $work, a fresh directory under $TMPDIR removed when the script ends.
bench_workdir() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench-$1-XXXXXX")"
  # shellcheck disable=SC2064  # $work is fixed now
  trap "rm -rf '$work'" EXIT
}
