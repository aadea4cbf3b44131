#!/usr/bin/env bash
# The mail windows (frmMAIL, frmMTOL, frmEDIT) as the window test builds
# them, drawn on an X server and saved into $OUT by the test itself.
set -euo pipefail
BUILD=${BUILD:-build}
OUT=${OUT:-docs/screenshots}
mkdir -p "$OUT"
OUT_ABS=$(cd "$OUT" && pwd)
TEST="$BUILD/tests/qt_mail_ui_mail_windows_test"
if [ ! -x "$TEST" ]; then
  echo "mail.sh: build the target qt_mail_ui_mail_windows_test first ($TEST)" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb QOVRIM_SCREENSHOTS="$OUT_ABS" QTEST_FUNCTION_TIMEOUT=60000 \
  xvfb-run -a -s '-screen 0 1024x768x24' "$TEST" >/dev/null
ls -1 "$OUT_ABS"/mail-*.png
