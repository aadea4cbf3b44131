#!/bin/sh
# Export benchmark, run by hand: a 1 GB generated forum log to UTF-8 text
# and to one HTML page (iconv of the same file beside it), and the 1 GB
# sample library (the sample tree archived by the organizing run) to a
# site, twice (the second run finds every member unchanged). Wall time and
# peak memory from /usr/bin/time. Work files go to $BENCH_DIR (default
# $TMPDIR/qovrim-export-bench), outside the repository.
#   sh bench/run_export_bench.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
B=$(cd "$BUILD/bin" && pwd)
W=${BENCH_DIR:-${TMPDIR:-/tmp}/qovrim-export-bench}
mkdir -p "$W"
cd "$W"
rm -rf big.log lib site
T='%e s %M KB'
"$B/qovrim-sample" log --bytes 1G --out big.log > /dev/null
/usr/bin/time -f "iconv -f CP932 -t UTF-8: $T" sh -c 'iconv -f CP932 -t UTF-8 -c big.log > peer.txt'
rm -f peer.txt
/usr/bin/time -f "export --format text: $T" "$B/qovrim-cli" export big.log --format text --out big.txt
ls -l big.txt; rm -f big.txt
/usr/bin/time -f "export --format html: $T" "$B/qovrim-cli" export big.log --format html --out big.html
ls -l big.html; rm -f big.html
/usr/bin/time -f "export --format html --tree: $T" "$B/qovrim-cli" export big.log --format html --tree --out big.html
rm -f big.html big.log
"$B/qovrim-sample" --size 1G --out lib > /dev/null
QOVRIM_LHA_LOCK="$W/lha.lock" "$B/qovrim-cli" --dir lib organize --yes > /dev/null || true
du -sb lib
/usr/bin/time -f "export-site: $T" "$B/qovrim-cli" --dir lib export-site --out site --quiet
/usr/bin/time -f "export-site again: $T" "$B/qovrim-cli" --dir lib export-site --out site --quiet
du -sb site
find site -name '*.html' | wc -l
