#!/bin/sh
# run_search_bench.sh - the search index's benchmark beside grep -rF and
# ripgrep in the same run, on a generated, organized log folder.
#
# Usage: sh bench/run_search_bench.sh
# Environment (all optional):
#   BUILD  build folder (default: build beside the sources)
#   WORK   scratch folder (default: $TMPDIR/qovrim-search-bench); it gets the
#          corpus (qovrim-sample --size $SIZE, organized by qovrim-cli), the
#          index and the logs taken out of the archives as UTF-8
#   SIZE   corpus size for qovrim-sample (default 1G)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
TMP=${TMPDIR:-/tmp}
BUILD=${BUILD:-$ROOT/build}
WORK=${WORK:-$TMP/qovrim-search-bench}
SIZE=${SIZE:-1G}
BIN=$BUILD/bin
for tool in grep rg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
mkdir -p "$WORK"
if [ ! -d "$WORK/corpus" ]; then
    "$BIN/qovrim-sample" --size "$SIZE" --out "$WORK/corpus" >/dev/null
    # Its own archiver lock: another run on this machine must not make it refuse.
    QOVRIM_LHA_LOCK="$WORK/lha.lock" "$BIN/qovrim-cli" --dir "$WORK/corpus" organize --yes >/dev/null 2>&1 || true
fi
rm -rf "$WORK/extract" "$WORK/run"
# search_bench adds a log to one archive: it works on a copy.
cp -r "$WORK/corpus" "$WORK/run"
echo "== search_bench (one process, one core)"
/usr/bin/time -f "search_bench: %e s wall, %M KB peak" \
    "$BIN/search_bench" "$WORK/run" "$WORK/index.sqlite" --extract "$WORK/extract" 2>&1 | tee "$WORK/bench.out"
echo "== peers over the logs taken out and converted to UTF-8 (page cache warm, best of 3)"
# The query of search_bench that searches the same word.
label_of() {
    case $1 in
        話) echo "1 character" ;;
        東京) echo "2 characters" ;;
        会議) echo "2 characters, common" ;;
        ゲーム) echo "3 characters" ;;
        よろしくお願いします) echo "phrase" ;;
        zeta) echo "rare word" ;;
    esac
}
# Its median in seconds, from the query table ("label  hits  median  slowest").
index_seconds() {
    awk -v l="$1" 'substr($0, 1, 22) == sprintf("%-22s", l) { n = split($0, f, " "); printf "%.4f", f[n - 1] / 1000 }' \
        "$WORK/bench.out"
}
: >"$WORK/peers.out"
for w in 話 東京 会議 ゲーム よろしくお願いします zeta; do
    for peer in "grep -rF -c" "rg -F -c -j1" "rg -F -c"; do
        best=""
        for _ in 1 2 3; do
            # Not to /dev/null: GNU grep stops at the first match when it sees it.
            /usr/bin/time -o "$WORK/time" -f "%e" $peer "$w" "$WORK/extract" >"$WORK/peer.out" 2>&1 || true
            t=$(tail -1 "$WORK/time")
            if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
        done
        printf "%-28s %-20s %s s\n" "$peer" "$w" "$best"
        printf "%s\t%s\t%s\n" "$w" "$peer" "$best" >>"$WORK/peers.out"
    done
done
echo "== ratios: peer time / index query time (median of search_bench's runs, 100 newest hits)"
extract=$(awk '/^extract\+convert/ { for (i = 1; i <= NF; ++i) if ($i == "in") { print $(i + 1); exit } }' "$WORK/bench.out")
printf "%-22s %10s %10s %10s %10s %10s %10s\n" "word" "index s" "grep" "rg -j1" "rg" "rg -j1 /ix" "rg /ix"
for w in 話 東京 会議 ゲーム よろしくお願いします zeta; do
    ix=$(index_seconds "$(label_of "$w")")
    [ -n "$ix" ] || continue
    # search_bench prints tenths of a millisecond: below that, 0.05 ms.
    [ "$(echo "$ix > 0" | bc)" = 1 ] || ix=0.00005
    g=$(awk -F'\t' -v w="$w" '$1 == w && $2 == "grep -rF -c" { print $3 }' "$WORK/peers.out")
    r1=$(awk -F'\t' -v w="$w" '$1 == w && $2 == "rg -F -c -j1" { print $3 }' "$WORK/peers.out")
    ra=$(awk -F'\t' -v w="$w" '$1 == w && $2 == "rg -F -c" { print $3 }' "$WORK/peers.out")
    printf "%-22s %10s %10s %10s %10s %9.0fx %9.0fx\n" "$w" "$ix" "$g" "$r1" "$ra" \
        "$(echo "$r1 / $ix" | bc -l)" "$(echo "$ra / $ix" | bc -l)"
done
echo "taking the logs out of the archives and converting them first: ${extract:-?} s (peers only)"
