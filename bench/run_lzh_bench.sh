#!/bin/sh
# run_lzh_bench.sh - the LZH archiver's benchmark, side by side with the
# Debian peers in one run, on the shared benchmark corpus.
#
# Usage: sh bench/run_lzh_bench.sh [LHA_SOURCE_DIR]
#   LHA_SOURCE_DIR  an unpacked LHa for UNIX source tree: it is built in
#           $WORK and measured beside the others; without it the figures
#           recorded in ../shared/bench/README.md stand in, and the output
#           says so
# Environment (all optional):
#   CORPUS  corpus folder, made with make_bench_corpus.sh when missing
#           (default: $TMPDIR/qovrim-bench-corpus, outside the repository)
#   BUILD   build folder (default: build-bench beside the sources)
#   WORK    scratch folder for archives and extracted files
#   RUNS    hyperfine runs per command (default 10)
#
# Prints: the machine, in-process figures of lzh_bench (compressor and the
# library's decoders, bench-8m.log and the whole corpus), then one table of
# whole-command figures (hyperfine median, peak memory from /usr/bin/time)
# for QOVRIM's archiver and jlha, lhasa, 7-Zip, bsdtar, gzip and xz.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
TMP=${TMPDIR:-/tmp}
CORPUS=${CORPUS:-$TMP/qovrim-bench-corpus}
SHARED=${QOVRIM_SHARED:-$ROOT/../shared}
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-$TMP/qovrim-lzh-bench}
RUNS=${RUNS:-10}
LHA_SRC=${1:-${LHA_SRC:-}}

for tool in hyperfine lhasa bsdtar jlha gzip xz python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
SEVEN=$(command -v 7zz || command -v 7z || true)
[ -n "$SEVEN" ] || { echo "missing: 7zz or 7z" >&2; exit 1; }

if [ ! -f "$CORPUS/bench-8m.log" ]; then
    sh "$SHARED/bench/make_bench_corpus.sh" "$CORPUS" >&2
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOVRIM_BUILD_GUI=OFF -DQOVRIM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target lzh_bench qovrim-lha >/dev/null
BIN=$BUILD/bin

rm -rf "$WORK"
mkdir -p "$WORK/out"

# LHa for UNIX, when its source is given (autotools tree or one with a
# plain Makefile); its lha program then runs beside the others.
LHA_UNIX=
if [ -n "$LHA_SRC" ]; then
    cp -r "$LHA_SRC" "$WORK/lha-src"
    ( cd "$WORK/lha-src" && { [ -x configure ] || autoreconf -is; } >/dev/null 2>&1 && ./configure >/dev/null && make >/dev/null ) ||
        { echo "could not build LHa for UNIX from $LHA_SRC" >&2; exit 1; }
    LHA_UNIX=$(find "$WORK/lha-src" -type f -name lha -perm -u+x | head -1)
    [ -n "$LHA_UNIX" ] || { echo "no lha program in $LHA_SRC after building" >&2; exit 1; }
fi
IN=$WORK/bench-8m.log
cp "$CORPUS/bench-8m.log" "$IN"
SIZE=$(stat -c %s "$IN")

echo "## machine"
echo "nproc: $(nproc)"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "compiler: $(c++ --version | head -1)"
echo "build type: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt") (lzh_bench -O2)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo

