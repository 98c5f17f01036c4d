#!/usr/bin/env bash
# Checks an installation of the build tree BUILD: the tree unpacked under ROOT with the
# prefix PREFIX (an unpacked package: ROOT/usr), or without them, what
# `cmake --install BUILD` puts into a temporary DESTDIR under /usr/local. The installed
# fxhost runs from an unrelated folder with no plug-in path and no library path set: it
# must find its own liblwplatform.so and plug-ins, list all of them, and render the same
# frames as the build tree's fxhost. LIBDIR and DOCDIR are the layout's folders (as
# GNUInstallDirs names them, relative to the prefix).
set -euo pipefail
if [ $# -ne 1 ] && [ $# -ne 3 ]; then
  echo "usage: $0 BUILD [ROOT PREFIX]" >&2
  exit 2
fi
build=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
here=$(cd "$(dirname "$0")" && pwd)
libdir=${LIBDIR:-lib}
docdir=${DOCDIR:-share/doc/lumaweave-fx}
fail() {
  echo "check_installed: $*" >&2
  exit 1
}
run() { env -u FXHOST_PLUGIN_PATH -u LD_LIBRARY_PATH "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -eq 3 ]; then
  root=$(realpath "$2")
  prefix=$3
else
  root=$work/destdir
  prefix=/usr/local
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
fi
tree=$root$prefix
fx=$tree/bin/fxhost
plugins=$libdir/lumaweave-fx/plugins
cd "$work"

# The files an installation holds.
mapfile -t built < <(cd "$build/plugins" && ls -- *.so | sort)
rows=$(grep -c '^[^#]' "$repo/plugins/plugins.table")
[ ${#built[@]} -eq "$rows" ] || fail "the build made ${#built[@]} plug-ins, not one for each of the table's $rows rows"
for f in bin/fxhost "$libdir/lumaweave-fx/liblwplatform.so" share/man/man1/fxhost.1.gz \
  "$docdir/README.md" "$docdir/thumbnails.png" "$docdir/copyright" "$docdir/changelog.gz"; do
  [ -f "$tree/$f" ] || fail "$tree/$f is missing"
done
mapfile -t installed < <(cd "$tree/$plugins" && ls -- *.so | sort)
[ "${installed[*]}" = "${built[*]}" ] || fail "installed plug-ins: ${installed[*]}"
frei0r=$tree/$libdir/frei0r-1
for p in "${built[@]}"; do
  [ -f "$frei0r/lumaweave_$p" ] || fail "the frei0r module $frei0r/lumaweave_$p is missing"
done
# The OBS module where Debian's OBS looks (the multiarch folder) and its locale files.
obs=$tree/$libdir/$(gcc -print-multiarch)/obs-plugins/lumaweave-fx.so
[ -f "$obs" ] || fail "the OBS module $obs is missing"
for f in en-US.ini ja-JP.ini; do
  [ -f "$tree/share/obs/obs-plugins/lumaweave-fx/locale/$f" ] || fail "the OBS locale file $f is missing"
done

# Every RUNPATH is relative to the file itself: one naming the build tree would work
# here and break everywhere else.
for f in "$fx" "$tree/$plugins"/*.so "$frei0r"/*.so "$obs"; do
  paths=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  case "$paths" in
    '$ORIGIN'*) ;;
    *) fail "$f has the library path '$paths'" ;;
  esac
  case "$paths" in *:*) fail "$f has the library path '$paths'" ;; esac
done

# The OBS module finds the installed platform library; libobs comes from OBS itself.
found=$(ldd "$obs" | awk '$1 == "liblwplatform.so" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$tree/$libdir/lumaweave-fx/liblwplatform.so")" ] ||
  fail "the OBS module does not find the installed liblwplatform.so: $(ldd "$obs")"
if readelf -d "$obs" | grep -q 'NEEDED.*libobs'; then fail "the OBS module names libobs"; fi
# The per-user layout docs/obs.md gives works the same way.
user=$work/obs-user/lumaweave-fx
mkdir -p "$user/bin/64bit" "$user/data"
cp "$obs" "$user/bin/64bit/"
cp -r "$tree/$libdir/lumaweave-fx" "$user/lumaweave-fx"
found=$(ldd "$user/bin/64bit/lumaweave-fx.so" | awk '$1 == "liblwplatform.so" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$user/lumaweave-fx/liblwplatform.so" ] ||
  fail "the OBS module in a user's folder does not find its liblwplatform.so"
# And inside libobs the installed module finds its plug-ins, draws and takes hotkeys.
# In a sanitizer build the leak check stays off for this one run: a single test leaves
# libobs's own allocations (in modules it has unloaded by then, so no suppression can
# name them); the obs_libobs test checks our module for leaks over the whole suite.
if [ -x "$build/tests/obs_test" ]; then
  LW_TEST_OBS_MODULE=$obs LW_TEST_OBS_DATA=$tree/share/obs/obs-plugins/lumaweave-fx \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    bash "$repo/scripts/obs.sh" test "$build/tests/obs_test" \
    --gtest_filter='*PressedByName*' >obs.log 2>&1 || fail "the installed OBS module failed in libobs: $(tail -n 20 obs.log)"
fi

version=$(run "$fx" --version)
echo "$version" | head -n 1 | grep -Eq '^fxhost [0-9]+\.[0-9]+\.[0-9]+ ' || fail "--version: $version"
echo "$version" | grep -q '^OpenGL .*Mesa' || fail "--version names no Mesa: $version"
# FFmpeg's versions come from the installed media module, which fxhost loads on demand.
echo "$version" | grep -q '^libavcodec ' || fail "--version: no media module: $version"

run "$fx" list >list.txt 2>list.err || fail "fxhost list failed"
for p in "${built[@]}"; do
  grep -q "^${p%.so} " list.txt || fail "fxhost list lacks ${p%.so}: $(cat list.txt)"
done
if grep -q 'skipped' list.err; then fail "a plug-in did not load: $(cat list.err)"; fi

# One pixel and one GL plug-in, with a key pressed: the installed and the build tree's
# fxhost give the same picture.
for p in mosaic gl_room; do
  run "$fx" render "$p" --frames 12 --keys up@4 --no-progress --output "$p.png" >/dev/null ||
    fail "installed fxhost render $p failed"
  run "$build/fxhost" render "$p" --frames 12 --keys up@4 --no-progress --output "$p-build.png" >/dev/null
  cmp -s "$p.png" "$p-build.png" || fail "installed $p renders another picture than the build's"
done
run "$fx" render mosaic --frames 3 --no-progress --output mosaic.mp4 >/dev/null ||
  fail "installed fxhost cannot write video (its media module)"

# An installed frei0r module finds its installed plug-in: ffmpeg gives the same frames
# through it as through the build tree's. (Skipped for a sanitizer build, whose modules
# need the sanitizer runtime preloaded into ffmpeg.)
if ! readelf -d "$frei0r/lumaweave_gl_room.so" | grep -q libasan; then
  for dir in "$frei0r" "$build/frei0r"; do
    run env FREI0R_PATH="$dir" ffmpeg -hide_banner -loglevel error -nostdin \
      -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 \
      -vf "frei0r=lumaweave_gl_room:0.01|0|0|n" -f framemd5 - >"frames-${dir##*/}.md5" ||
      fail "ffmpeg could not run the frei0r module in $dir"
  done
  cmp -s frames-frei0r-1.md5 frames-frei0r.md5 || fail "the installed frei0r module gives other frames"
fi

# The editors' descriptions (Kdenlive, Shotcut, MLT) parse and name installed modules
# that melt knows (melt loads the modules: not with a sanitizer build either).
if ! readelf -d "$frei0r/lumaweave_gl_room.so" | grep -q libasan; then
  LIBDIR=$libdir bash "$here/check_editors.sh" "$tree" || fail "the editors' descriptions are wrong"
fi

# Without its own copy of a plug-in, the installed fxhost does not fall back to the
# build tree; FXHOST_PLUGIN_PATH, searched after its own folder, supplies it.
cp -a "$root" moved
mtree=moved$prefix
rm "$mtree/$plugins/gl_room.so"
if run "$mtree/bin/fxhost" info gl_room >info.txt 2>&1; then fail "a removed plug-in was found: $(cat info.txt)"; fi
grep -q "no plug-in named 'gl_room'" info.txt || fail "unexpected error: $(cat info.txt)"
FXHOST_PLUGIN_PATH=$build/plugins "$mtree/bin/fxhost" info gl_room | grep -q "^file: *$build/plugins/gl_room.so" ||
  fail "FXHOST_PLUGIN_PATH was not searched"
rm -r "${mtree:?}/$plugins"
if run "$mtree/bin/fxhost" list >empty.txt 2>&1; then fail "fxhost list succeeded with no plug-ins"; fi
grep -q "no plug-ins found in .*/$plugins" empty.txt || fail "unexpected error: $(cat empty.txt)"

# The manual page renders without a warning from groff.
man --warnings -l "$tree/share/man/man1/fxhost.1.gz" >man.txt 2>man-warnings.txt || fail "man failed"
[ ! -s man-warnings.txt ] || fail "man page warnings: $(cat man-warnings.txt)"
grep -q "FXHOST_PLUGIN_PATH" man.txt || fail "the manual page lacks its ENVIRONMENT section"
echo "check_installed: $tree is complete and works"
