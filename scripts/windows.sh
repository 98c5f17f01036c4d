#!/usr/bin/env bash
# The Windows DLLs: installs the mingw-w64 cross compilers (and, for the tests, Wine),
# then cross-builds the fifteen plug-ins
#   build-windows/i686/plugins/<deliverable>.dll    the product, for the 32-bit host
#   build-windows/x86_64/                           the same sources for 64-bit Windows,
#                                                   with lwhost.exe: the test build
#
#   bash scripts/windows.sh                 build both
#   bash scripts/windows.sh test            build, then the PE checks of every DLL and the
#                                           behaviour tests of the 64-bit build under wine64,
#                                           compared with the Linux build (built if missing)
#
# Extra cmake arguments go in LW_WINDOWS_CMAKE_ARGS, e.g. -DLW_ENTRY_STDCALL=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-build}

PACKAGES=(
  cmake ninja-build python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  mingw-w64-tools icoutils
)
TEST_PACKAGES=(
  wine wine64 libwine libosmesa6 xvfb xauth locales fonts-ipafont-gothic
)
if [ "$MODE" = test ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi
LW_DEPS_PACKAGES="${PACKAGES[*]}" bash scripts/deps.sh

for arch in i686 x86_64; do
  echo "== windows: $arch cross-build" >&2
  cmake -S . -B "build-windows/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="platform/windows/toolchain-$arch.cmake" ${LW_WINDOWS_CMAKE_ARGS:-} >&2
  cmake --build "build-windows/$arch" >&2
done
echo "windows DLLs: $(pwd)/build-windows/i686/plugins" >&2
[ "$MODE" = test ] || exit 0

# The Linux build the behaviour is compared with.
bash scripts/deps.sh
bash scripts/build.sh

# Wine shows the failure notice's code-page-932 bytes as Japanese only in a Japanese
# locale.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf-\?8$'; then
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

export WINEPREFIX=$(pwd)/build-windows/wine
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
export LANG=ja_JP.UTF-8
echo "== windows: PE checks and behaviour under wine64" >&2
# A 16-bit screen (RGB565): the host's DirectDraw objects are 16-bit, as the real host's.
xvfb-run -a -s '-screen 0 1024x768x16' python3 tests/windows/windows_test.py -v
