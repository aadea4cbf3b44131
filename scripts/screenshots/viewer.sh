#!/usr/bin/env bash
# The archive contents window (also with Japanese member names) and the
# viewer with a reply tree and with a search hit: the browse test run on an
# X server, saving the windows as it goes.
set -euo pipefail
source "$(dirname "$0")/prologue.bash"
xvfb-run -a -s '-screen 0 1024x768x24' \
  env QT_QPA_PLATFORM=xcb QOVRIM_SHOT_DIR="$OUT_ABS" QTEST_FUNCTION_TIMEOUT=120000 \
  "$BUILD/tests/qt_engine_ui_browse_test" > /dev/null
ls -l "$OUT_ABS/frmLOGFILE.png" "$OUT_ABS/frmLOGFILE-japanese.png" "$OUT_ABS/frmLOGLIST-tree.png" \
  "$OUT_ABS/frmLOGLIST-search.png"
