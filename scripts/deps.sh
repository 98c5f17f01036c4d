#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and fxhost need (Debian 12, as
# root); `deps.sh fxhost` only those that building fxhost and the plug-ins and rendering
# need (the main job's); LW_DEPS_PACKAGES names others instead. Packages already present
# are not fetched again.
set -euo pipefail

FXHOST_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libpng-dev
  libegl-dev libgl-dev libglx-dev libx11-dev libglu1-mesa-dev libegl-mesa0 libglx-mesa0 libgl1-mesa-dri
  libopengl-dev
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libsdl2-dev
)
PACKAGES=(
  "${FXHOST_PACKAGES[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb
  clang-14 libclang-rt-14-dev
  lintian man-db
  frei0r-plugins-dev frei0r-plugins ffmpeg melt
  gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-good
  obs-studio libobs-dev
  libxml2-utils qtdeclarative5-dev-tools ges1.0-tools gstreamer1.0-libav
)

if [ "${1:-}" = fxhost ]; then
  PACKAGES=("${FXHOST_PACKAGES[@]}")
fi
if [ -n "${LW_DEPS_PACKAGES:-}" ]; then
  read -r -a PACKAGES <<<"$LW_DEPS_PACKAGES"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Another build on the same machine may hold the package lock: wait for it.
  log=$(mktemp)
  if ! { apt-get -o DPkg::Lock::Timeout=1200 update -qq &&
    apt-get -o DPkg::Lock::Timeout=1200 install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "deps: installing packages failed" >&2
    exit 1
  fi
  rm -f "$log"
fi
