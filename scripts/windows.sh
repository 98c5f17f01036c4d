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
#   bash scripts/windows.sh test --i386     build, then a smoke run of every i686 DLL with the
#                                           i686 lwhost.exe under Wine's 32-bit loader (WoW64
#                                           beside wine64), through qemu-i386 registered with
#                                           binfmt_misc; outputs compared with the x86_64 build's.
#                                           LW_I386_PLUGINS="gl_room mosaic" runs those only;
#                                           LW_I386_NATIVE=1 runs the 32-bit code natively
#                                           instead, on a kernel that can.
#
# Extra cmake arguments go in LW_WINDOWS_CMAKE_ARGS, e.g. -DLW_ENTRY_STDCALL=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-build}
I386=0
if [ "${2:-}" = --i386 ]; then I386=1; fi

PACKAGES=(
  cmake ninja-build python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  mingw-w64-tools icoutils
)
TEST_PACKAGES=(
  wine wine64 libwine libosmesa6 xvfb xauth locales fonts-ipafont-gothic
)
# The 32-bit run: Wine's 32-bit loader and its Mesa, and qemu for the 32-bit code.
I386_PACKAGES=(
  qemu-user-static wine32:i386 libosmesa6:i386
)
if [ "$MODE" = test ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi
if [ "$I386" = 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  PACKAGES+=("${I386_PACKAGES[@]}")
fi
LW_DEPS_PACKAGES="${PACKAGES[*]}" bash scripts/deps.sh

for arch in i686 x86_64; do
  echo "== windows: $arch cross-build" >&2
  cmake -S . -B "build-windows/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" ${LW_WINDOWS_CMAKE_ARGS:-} >&2
  cmake --build "build-windows/$arch" >&2
done
echo "windows DLLs: $(pwd)/build-windows/i686/plugins" >&2
[ "$MODE" = test ] || exit 0

if [ "$I386" = 1 ]; then
  # qemu-i386 for every 32-bit ELF program while the run lasts (binfmt_misc's handlers
  # come before the kernel's own ELF loader), put back as it was afterwards: other Wine
  # runs on this machine then start their 32-bit helpers as before.
  BINFMT=/proc/sys/fs/binfmt_misc
  [ -e "$BINFMT/register" ] || mount -t binfmt_misc binfmt_misc "$BINFMT"
  if [ ! -e "$BINFMT/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      >"$BINFMT/register"
    echo 0 >"$BINFMT/qemu-i386"
  fi
  was=$(head -1 "$BINFMT/qemu-i386")
  trap 'if [ "$was" = enabled ]; then echo 1; else echo 0; fi >"$BINFMT/qemu-i386"' EXIT
  if [ "${LW_I386_NATIVE:-0}" = 1 ]; then echo 0; else echo 1; fi >"$BINFMT/qemu-i386"
  # The whole 4 GB a 32-bit program may use, reserved by qemu up front.
  export QEMU_RESERVED_VA=0xffff0000
  # A 64-bit prefix of its own: Wine runs the i686 lwhost.exe with its 32-bit loader.
  export WINEPREFIX=$(pwd)/build-windows/wine-i386
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG=-all
  echo "== windows: i686 DLLs under Wine's 32-bit loader ($(
    [ "${LW_I386_NATIVE:-0}" = 1 ] && echo native || echo qemu-i386))" >&2
  xvfb-run -a -s '-screen 0 1024x768x16' python3 tests/windows/i386_test.py -v
  exit
fi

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
