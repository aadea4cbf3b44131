#!/bin/sh
# run_lzh_paired.sh - QOVRIM's archiver against gzip in paired rounds: each
# round runs every command once, in turn, so that a busy machine's load
# falls on all of them alike; the ratios are taken per round and their
# medians printed, for the wall time and for the processor time (user and
# system, all threads), which a busy machine disturbs less. Uses the build
# and work folder run_lzh_bench.sh left.
#
# Usage: sh bench/run_lzh_paired.sh [ROUNDS]
# Environment: BUILD, WORK as for run_lzh_bench.sh.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
TMP=${TMPDIR:-/tmp}
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-$TMP/qovrim-lzh-bench}
ROUNDS=${1:-7}
BIN=$BUILD/bin
cd "$WORK"
[ -f bench-8m.log ] && [ -f a5.lzh ] && [ -f g6.gz ] || { echo "run bench/run_lzh_bench.sh first" >&2; exit 1; }

# name | command (run in $WORK)
cat > paired.tsv <<EOF2
gzip -6	gzip -6 -c bench-8m.log > o.gz
qovrim-lha -lh5 -j 1 a	rm -f q.lzh; $BIN/qovrim-lha -lh5 -j 1 a q.lzh bench-8m.log
qovrim-lha -lh5 -j 4 a	rm -f q.lzh; $BIN/qovrim-lha -lh5 -j 4 a q.lzh bench-8m.log
qovrim-lha -lh7 -j 1 a	rm -f q.lzh; $BIN/qovrim-lha -lh7 -j 1 a q.lzh bench-8m.log
qovrim-lha -lh7 -j 4 a	rm -f q.lzh; $BIN/qovrim-lha -lh7 -j 4 a q.lzh bench-8m.log
gzip -d	gzip -d -c g6.gz > out/bench-8m.log
qovrim-lha e (-lh5-)	rm -f out/bench-8m.log; $BIN/qovrim-lha e a5.lzh out/
qovrim-lha e (-lh7-)	rm -f out/bench-8m.log; $BIN/qovrim-lha e a7.lzh out/
EOF2

: > paired.times
r=0
while [ "$r" -lt "$ROUNDS" ]; do
    while IFS='	' read -r name cmd; do
        /usr/bin/time -o time.out -f '%e %U %S' sh -c "$cmd" >/dev/null 2>&1
        t=$(tail -1 time.out)
        printf '%s\t%s\t%s\n' "$r" "$name" "$t" >> paired.times
    done < paired.tsv
    r=$((r + 1))
done

python3 - <<'PYEOF'
import statistics
by = {}
for l in open('paired.times'):
    r, name, t = l.rstrip('\n').split('\t')
    wall, user, sys_ = map(float, t.split())
    by.setdefault(name, {})[int(r)] = (wall, user + sys_)
names = [l.split('\t')[0] for l in open('paired.tsv')]
def med(n, k):
    return statistics.median(v[k] for v in by[n].values())
def ratio(a, b, k):
    return statistics.median(by[a][r][k] / by[b][r][k] for r in by[a] if by[b][r][k] > 0)
print('| command | wall s (median) | wall / peer (median of rounds) | processor s (median) | processor / peer |')
print('|---|---|---|---|---|')
for n in names:
    base = 'gzip -d' if n.startswith('qovrim-lha e') or n == 'gzip -d' else 'gzip -6'
    print('| %s | %.3f | %.3f x %s | %.3f | %.3f |' % (n, med(n, 0), ratio(n, base, 0), base, med(n, 1), ratio(n, base, 1)))
PYEOF
