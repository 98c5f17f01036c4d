#!/usr/bin/env bash
# Builds the Debian package lumaweave-fx_<version>_amd64.deb with CPack from the build in
# BUILD_DIR (default build/, built first if needed), checks it with lintian (an error
# fails, warnings are shown) and runs the packaged fxhost from the unpacked package.
# Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR=$BUILD_DIR bash scripts/build.sh
out=$BUILD_DIR/package
rm -rf "$out"
cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >&2
debs=("$out"/lumaweave-fx_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: cpack made no package" >&2
  exit 1
fi
deb=${debs[0]}
dpkg-deb --info "$deb" >&2

# lintian warns that it runs as root; the tags are what matters.
lintian --fail-on error --tag-display-limit 0 "$deb" 2> >(grep -v 'running with root privileges' >&2) >&2

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
cache=$BUILD_DIR/CMakeCache.txt
LIBDIR=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$cache") \
  DOCDIR=$(sed -n 's/^CMAKE_INSTALL_DOCDIR:[A-Z]*=//p' "$cache") \
  bash tests/install/check_installed.sh "$BUILD_DIR" "$unpacked" /usr >&2
realpath "$deb"
