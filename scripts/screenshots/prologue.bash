# Sourced by every scripts/screenshots/*.sh (its name keeps it out of the
# loop in scripts/screenshots.sh): the build folder, the folder of the
# pictures (OUT, and OUT_ABS as an absolute path), and two helpers.
BUILD=${BUILD:-build}
OUT=${OUT:-docs/screenshots}
mkdir -p "$OUT"
OUT_ABS=$(cd "$OUT" && pwd)

# The build's programs (BIN) and a scratch folder (WORK) removed on exit.
use_work_folder() {
  BIN=$(cd "$BUILD/bin" && pwd)
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
}

# Runs a window test that saves its pictures into OUT_ABS itself, on an X
# server.
window_test_shots() {  # test-target script-name
  local test="$BUILD/tests/$1"
  if [ ! -x "$test" ]; then
    echo "$2: build the target $1 first ($test)" >&2
    exit 1
  fi
  QT_QPA_PLATFORM=xcb QOVRIM_SCREENSHOTS="$OUT_ABS" QTEST_FUNCTION_TIMEOUT=60000 \
    xvfb-run -a -s '-screen 0 1024x768x24' "$test" >/dev/null
}
