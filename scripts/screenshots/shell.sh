#!/usr/bin/env bash
# The shell's windows under Xvfb: the main window before and after a survey
# and on a forum's second page, the directory and file pickers, the history
# window, the version dialog and the help window. Each window is opened by
# the window program's screenshot mode on a generated sample log folder and
# captured with ImageMagick's import.
set -euo pipefail
source "$(dirname "$0")/prologue.bash"
use_work_folder

# A fresh sample folder, and a second one after an organizing run (archives
# in the forum folders, a history file).
"$BIN/qovrim-sample" --seed 1 --out "$WORK/LOG" > /dev/null
"$BIN/qovrim-sample" --seed 1 --out "$WORK/ORGANIZED" > /dev/null
"$BIN/qovrim-cli" --dir "$WORK/ORGANIZED" organize --yes --keep > /dev/null 2>&1 || true
"$BIN/qovrim-cli" --dir "$WORK/ORGANIZED" organize --yes --keep > /dev/null 2>&1 || true

cat > "$WORK/shoot.sh" <<'INNER'
set -euo pipefail
shoot() {  # mode folder title file; a second try when the window did not come up
  shoot_once "$@" || shoot_once "$@"
}
shoot_once() {
  XDG_RUNTIME_DIR="$WORK/run" "$BIN/qovrim" "$2" --screenshot="$1" > /dev/null 2>&1 &
  local pid=$!
  local id=""
  for _ in $(seq 1 50); do
    id=$(xdotool search --onlyvisible --name "^$3\$" 2>/dev/null | tail -1 || true)
    [ -n "$id" ] && break
    sleep 0.2
  done
  if [ -z "$id" ]; then
    echo "shell screenshots: no window \"$3\" for $1" >&2
    kill "$pid" 2> /dev/null || true
    return 1
  fi
  sleep 1.2  # let the window draw itself
  import -window "$id" "$OUT_ABS/$4"
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  echo "$OUT_ABS/$4"
}
MAIN="ロ　グ　整　理"
shoot main "$WORK/LOG" "$MAIN" shell-frmQOVRIM-start.png
shoot survey "$WORK/LOG" "$MAIN" shell-frmQOVRIM-survey.png
shoot fgame "$WORK/LOG" "$MAIN" shell-frmQOVRIM-page.png
shoot dir "$WORK/LOG" "ディレクトリ選択" shell-frmDIR.png
shoot files "$WORK/ORGANIZED" "アーカイブ選択" shell-frmFILES-archive.png
shoot output "$WORK/ORGANIZED" "出力ファイル指定" shell-frmFILES-output.png
shoot history "$WORK/ORGANIZED" "ログ整理履歴" shell-frmRIREKI.png
shoot version "$WORK/LOG" "QOVRIM バージョン情報" shell-frmVERSION.png
shoot help "$WORK/LOG" "QOVRIM ヘルプ" shell-help-contents.png
shoot helpkey "$WORK/LOG" "QOVRIM ヘルプ" shell-help-keyword.png
INNER
mkdir -p "$WORK/run" && chmod 700 "$WORK/run"
export WORK BIN OUT_ABS
xvfb-run -a -s '-screen 0 1024x768x24' env QT_QPA_PLATFORM=xcb bash "$WORK/shoot.sh"
