#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ under Xvfb: runs every
# scripts/screenshots/*.sh with BUILD (the build folder) and OUT set.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD=${QOVRIM_BUILD_DIR:-build}
export OUT=${OUT:-docs/screenshots}
mkdir -p "$OUT"
for s in scripts/screenshots/*.sh; do
  [ -f "$s" ] || continue
  echo "screenshots: $s"
  bash "$s"
done
