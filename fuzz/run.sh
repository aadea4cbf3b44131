#!/usr/bin/env bash
# Builds the LZH fuzzers with clang (libFuzzer, ASan, UBSan) in their own
# build folder and runs each for a short time; a crash, leak or sanitizer
# report fails the run. QOVRIM_FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${QOVRIM_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${QOVRIM_FUZZ_SECONDS:-30}
SHARED=${QOVRIM_SHARED:-$(pwd)/../shared}
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOVRIM_FUZZ=ON -DQOVRIM_BUILD_GUI=OFF -DQOVRIM_BUILD_TESTS=OFF -DQOVRIM_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$SAN -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$SAN -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$SAN" >/dev/null
cmake --build "$BUILD" --target fuzz_lzh_reader fuzz_lzh_roundtrip

# Seeds: the small archives of the shared corpus for the reader, a few texts
# for the round trip. Findings go below the build folder, never into git.
SEEDS="$BUILD/fuzz-seeds"
mkdir -p "$SEEDS/reader" "$SEEDS/roundtrip" "$BUILD/fuzz-work/reader" "$BUILD/fuzz-work/roundtrip" "$BUILD/fuzz-artifacts"
if [ -d "$SHARED/lzh-corpus" ]; then
  find "$SHARED/lzh-corpus/archives" "$SHARED/lzh-corpus/extra" -type f -size -64k -print0 |
    while IFS= read -r -d '' f; do cp -f "$f" "$SEEDS/reader/$(echo "$f" | tr '/' '_')"; done
fi
printf '\000hello hello hello world\r\n' >"$SEEDS/roundtrip/text"
head -c 20000 README.md >"$SEEDS/roundtrip/readme" 2>/dev/null || true

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in reader roundtrip; do
  echo "fuzz_lzh_$target: ${SECONDS_EACH}s"
  status=0
  "$BUILD/bin/fuzz_lzh_$target" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=1024 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$BUILD/fuzz-artifacts/$target-" \
    "$BUILD/fuzz-work/$target" "$SEEDS/$target" >"$BUILD/fuzz-$target.log" 2>&1 || status=$?
  tail -n 6 "$BUILD/fuzz-$target.log"
  if [ "$status" -ne 0 ]; then
    grep -A 30 -m 1 "ERROR\|runtime error\|deadly signal" "$BUILD/fuzz-$target.log" >&2 || true
    echo "fuzz_lzh_$target failed (exit $status); findings in $BUILD/fuzz-artifacts" >&2
    exit 1
  fi
done
