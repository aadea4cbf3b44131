#!/usr/bin/env bash
# The search window (frmFIND) with its hits, as the window test builds it,
# drawn on an X server and saved into $OUT by the test itself.
set -euo pipefail
BUILD=${BUILD:-build}
OUT=${OUT:-docs/screenshots}
mkdir -p "$OUT"
OUT_ABS=$(cd "$OUT" && pwd)
TEST="$BUILD/tests/qt_search_ui_find_window_test"
if [ ! -x "$TEST" ]; then
  echo "search.sh: build the target qt_search_ui_find_window_test first ($TEST)" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb QOVRIM_SCREENSHOTS="$OUT_ABS" QTEST_FUNCTION_TIMEOUT=60000 \
  xvfb-run -a -s '-screen 0 1024x768x24' "$TEST" >/dev/null
ls -1 "$OUT_ABS"/search-*.png
