#!/usr/bin/env bash
# The Windows DLLs: installs the mingw-w64 cross compilers (and, for the tests, Wine),
# then cross-builds the plug-ins
#   build-windows/i686/plugins/<deliverable>.dll    the product, for the 32-bit host
#   build-windows/x86_64/                           the same sources for 64-bit Windows
#   (each build with its lwhost.exe, the Windows test host)
#
#   bash scripts/windows.sh                 build both
#   bash scripts/windows.sh --arch x86_64   build one (x86_64 or i686)
#   bash scripts/windows.sh editors         the effects for Shotcut and Kdenlive on Windows
#                                           (x86_64): the frei0r DLLs built in
#                                           build-windows/x86_64-editors and staged as the
#                                           editors' lib/frei0r-1 in
#                                           build-windows/x86_64/frei0r-1 (the frei0r DLLs
#                                           at its top, what they load in lumaweave-fx/),
#                                           then the zip laid out as the editors' folders
#                                           and the installer (scripts/windows_editors.sh)
#   bash scripts/windows.sh test            build both, then the PE checks of every DLL and
#                                           the behaviour tests of both builds under Wine
#                                           against the Linux build (built if missing): x86_64
#                                           under wine64, then i686 under Wine's 32-bit
#                                           loader; then the editors' DLLs against the Linux
#                                           frei0r modules, their zip and installer
#   bash scripts/windows.sh test --i386     the behaviour tests of the i686 build only
#                                           (also: test --arch i686, test --arch x86_64)
#
# The i686 run: on a kernel that runs 32-bit programs itself (found by running a tiny
# one), every i686 DLL, in the same prefix as the x86_64 run; on one that does not,
# gl_room and mosaic at the host size only, their 32-bit code through qemu-i386 (a start
# then costs minutes), with a notice saying so.
#
# Extra cmake arguments go in LW_WINDOWS_CMAKE_ARGS, e.g. -DLW_ENTRY_STDCALL=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: $0 [build|editors|test] [--arch x86_64|i686] [--i386]" >&2
  exit 2
}
MODE=build
ARCHS=(x86_64 i686)
while [ $# -gt 0 ]; do
  case "$1" in
    build | editors | test) MODE=$1 ;;
    --i386) ARCHS=(i686) ;;
    --arch)
      case "${2:-}" in
        x86_64 | i686) ARCHS=("$2") ;;
        *) usage ;;
      esac
      shift
      ;;
    *) usage ;;
  esac
  shift
done
# What is built: the architectures asked for; the tests' PE checks read the DLLs of both;
# the editors' DLLs are 64-bit, as the editors are.
BUILD_ARCHS=("${ARCHS[@]}")
if [ "$MODE" = test ]; then BUILD_ARCHS=(i686 x86_64); fi
if [ "$MODE" = editors ]; then
  [ "${ARCHS[*]}" != i686 ] || { echo "windows: the editors' DLLs are x86_64 only" >&2; exit 2; }
  BUILD_ARCHS=(x86_64)
fi

# binfmt_misc's qemu-i386 entry, when registered: off while the kernel is probed and
# during the runs that do not need it, put back as it was when this script ends.
BINFMT=/proc/sys/fs/binfmt_misc
QEMU_ENTRY_WAS=
restore_qemu_entry() {
  if [ -n "$QEMU_ENTRY_WAS" ] && [ -e "$BINFMT/qemu-i386" ]; then
    if [ "$QEMU_ENTRY_WAS" = enabled ]; then echo 1; else echo 0; fi >"$BINFMT/qemu-i386"
  fi
}
if [ "$MODE" = test ] && [ -e "$BINFMT/qemu-i386" ]; then
  QEMU_ENTRY_WAS=$(head -1 "$BINFMT/qemu-i386")
  trap restore_qemu_entry EXIT
  echo 0 >"$BINFMT/qemu-i386"
fi

# Whether the kernel runs 32-bit x86 code: a 96-byte i386 ELF program (one segment,
# three instructions: exit(42) through int 0x80) run directly. A kernel without 32-bit
# support refuses it ("Exec format error").
runs_i386_natively() {
  local probe status=0
  probe=$(mktemp)
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" = 42 ]
}
I386_NATIVE=0
if [ "$MODE" = test ] && runs_i386_natively; then I386_NATIVE=1; fi

