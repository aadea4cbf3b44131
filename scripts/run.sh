#!/usr/bin/env bash
# Installs what is missing, builds QOVRIM, writes a sample NifTerm log folder
# and starts QOVRIM in it. Without a display it says so and shows the
# survey of the sample folder through the command-line face instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
BUILD=${QOVRIM_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"

SAMPLE=${QOVRIM_SAMPLE_DIR:-sample}
if [ ! -d "$SAMPLE" ]; then
  "$BUILD/bin/qovrim-sample" --seed 1 --out "$SAMPLE"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display is available, so the QOVRIM window cannot open here."
  echo "This is the survey of the sample log folder $SAMPLE through qovrim-cli:"
  echo
  "$BUILD/bin/qovrim-cli" --dir "$SAMPLE" survey
  exit 0
fi
exec "$BUILD/bin/qovrim" "$SAMPLE"
