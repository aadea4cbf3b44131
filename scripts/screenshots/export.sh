#!/usr/bin/env bash
# The exports as today's readers show them: an exported thread and the
# site's index and forum page in headless Chromium, the mbox in neomutt
# under tmux (the pane captured as text and drawn as a picture), and the
# export dialog and the viewer's file menu from the window test.
set -euo pipefail
source "$(dirname "$0")/prologue.bash"
use_work_folder

"$BIN/qovrim-sample" --seed 1 --out "$WORK/lib" > /dev/null
QOVRIM_LHA_LOCK="$WORK/lha.lock" "$BIN/qovrim-cli" --dir "$WORK/lib" organize --yes --keep > /dev/null 2>&1 || true
# Relative names: the page title is the name as typed.
(cd "$WORK" && "$BIN/qovrim-cli" export lib/FPCUG/ROOM01.TXT --format html --thread 1258 --tree --out thread.html)
"$BIN/qovrim-cli" --dir "$WORK/lib" export-site --out "$WORK/site" --quiet > /dev/null || true
"$BIN/qovrim-cli" --dir "$WORK/lib" mail export --owner ABC01234 --out "$WORK/abc.mbox" > /dev/null

shot() {  # page width,height file
  local ud sandbox=""
  ud=$(mktemp -d)
  [ "$(id -u)" = 0 ] && sandbox=--no-sandbox
  timeout 60 chromium $sandbox --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$ud" --hide-scrollbars \
    --window-size="$2" --screenshot="$OUT_ABS/$3" "file://$1" > /dev/null 2>&1
  rm -rf "$ud"
  echo "$OUT_ABS/$3"
}
shot "$WORK/thread.html" 800,1100 export-thread.png
shot "$WORK/site/index.html" 800,500 export-site-index.png
shot "$(ls -d "$WORK"/site/FPCUG-*)/index.html" 800,900 export-site-forum.png

# neomutt on the mbox: the index, then the first mail.
cat > "$WORK/muttrc" <<RC
set charset="utf-8"
set folder="$WORK"
set spoolfile="$WORK/abc.mbox"
set sort=date
set index_format="%4C %Z %{%y/%m/%d %H:%M} %-16.16L %s"
set header_cache=""
set help=no
set pager_index_lines=6
ignore *
unignore from: to: date: subject: message-id:
RC
S=qovrim-export-shot-$$
LANG=C.UTF-8 tmux new-session -d -s "$S" -x 100 -y 30 \
  "LANG=C.UTF-8 TERM=xterm-256color neomutt -n -F $WORK/muttrc -R -f $WORK/abc.mbox"
sleep 2
tmux capture-pane -t "$S" -p > "$WORK/index.txt"
tmux send-keys -t "$S" Enter
sleep 1
tmux capture-pane -t "$S" -p > "$WORK/pager.txt"
tmux kill-session -t "$S"
{ sed -n 1,14p "$WORK/index.txt"; printf '%100s\n' '' | tr ' ' '-'; cat "$WORK/pager.txt"; } > "$OUT_ABS/export-mbox-neomutt.txt"
python3 - "$OUT_ABS/export-mbox-neomutt.txt" "$WORK/mutt.html" <<'PY'
import html, sys
text = open(sys.argv[1], encoding="utf-8").read()
open(sys.argv[2], "w", encoding="utf-8").write(
    '<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0;background:#111;color:#ddd}'
    'pre{font-family:"VL Gothic",monospace;font-size:15px;line-height:1.25;margin:8px}</style></head>'
    '<body><pre>' + html.escape(text) + '</pre></body></html>')
PY
shot "$WORK/mutt.html" 860,860 export-mbox-neomutt.png

# The windows, from their test.
QT_QPA_PLATFORM=xcb QOVRIM_SCREENSHOTS="$WORK" QTEST_FUNCTION_TIMEOUT=60000 \
  xvfb-run -a -s '-screen 0 1024x768x24' "$BUILD/tests/qt_export_ui_export_dialog_test" > /dev/null
QT_QPA_PLATFORM=xcb QOVRIM_SCREENSHOTS="$WORK" QTEST_FUNCTION_TIMEOUT=60000 \
  xvfb-run -a -s '-screen 0 1024x768x24' "$BUILD/tests/qt_export_ui_export_windows_test" > /dev/null
cp "$WORK/export-dialog.png" "$WORK/export-viewer-menu.png" "$OUT_ABS/"
ls -1 "$OUT_ABS"/export-*.png