PACKAGES=(
  cmake ninja-build python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  mingw-w64-tools icoutils frei0r-plugins-dev
  zip nsis
)
# Wine with its 32-bit loader and Mesa beside the 64-bit ones (the i686 lwhost.exe runs
# under wine64 as WoW64), and the rest of the tests' needs.
TEST_PACKAGES=(
  wine wine64 libwine libosmesa6 wine32:i386 libosmesa6:i386 xvfb xauth locales
  fonts-ipafont-gothic unzip
)
if [ "$MODE" = test ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  PACKAGES+=("${TEST_PACKAGES[@]}")
  [ "$I386_NATIVE" = 1 ] || PACKAGES+=(qemu-user-static)
fi
LW_DEPS_PACKAGES="${PACKAGES[*]}" bash scripts/deps.sh

# The editors' frei0r DLLs: the platform layer, the plug-ins, the host core and the
# frei0r adapter built for Windows (cmake/windows_editors.cmake), then staged as the
# editors' lib/frei0r-1: only the frei0r DLLs at the top (MLT loads every DLL there as a
# module), the plug-ins and lwplatform.dll they need in lumaweave-fx/ (which MLT does
# not scan; the modules load from there by path).
build_editors() {
  local build=build-windows/x86_64-editors stage=build-windows/x86_64/frei0r-1
  echo "== windows: the editors' frei0r DLLs (x86_64)" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64.cmake -DLW_WINDOWS_EDITORS=ON >&2
  cmake --build "$build" >&2
  rm -rf "$stage"
  mkdir -p "$stage/lumaweave-fx"
  cp "$build"/frei0r/lumaweave_*.dll "$stage/"
  cp "$build"/plugins/*.dll "$stage/lumaweave-fx/"
  echo "editors' frei0r DLLs: $(pwd)/$stage" >&2
}
if [ "$MODE" = editors ]; then
  build_editors
  # The zip and the installer of the staged DLLs with the editors' descriptions.
  bash scripts/windows_editors.sh package
  exit 0
fi

for arch in "${BUILD_ARCHS[@]}"; do
  echo "== windows: $arch cross-build" >&2
  cmake -S . -B "build-windows/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" ${LW_WINDOWS_CMAKE_ARGS:-} >&2
  cmake --build "build-windows/$arch" >&2
done
for arch in "${BUILD_ARCHS[@]}"; do
  echo "windows DLLs: $(pwd)/build-windows/$arch/plugins" >&2
done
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
# A 16-bit screen (RGB565): the host's DirectDraw objects are 16-bit, as the real host's.
windows_tests() {
  xvfb-run -a -s '-screen 0 1024x768x16' python3 tests/windows/windows_test.py -v "$@"
}
# The i686 run where the kernel runs no 32-bit code: qemu-i386 for every 32-bit ELF
# program while the run lasts (binfmt_misc's handlers come before the kernel's own ELF
# loader; Debian's qemu-user-static ships no i386 entry, so it is registered here), in a
# 64-bit prefix of its own. A start costs minutes that way (docs/windows.md says why): two
# plug-ins, one of each family, at the host size.
run_through_qemu() {
  [ -e "$BINFMT/register" ] || mount -t binfmt_misc binfmt_misc "$BINFMT"
  if [ ! -e "$BINFMT/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      >"$BINFMT/register"
    QEMU_ENTRY_WAS=disabled
    trap restore_qemu_entry EXIT
  fi
  echo 1 >"$BINFMT/qemu-i386"
  (
    # The whole 4 GB a 32-bit program may use, reserved by qemu up front.
    export QEMU_RESERVED_VA=0xffff0000
    export WINEPREFIX=$(pwd)/build-windows/wine-i386
    LW_WINDOWS_ARCH=i686 LW_WINDOWS_PLUGINS="gl_room mosaic" LW_WINDOWS_START_TIMEOUT=900 \
      windows_tests SameOutputAsLinux.test_every_plugin_at_host_size
  )
  echo 0 >"$BINFMT/qemu-i386"
}
for arch in "${ARCHS[@]}"; do
  if [ "$arch" = x86_64 ]; then
    echo "== windows: PE checks and behaviour of the x86_64 DLLs under wine64" >&2
    LW_WINDOWS_ARCH=x86_64 windows_tests
  elif [ "$I386_NATIVE" = 1 ]; then
    echo "== windows: PE checks and behaviour of the i686 DLLs under Wine's 32-bit loader" >&2
    LW_WINDOWS_ARCH=i686 windows_tests
  else
    echo "windows: this kernel does not run 32-bit programs: the i686 DLLs run through" \
      "qemu-i386, gl_room and mosaic at 320x240 only" >&2
    run_through_qemu
  fi
done

# The effects for the editors (x86_64 only): the frei0r DLLs under wine64 against the
# Linux frei0r modules, with the project's frei0r host built for both (a 24-bit screen:
# the GL effects' hidden windows take its pixel format; they draw into framebuffer
# objects of their own); then the zip's layout, and the installer run silently into
# folders laid out as Shotcut's and Kdenlive's, then uninstalled.
if [[ " ${ARCHS[*]} " == *" x86_64 "* ]]; then
  build_editors
  bash scripts/windows_editors.sh package
  echo "== windows: the editors' frei0r DLLs under wine64 against the Linux modules" >&2
  xvfb-run -a -s '-screen 0 1024x768x24' python3 tests/windows/frei0r_dll_test.py -v
  echo "== windows: the editors' zip and installer under wine64" >&2
  xvfb-run -a bash scripts/windows_editors.sh test
fi
