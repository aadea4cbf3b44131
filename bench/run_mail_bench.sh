#!/bin/sh
# Mail organizing at scale: `qovrim-cli mail organize` over stores of
# 2,000 to 50,000 mails made by qovrim-sample, wall time and peak memory
# from /usr/bin/time, each run on a fresh copy of its store into an empty
# folder (and a second run into the archives the first one wrote).
#
#   sh bench/run_mail_bench.sh [BUILD_DIR [PEER_BUILD_DIR]] [COUNTS...]
#
# PEER_BUILD_DIR, when given, is another build (the main branch's) measured
# in the same run. Work files go to $TMPDIR/qovrim-mail-bench.
set -eu
BUILD=${1:-build}
PEER=${2:-}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
COUNTS=${*:-2000 10000 50000}
WORK=${TMPDIR:-/tmp}/qovrim-mail-bench
mkdir -p "$WORK"
export QOVRIM_LHA_LOCK="$WORK/lha.lock"

run() {  # run TAG CLI N [again]
  dir="$WORK/$1-$3"
  if [ "${4:-}" != again ]; then
    rm -rf "$dir"; mkdir -p "$dir/out"; cp -r "$WORK/store-$3/MAIL" "$dir/"
  fi
  /usr/bin/time -f "$1 $3 mails${4:+ (second run)}: %e s, %M KB" \
    "$2" --dir "$dir" mail organize --owner OWN00001 --to "$dir/out" </dev/null 2>&1 | tail -2
}

for n in $COUNTS; do
  [ -d "$WORK/store-$n/MAIL" ] || "$BUILD/bin/qovrim-sample" mail --id OWN00001 --count "$n" --out "$WORK/store-$n/MAIL"
  run qovrim "$BUILD/bin/qovrim-cli" "$n"
  run qovrim "$BUILD/bin/qovrim-cli" "$n" again
  if [ -n "$PEER" ]; then
    run peer "$PEER/bin/qovrim-cli" "$n"
    run peer "$PEER/bin/qovrim-cli" "$n" again
  fi
done
