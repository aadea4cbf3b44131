#!/usr/bin/env bash
# What the desktop shows of QOVRIM, and the pictures of the user guide that
# the other scripts do not take: the desktop entry's icon in its installed
# sizes with the entry's name, the exit question (a message box with
# Japanese buttons), the warning of a system without a Japanese font, an
# archive given on the command line open in the contents window. The window program saves each picture itself
# (--screenshot-out), on an X server as the other screenshots are.
set -euo pipefail
source "$(dirname "$0")/prologue.bash"
use_work_folder

# The icon as the desktop entry names it, in the sizes the package installs.
FONT=$(fc-match -f '%{file}' 'VL PGothic:lang=ja')
NAME=$(sed -n 's/^Name\[ja\]=//p' data/io.github.qovrim.Qovrim.desktop)
COMMENT=$(sed -n 's/^Comment\[ja\]=//p' data/io.github.qovrim.Qovrim.desktop)
tiles=()
for s in 16 24 32 48 64 128; do
  rsvg-convert -w "$s" -h "$s" data/icons/qovrim.svg -o "$WORK/icon-$s.png"
  convert -size 136x160 xc:'#f4f4f4' "$WORK/icon-$s.png" -gravity center -geometry +0-10 -composite \
    -font "$FONT" -pointsize 13 -fill '#333333' -gravity south -annotate +0+8 "${s} px" "$WORK/tile-$s.png"
  tiles+=("$WORK/tile-$s.png")
done
convert "${tiles[@]}" +append "$WORK/row.png"
convert -size "$(identify -format '%w' "$WORK/row.png")x60" xc:'#f4f4f4' -gravity north \
  -font "$FONT" -pointsize 20 -fill '#111111' -annotate +0+10 "$NAME" \
  -pointsize 13 -fill '#444444' -annotate +0+38 "$COMMENT" "$WORK/head.png"
convert "$WORK/head.png" "$WORK/row.png" -append -define png:exclude-chunks=date,time "$OUT_ABS/desktop-icon.png"
echo "$OUT_ABS/desktop-icon.png"

"$BIN/qovrim-sample" --seed 1 --out "$WORK/LOG" > /dev/null
"$BIN/qovrim-cli" --dir "$WORK/LOG" organize --yes --keep > /dev/null 2>&1 || true
mkdir -m 700 "$WORK/run" "$WORK/tmp"
cat > "$WORK/shoot.sh" <<'INNER'
set -euo pipefail
shoot() {  # mode file arguments...
  local mode=$1 file=$2
  shift 2
  TEMP="$WORK/tmp" XDG_RUNTIME_DIR="$WORK/run" timeout 60 "$BIN/qovrim" "$@" --screenshot="$mode" \
    --screenshot-out="$OUT_ABS/$file" > /dev/null 2>&1
  echo "$OUT_ABS/$file"
}
shoot exit shell-exit-question.png "$WORK/LOG"
# The warning of a system with Latin fonts only, before the main window.
if [ -d /usr/share/fonts/truetype/dejavu ]; then
  printf '<?xml version="1.0"?>\n<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>%s</cachedir></fontconfig>\n' \
    "$WORK/fc-cache" > "$WORK/latin.conf"
  FONTCONFIG_FILE="$WORK/latin.conf" TEMP="$WORK/tmp" XDG_RUNTIME_DIR="$WORK/run" "$BIN/qovrim" "$WORK/LOG" \
    > /dev/null 2>&1 &
  pid=$!
  id=$(timeout 15 xdotool search --sync --onlyvisible --name '^QOVRIM$' 2> /dev/null | tail -1 || true)
  if [ -n "$id" ]; then
    sleep 1
    import -window "$id" "$OUT_ABS/shell-no-japanese-font.png"
    echo "$OUT_ABS/shell-no-japanese-font.png"
  else
    echo "desktop screenshots: no font warning came up" >&2
  fi
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
fi
(cd "$WORK/LOG" && shoot main contents-from-command-line.png "$WORK/LOG/FCOOK/FCOOK.LZH")
INNER
export WORK BIN OUT_ABS
xvfb-run -a -s '-screen 0 1024x768x24' env QT_QPA_PLATFORM=xcb bash "$WORK/shoot.sh"
