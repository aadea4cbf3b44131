#!/usr/bin/env bash
# Installs every Debian package that building, running and testing QOVRIM needs.
# Only Debian's own packages are used; nothing is downloaded from elsewhere.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev zlib1g-dev libzstd-dev liblz4-dev nlohmann-json3-dev libcli11-dev qt6-translations-l10n
  # Japanese fonts: a fixed-pitch family for the viewer and a Gothic family for windows
  fonts-vlgothic fonts-ipafont-gothic fontconfig
  # LZH peers used by the compatibility tests and benchmarks
  lhasa 7zip libarchive-tools jlha-utils
  # screenshots and display-less runs
  xvfb xauth imagemagick xdotool x11-utils
  # packaging and its checks
  dpkg-dev fakeroot file appstream desktop-file-utils librsvg2-bin libxml2-utils
  # sample data generation and misc tools used by scripts
  python3 hyperfine sqlite3
  # the search benchmark's peer
  ripgrep
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
