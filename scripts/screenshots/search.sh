#!/usr/bin/env bash
# The search window (frmFIND) with its hits, as the window test builds it,
# drawn on an X server and saved into $OUT by the test itself.
set -euo pipefail
source "$(dirname "$0")/prologue.bash"
window_test_shots qt_search_ui_find_window_test search.sh
ls -1 "$OUT_ABS"/search-*.png
