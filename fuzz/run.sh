#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, ASan, UBSan) in their own build
# folder and runs each for a short time; a crash, leak or sanitizer report
# fails the run. QOVRIM_FUZZ_SECONDS sets the time per target (15 s by
# default); QOVRIM_FUZZ_TARGETS names the targets to run (all by default).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${QOVRIM_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${QOVRIM_FUZZ_SECONDS:-15}
SHARED=${QOVRIM_SHARED:-$(pwd)/../shared}
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
ALL="lzh_reader lzh_roundtrip command_line profile history saved_table room_lists mail_store log_reader"
TARGETS=${QOVRIM_FUZZ_TARGETS:-$ALL}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOVRIM_FUZZ=ON -DQOVRIM_BUILD_GUI=OFF -DQOVRIM_BUILD_TESTS=OFF -DQOVRIM_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$SAN -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$SAN -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$SAN" >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "${QOVRIM_JOBS:-6}" --target $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)

# Seeds: the small hand-made files of fuzz/seeds, and for the archive reader
# the small archives of the shared corpus. Findings go below the build
# folder, never into git.
SEEDS="$BUILD/fuzz-seeds"
mkdir -p "$SEEDS" "$BUILD/fuzz-artifacts"
for t in $TARGETS; do
  mkdir -p "$SEEDS/$t" "$BUILD/fuzz-work/$t"
  [ -d "fuzz/seeds/$t" ] && cp -f fuzz/seeds/"$t"/* "$SEEDS/$t/"
done
if [ -d "$SEEDS/lzh_reader" ] && [ -d "$SHARED/lzh-corpus" ]; then
  find "$SHARED/lzh-corpus/archives" "$SHARED/lzh-corpus/extra" -type f -size -64k -print0 |
    while IFS= read -r -d '' f; do cp -f "$f" "$SEEDS/lzh_reader/$(echo "$f" | tr '/' '_')"; done
fi
if [ -d "$SEEDS/lzh_roundtrip" ]; then
  printf '\000hello hello hello world\r\n' >"$SEEDS/lzh_roundtrip/text"
  head -c 20000 README.md >"$SEEDS/lzh_roundtrip/readme" 2>/dev/null || true
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in $TARGETS; do
  echo "fuzz_$t: ${SECONDS_EACH}s"
  status=0
  "$BUILD/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=1024 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$BUILD/fuzz-artifacts/$t-" \
    "$BUILD/fuzz-work/$t" "$SEEDS/$t" >"$BUILD/fuzz-$t.log" 2>&1 || status=$?
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|cov: ' "$BUILD/fuzz-$t.log" | tail -n 3
  if [ "$status" -ne 0 ]; then
    grep -A 30 -m 1 "ERROR\|runtime error\|deadly signal" "$BUILD/fuzz-$t.log" >&2 || true
    echo "fuzz_$t failed (exit $status); findings in $BUILD/fuzz-artifacts" >&2
    exit 1
  fi
done
