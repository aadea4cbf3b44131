#!/usr/bin/env bash
# The main window during an organizing run: the status line with "n / N",
# the log, the stage and its bytes, the bar above it and the 中止 button.
# The sample folder's first room is replaced by a large log so that the run
# is caught while it compresses it.
set -euo pipefail
BUILD=${BUILD:-build}
OUT=${OUT:-docs/screenshots}
mkdir -p "$OUT"
OUT_ABS=$(cd "$OUT" && pwd)
BIN=$(cd "$BUILD/bin" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BIN/qovrim-sample" --seed 1 --out "$WORK/LOG" > /dev/null
"$BIN/qovrim-sample" log --bytes 300M --out "$WORK/LOG/FCOOK/ROOM01.TXT" > /dev/null

cat > "$WORK/shoot.sh" <<'INNER'
set -euo pipefail
XDG_RUNTIME_DIR="$WORK/run" QOVRIM_LHA_LOCK="$WORK/lha.lock" "$BIN/qovrim" "$WORK/LOG" --screenshot=run > /dev/null 2>&1 &
pid=$!
id=""
for _ in $(seq 1 50); do
  id=$(xdotool search --onlyvisible --name "^ロ　グ　整　理\$" 2>/dev/null | tail -1 || true)
  [ -n "$id" ] && break
  sleep 0.2
done
[ -n "$id" ] || { echo "organize screenshot: no main window" >&2; kill "$pid"; exit 1; }
sleep 4  # the run is well into the large log
import -window "$id" "$OUT_ABS/shell-frmQOVRIM-run.png"
kill "$pid" 2> /dev/null || true
wait "$pid" 2> /dev/null || true
echo "$OUT_ABS/shell-frmQOVRIM-run.png"
INNER
mkdir -p "$WORK/run" && chmod 700 "$WORK/run"
export WORK BIN OUT_ABS
xvfb-run -a -s '-screen 0 1024x768x24' env QT_QPA_PLATFORM=xcb bash "$WORK/shoot.sh"
