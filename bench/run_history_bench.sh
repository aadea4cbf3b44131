#!/bin/sh
# run_history_bench.sh - time and peak memory of `qovrim-cli history` over a
# large run history QOVRIM.LOG, beside `wc -l` reading the same bytes.
#
# Usage: sh bench/run_history_bench.sh [CLI]
#   CLI   the qovrim-cli to measure (default: build/bin/qovrim-cli)
# Environment (optional):
#   MB    size of the history in megabytes (default 300)
#   WORK  scratch folder (default $TMPDIR/qovrim-history-bench), removed at the end
#
# The history is written by the script from the file's layout: runs of a
# 20-character header line (date and time) and 20 lines, one per archived
# log, CR LF line ends.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
CLI=${1:-$(dirname "$HERE")/build/bin/qovrim-cli}
MB=${MB:-300}
WORK=${WORK:-${TMPDIR:-/tmp}/qovrim-history-bench}
mkdir -p "$WORK/LOG"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/LOG/QOVRIM.LOG" "$MB" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
body = b"".join(b"FCOOK       ROOM%02d.TXT %10s   /save/FCOOK/COOK%04d.LZH\r\n" % (j, format(7139 * j, ",").encode(), j)
                for j in range(1, 21))
with open(path, "wb") as f:
    total = runs = 0
    while total < mb * 1024 * 1024:
        chunk = b"1996-%02d-%02d  %02d:%02d:%02d\r\n" % (1 + runs % 12, 1 + runs % 28, runs % 24, runs % 60, runs * 7 % 60) + body
        f.write(chunk)
        total += len(chunk)
        runs += 1
print(f"QOVRIM.LOG: {total} bytes, {runs} runs")
PY

measure() {
    /usr/bin/time -f '%e s %M KB' -o "$WORK/time" "$@" >/dev/null
    printf '%-40s %s\n' "$*" "$(cat "$WORK/time")" | sed "s|$WORK|WORK|g; s|$CLI|qovrim-cli|"
}
measure "$CLI" --dir "$WORK/LOG" history
measure "$CLI" --dir "$WORK/LOG" history 1
measure "$CLI" --dir "$WORK/LOG" history 200000
measure wc -l "$WORK/LOG/QOVRIM.LOG"
