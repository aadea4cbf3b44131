#!/usr/bin/env bash
# Installs what is missing, builds QOVRIM with warnings as errors and runs
# every test suite (engine tests, window tests offscreen, compatibility tests
# against the Debian LZH peers), then the Debian package test (build,
# install, run, remove; counted as one test) and the fuzzers for a short
# time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
BUILD=${QOVRIM_BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOVRIM_WERROR=ON
cmake --build "$BUILD" -j "$JOBS"

export QT_QPA_PLATFORM=offscreen
LOG="$BUILD/ctest-summary.log"
status=0
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 900 | tee "$LOG" || status=$?

# The package, installed and run as a user would (QOVRIM_SKIP_PACKAGE=1 leaves it out).
package_passed=0
package_failed=0
if [ "${QOVRIM_SKIP_PACKAGE:-0}" != 1 ]; then
  if bash scripts/package_test.sh "$BUILD"; then
    package_passed=1
  else
    package_failed=1
    echo "package test: failed"
  fi
fi

fuzz_status=0
if [ -f fuzz/run.sh ] && [ "${QOVRIM_SKIP_FUZZ:-0}" != 1 ]; then
  bash fuzz/run.sh || fuzz_status=$?
fi

# One closing line for the whole run, after the fuzzers' own output.
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$LOG" | tail -n 1 || true)
if [ -n "$summary" ]; then
  failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  [ "$fuzz_status" -eq 0 ] || echo "fuzzers: failed (status $fuzz_status)"
  echo "tests: $((total - failed + package_passed)) passed, $((failed + package_failed)) failed"
fi
[ "$status" -eq 0 ] || exit "$status"
[ "$package_failed" -eq 0 ] || exit 1
exit "$fuzz_status"
