#!/usr/bin/env bash
# The Debian package end to end: builds it with CPack from the build folder
# (BUILD, the first argument), installs it with apt, runs the installed
# programs (versions, the manual page, a survey of a sample folder, the
# window program offscreen saving a screenshot, the desktop entry and the
# metainfo as installed), then removes it again, also when a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${QOVRIM_BUILD_DIR:-build}}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
WORK=$(mktemp -d)
installed=0

apt_run() {  # apt-get with a few tries while another dpkg holds the lock
  for try in 1 2 3 4 5 6; do
    if DEBIAN_FRONTEND=noninteractive $SUDO apt-get "$@" -qq > "$WORK/apt.log" 2>&1; then return 0; fi
    grep -q "lock" "$WORK/apt.log" || break
    sleep $((try * 5))
  done
  cat "$WORK/apt.log" >&2
  return 1
}
cleanup() {
  if [ "$installed" = 1 ]; then apt_run remove -y qovrim || echo "package: removal failed" >&2; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
step() { echo "package: $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
step "building qovrim_${version}"
(cd "$BUILD" && rm -f qovrim_*.deb && cpack -G DEB > "$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log" >&2; exit 1; }
deb=$(ls "$BUILD"/qovrim_"${version}"_*.deb)
deb_abs=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
step "Depends: $(dpkg-deb -f "$deb" Depends)"

step "installing $(basename "$deb")"
reinstall=""
dpkg-query -W -f='${Status}' qovrim 2>/dev/null | grep -q "install ok installed" && reinstall="--reinstall"
apt_run install -y $reinstall --no-install-recommends "$deb_abs"
installed=1

for p in qovrim qovrim-cli qovrim-lha qovrim-sample; do
  [ "$(command -v $p)" = "/usr/bin/$p" ] || { echo "package: $p is not /usr/bin/$p" >&2; exit 1; }
done
[ "$(env -u DISPLAY /usr/bin/qovrim --version)" = "qovrim $version" ]
[ "$(/usr/bin/qovrim-cli --version)" = "qovrim-cli $version" ]
man -w qovrim-cli | grep -q '^/usr/share/man/man1/qovrim-cli.1.gz$'
MANWIDTH=80 man qovrim-cli 2> /dev/null | grep -q "EXIT STATUS"
step "versions and manual page: fine"

/usr/bin/qovrim-sample --seed 1 --out "$WORK/LOG" > /dev/null
/usr/bin/qovrim-cli --dir "$WORK/LOG" survey > "$WORK/survey.txt"
grep -q "^page 1/8  FCOOK  save folder: $WORK/LOG/FCOOK" "$WORK/survey.txt"
/usr/bin/qovrim-cli --dir "$WORK/LOG" survey --json | python3 -c 'import json,sys; assert len(json.load(sys.stdin)["pages"]) == 8'
step "survey of a sample folder: $(grep -c '^page ' "$WORK/survey.txt") pages"

# A temporary folder of its own: the start-up tidies view folders in it.
mkdir -m 700 "$WORK/run" "$WORK/tmp"
TEMP="$WORK/tmp" XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=offscreen timeout 60 \
  /usr/bin/qovrim "$WORK/LOG" --screenshot=survey --screenshot-out="$WORK/main.png" 2> "$WORK/qovrim.err" ||
  { cat "$WORK/qovrim.err" >&2; exit 1; }
file "$WORK/main.png" | grep -q "PNG image data"
step "window program offscreen: $(file -b "$WORK/main.png" | cut -d, -f2 | xargs)"

desktop-file-validate /usr/share/applications/io.github.qovrim.Qovrim.desktop
appstreamcli validate --no-net /usr/share/metainfo/io.github.qovrim.Qovrim.metainfo.xml > /dev/null
for s in 16x16 32x32 48x48 256x256 scalable; do
  ls /usr/share/icons/hicolor/$s/apps/io.github.qovrim.Qovrim.* > /dev/null
done
step "desktop entry, metainfo and icons: fine"

apt_run remove -y qovrim
installed=0
[ ! -e /usr/bin/qovrim ] && [ ! -e /usr/share/applications/io.github.qovrim.Qovrim.desktop ]
step "removed"
