#!/usr/bin/env bash
# Installs what is missing, builds QOVRIM with warnings as errors and runs
# every test suite (engine tests, window tests offscreen, compatibility tests
# against the Debian LZH peers), then the fuzzers for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
BUILD=${QOVRIM_BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOVRIM_WERROR=ON
cmake --build "$BUILD" -j "$JOBS"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 900

if [ -f fuzz/run.sh ] && [ "${QOVRIM_SKIP_FUZZ:-0}" != 1 ]; then
  bash fuzz/run.sh
fi
