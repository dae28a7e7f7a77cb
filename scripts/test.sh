#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the threaded tests
# under ThreadSanitizer; after each run, the check that no process of it is
# left. Exits non-zero when any test fails or a process was left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
out=${VELORN_BUILD_ROOT:-$root/build}
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Every process of a test run carries this mark: after the run the check
# names (and ends) any left, and fails.
mark=VELORN_SUITE_RUN=$$-$(date +%s%N)
# run NAME BUILD-DIR [CTEST-ARGS...]: the tests, then the check.
run() {
  local name=$1 dir=$2 status=0
  shift 2
  env "$mark" ctest --test-dir "$dir" -j"$jobs" --output-on-failure "$@" || status=1
  if "$root/tests/leftovers.sh" "$mark" "the $name run"; then
    echo "== no process of the $name run left"
  else
    echo "== the $name run left processes (named above)"
    status=1
  fi
  return "$status"
}

echo "== normal build"
"$root/scripts/build.sh" "$out/normal"
run normal "$out/normal"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$out/asan" address,undefined
run ASan "$out/asan"

echo "== ThreadSanitizer (threaded tests)"
"$root/scripts/build.sh" "$out/tsan" thread
run TSan "$out/tsan" -L threaded