echo "## in-process (lzh_bench measure; median of runs, data in memory)"
"$BIN/lzh_bench" measure -r 5 "$IN"
echo
echo "## in-process on 4 threads"
"$BIN/lzh_bench" -j 4 measure -r 5 "$IN"
echo
echo "## whole corpus (48 logs, one member each)"
"$BIN/lzh_bench" measure -r 3 "$CORPUS"/logs/*.LOG
echo

# Archives and compressed files the extraction commands read.
cd "$WORK"
for m in 5 6 7; do
    "$BIN/qovrim-lha" -lh$m a "a$m.lzh" bench-8m.log >/dev/null
done
jlha aq j5.lzh bench-8m.log >/dev/null 2>&1
gzip -6 -c "$IN" > g6.gz
gzip -9 -c "$IN" > g9.gz
xz -6 -c "$IN" > x6.xz

# name | size of its output | command (run in $WORK) | prepare command
cat > commands.tsv <<EOF
c	qovrim -lh5- (compressor alone)	a5.lzh	$BIN/lzh_bench pack -lh5- bench-8m.log p5.lzh	true
c	qovrim -lh6- (compressor alone)	a6.lzh	$BIN/lzh_bench pack -lh6- bench-8m.log p6.lzh	true
c	qovrim -lh7- (compressor alone)	a7.lzh	$BIN/lzh_bench pack -lh7- bench-8m.log p7.lzh	true
c	qovrim-lha -lh5 -j 1 a (with read-back check)	a5.lzh	$BIN/qovrim-lha -lh5 -j 1 a q5.lzh bench-8m.log	rm -f q5.lzh
c	qovrim-lha -lh5 -j 4 a	a5.lzh	$BIN/qovrim-lha -lh5 -j 4 a q5.lzh bench-8m.log	rm -f q5.lzh
c	qovrim-lha -lh6 -j 1 a	a6.lzh	$BIN/qovrim-lha -lh6 -j 1 a q6.lzh bench-8m.log	rm -f q6.lzh
c	qovrim-lha -lh6 -j 4 a	a6.lzh	$BIN/qovrim-lha -lh6 -j 4 a q6.lzh bench-8m.log	rm -f q6.lzh
c	qovrim-lha -lh7 -j 1 a	a7.lzh	$BIN/qovrim-lha -lh7 -j 1 a q7.lzh bench-8m.log	rm -f q7.lzh
c	qovrim-lha -lh7 -j 4 a	a7.lzh	$BIN/qovrim-lha -lh7 -j 4 a q7.lzh bench-8m.log	rm -f q7.lzh
c	qovrim-lha -lh7 -j 8 a	a7.lzh	$BIN/qovrim-lha -lh7 -j 8 a q7.lzh bench-8m.log	rm -f q7.lzh
c	jlha a (-lh5-)	j5.lzh	jlha aq jj.lzh bench-8m.log	rm -f jj.lzh
c	gzip -6	g6.gz	gzip -6 -c bench-8m.log > o.gz	true
c	gzip -9	g9.gz	gzip -9 -c bench-8m.log > o.gz	true
c	xz -6	x6.xz	xz -6 -c bench-8m.log > o.xz	true
x	qovrim-lha e (-lh5-)	-	$BIN/qovrim-lha e a5.lzh out/	rm -f out/bench-8m.log
x	qovrim-lha e (-lh6-)	-	$BIN/qovrim-lha e a6.lzh out/	rm -f out/bench-8m.log
x	qovrim-lha e (-lh7-)	-	$BIN/qovrim-lha e a7.lzh out/	rm -f out/bench-8m.log
x	lhasa x (-lh5-)	-	lhasa xqfw=out a5.lzh	rm -f out/bench-8m.log
x	lhasa x (-lh7-)	-	lhasa xqfw=out a7.lzh	rm -f out/bench-8m.log
x	7-Zip e (-lh5-)	-	$SEVEN e -y -oout a5.lzh	rm -f out/bench-8m.log
x	7-Zip e (-lh7-)	-	$SEVEN e -y -oout a7.lzh	rm -f out/bench-8m.log
x	bsdtar x (-lh5-)	-	bsdtar -xf a5.lzh -C out	rm -f out/bench-8m.log
x	bsdtar x (-lh7-)	-	bsdtar -xf a7.lzh -C out	rm -f out/bench-8m.log
x	jlha x (-lh5-)	-	jlha xqfw=out a5.lzh	rm -f out/bench-8m.log
x	gzip -d (of gzip -6)	-	gzip -d -c g6.gz > out/bench-8m.log	true
x	xz -d (of xz -6)	-	xz -d -c x6.xz > out/bench-8m.log	true
EOF
if [ -n "$LHA_UNIX" ]; then
    "$LHA_UNIX" aq -o5 l5.lzh bench-8m.log >/dev/null
    "$LHA_UNIX" aq -o6 l6.lzh bench-8m.log >/dev/null
    "$LHA_UNIX" aq -o7 l7.lzh bench-8m.log >/dev/null
    cat >> commands.tsv <<EOF
c	LHa for UNIX -o5 (-lh5-)	l5.lzh	$LHA_UNIX aq -o5 ll.lzh bench-8m.log	rm -f ll.lzh
c	LHa for UNIX -o6 (-lh6-)	l6.lzh	$LHA_UNIX aq -o6 ll.lzh bench-8m.log	rm -f ll.lzh
c	LHa for UNIX -o7 (-lh7-)	l7.lzh	$LHA_UNIX aq -o7 ll.lzh bench-8m.log	rm -f ll.lzh
x	LHa for UNIX x (-lh5-)	-	$LHA_UNIX xqfw=out a5.lzh	rm -f out/bench-8m.log
EOF
fi

# Every extraction must give the original bytes back.
while IFS='	' read -r kind name size cmd prep; do
    [ "$kind" = x ] || continue
    sh -c "$prep"
    sh -c "$cmd" >/dev/null 2>&1
    cmp -s out/bench-8m.log "$IN" || { echo "extraction differs: $name" >&2; exit 1; }
done < commands.tsv

# Peak memory (one run each) and hyperfine timings.
: > memory.tsv
n=0
while IFS='	' read -r kind name size cmd prep; do
    sh -c "$prep"
    kb=$(/usr/bin/time -f %M sh -c "exec $cmd" 2>&1 >/dev/null | tail -1)
    printf '%s\t%s\n' "$n" "$kb" >> memory.tsv
    hyperfine --style none --warmup 1 --runs "$RUNS" --prepare "$prep" \
        --export-json "t$n.json" "$cmd" >/dev/null
    n=$((n + 1))
done < commands.tsv

# Bounded memory: the whole corpus as one 40 MB member, next to 8 MB.
cat "$CORPUS"/logs/*.LOG > big.log
for m in 5 7; do
    /usr/bin/time -f "qovrim -lh$m- compressor, 40 MB member: %M KB peak" \
        "$BIN/lzh_bench" pack -lh$m- big.log big$m.lzh >/dev/null
    /usr/bin/time -f "qovrim -lh$m- compressor on 8 threads, 40 MB member: %M KB peak" \
        "$BIN/lzh_bench" -j 8 pack -lh$m- big.log big$m-j8.lzh >/dev/null
    cmp -s big$m.lzh big$m-j8.lzh || { echo "8 threads wrote other bytes (-lh$m-)" >&2; exit 1; }
    rm -f out/big.log
    /usr/bin/time -f "qovrim-lha e -lh$m-, 40 MB member: %M KB peak" \
        "$BIN/qovrim-lha" e big$m.lzh out/ >/dev/null
    cmp -s out/big.log big.log || { echo "40 MB member differs (-lh$m-)" >&2; exit 1; }
done 2>&1

# Long runs: what each method makes of them (archive bytes, the header of
# the one member included).
python3 - <<'PYEOF'
import random
r = random.Random(1)
open('run-a.bin', 'wb').write(b''.join(bytes([r.randrange(256)]) + b'A' * 256 for _ in range(20000)))
open('zeros.bin', 'wb').write(bytes(3 << 20))
open('ab.bin', 'wb').write(b'ab' * 1000000)
PYEOF
echo
echo "## long runs (archive bytes: -lh5- / -lh6- / -lh7-)"
for f in run-a.bin zeros.bin ab.bin; do
    line="$f:"
    for m in 5 6 7; do
        "$BIN/lzh_bench" pack -lh$m- $f r.lzh >/dev/null
        line="$line $(stat -c %s r.lzh)"
    done
    if [ -n "$LHA_UNIX" ]; then
        rm -f r.lzh; "$LHA_UNIX" aq -o7 r.lzh $f >/dev/null
        line="$line; LHa for UNIX -o7 $(stat -c %s r.lzh)"
    fi
    echo "$line"
done

echo
[ -n "$LHA_UNIX" ] || echo "LHa for UNIX: no source given; compare with the figures recorded in ../shared/bench/README.md (another run on another machine, not this one)."
echo "## whole commands on bench-8m.log ($SIZE bytes; hyperfine, $RUNS runs: MB/s of the median and of the fastest run)"
python3 - "$SIZE" <<'PYEOF'
import json, os, sys
size = int(sys.argv[1])
rows = [l.rstrip('\n').split('\t') for l in open('commands.tsv')]
mem = dict(l.split() for l in open('memory.tsv'))
print('| command | kind | size after | MB/s (median) | MB/s (best) | peak memory |')
print('|---|---|---|---|---|---|')
for i, (kind, name, out, cmd, prep) in enumerate(rows):
    r = json.load(open('t%d.json' % i))['results'][0]
    ratio = '%.2f%%' % (100.0 * os.path.getsize(out) / size) if out != '-' else '-'
    print('| %s | %s | %s | %.1f | %.1f | %.1f MB |' % (
        name, 'compress' if kind == 'c' else 'extract', ratio, size / 1e6 / r['median'],
        size / 1e6 / r['min'], int(mem[str(i)]) / 1024))
PYEOF
