#!/usr/bin/env bash
# The mail windows (frmMAIL, frmMTOL, frmEDIT) as the window test builds
# them, drawn on an X server and saved into $OUT by the test itself.
set -euo pipefail
source "$(dirname "$0")/prologue.bash"
window_test_shots qt_mail_ui_mail_windows_test mail.sh
ls -1 "$OUT_ABS"/mail-*.png
