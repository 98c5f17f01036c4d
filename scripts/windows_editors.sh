#!/usr/bin/env bash
# The effects for Shotcut and Kdenlive on Windows, from the editors' Windows build
# (build-windows/x86_64-editors, its frei0r DLLs staged by `scripts/windows.sh editors` in
# build-windows/x86_64/frei0r-1/: the DLLs at its top level, what they need below):
#   build-windows/lumaweave-fx-<version>-editors-win64.zip   laid out as the editors' folders
#       lib/frei0r-1/                          the staged folder, whole
#       share/mlt/frei0r/                      MLT's descriptions of the parameters
#       share/shotcut/qml/filters/<module>/    Shotcut's meta.qml and ui.qml
#       share/kdenlive/effects/, transitions/  Kdenlive's
#       README-Windows.txt                     where to unzip it, for each editor
#   build-windows/lumaweave-fx-<version>-editors-setup.exe   the installer (Debian's NSIS;
#       packaging/windows/editors.nsi)
# The descriptions are the Linux build's, from the same rules (adapters/frei0r/editors),
# installed from the Windows build as the component `editors`.
#
#   bash scripts/windows_editors.sh package   the zip and the installer (`windows.sh editors`)
#   bash scripts/windows_editors.sh test      the zip's layout, then the installer under
#                                             wine64 (inside Xvfb: `windows.sh test` runs it)
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-package}
OUT=build-windows
BUILD=$OUT/x86_64-editors
STAGED=$OUT/x86_64/frei0r-1
WORK=$OUT/editors
fail() {
  echo "windows editors: $*" >&2
  exit 1
}

# The table's rows, and the kind of each (effect, composition).
mapfile -t ROWS < <(grep '^[^#]' plugins/plugins.table | cut -d'|' -f1)
kind_of() { grep "^$1|" plugins/plugins.table | cut -d'|' -f3; }

version() {
  local v
  v=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)
  [ -n "$v" ] || fail "$BUILD is not configured: run bash scripts/windows.sh editors"
  echo "$v"
}

# The NSIS functions Install<Group> that put one group of the tree's files into $Target,
# recording them: first the group's folders that are not there yet (deepest first), then
# its files, folder by folder.
nsis_group() {
  local name=$1 top d dir previous=
  shift
  echo "Function Install$name"
  for top in "$@"; do
    d=$top
    while [ "$d" != . ]; do
      echo "$d"
      d=$(dirname "$d")
    done
    (cd "$WORK/tree" && find "$top" -type d)
  done | LC_ALL=C sort -u -r | while read -r d; do
    d=${d//\//\\}
    printf '  ${IfNot} ${FileExists} "$Target\\%s\\*.*"\n' "$d"
    printf '    FileWrite $Record "D %s$\\r$\\n"\n  ${EndIf}\n' "$d"
  done
  (cd "$WORK/tree" && find "$@" -type f | LC_ALL=C sort) | while read -r f; do
    dir=$(dirname "$f")
    if [ "$dir" != "$previous" ]; then
      printf '  SetOutPath "$Target\\%s"\n' "${dir//\//\\}"
      previous=$dir
    fi
    printf '  File "tree/%s"\n' "$f"
    printf '  FileWrite $Record "F %s$\\r$\\n"\n' "${f//\//\\}"
  done
  echo "FunctionEnd"
}

package() {
  local v zip setup
  v=$(version)
  [ -d "$STAGED" ] && compgen -G "$STAGED/lumaweave_*.dll" >/dev/null ||
    fail "$STAGED holds no frei0r DLLs: bash scripts/windows.sh editors builds and stages them"
  rm -rf "$WORK"
  mkdir -p "$WORK/tree/lib"
  cmake --install "$BUILD" --component editors --prefix "$(realpath "$WORK/tree")" >/dev/null
  [ -d "$WORK/tree/share/kdenlive" ] || fail "the Windows build installed no editors' descriptions"
  cp -r -H "$STAGED" "$WORK/tree/lib/frei0r-1"
  sed -e "s/@VERSION@/$v/g" -e 's/$/\r/' packaging/windows/README-Windows.txt \
    >"$WORK/tree/README-Windows.txt"
  # NSIS takes the names as written: nothing in them it would read as its own syntax.
  if (cd "$WORK/tree" && find . | grep -v '^[A-Za-z0-9_./-]*$'); then
    fail "file names the installer cannot carry (above)"
  fi

  zip=$OUT/lumaweave-fx-$v-editors-win64.zip
  rm -f "$zip"
  (cd "$WORK/tree" && zip -q -r -X "../../${zip##*/}" README-Windows.txt lib share)

  {
    echo "; Made by scripts/windows_editors.sh from $WORK/tree."
    echo "!define LW_TREE_KB $(du -sk "$WORK/tree/lib" "$WORK/tree/share" | awk '{ s += $1 } END { print s }')"
    nsis_group Common lib share/mlt
    nsis_group Shotcut share/shotcut
    nsis_group Kdenlive share/kdenlive
  } >"$WORK/files.nsh"
  setup=lumaweave-fx-$v-editors-setup.exe
  (cd "$WORK" && makensis -V2 -NOCD -DVERSION="$v" ../../packaging/windows/editors.nsi) >&2
  mv "$WORK/$setup" "$OUT/$setup"
  echo "windows editors: $(realpath "$zip")" >&2
  echo "windows editors: $(realpath "$OUT/$setup")" >&2
}

# --- The tests ---

# The zip: the editors' layout and nothing else; a DLL named for every row and every DLL
# at the top of lib/frei0r-1 for a row (no dots before .dll: MLT's service name is the
# file's name up to the first dot); each row's descriptions, naming its module.
check_zip() {
  local zip=$1 unz=$2 row module kind f name
  rm -rf "$unz"
  mkdir -p "$unz"
  unzip -q "$zip" -d "$unz"
  [ "$(cd "$unz" && ls | tr '\n' ' ')" = "README-Windows.txt lib share " ] ||
    fail "the zip's top level: $(cd "$unz" && ls | tr '\n' ' ')"
  [ "$(ls "$unz/lib")" = frei0r-1 ] || fail "the zip's lib/ holds more than frei0r-1: $(ls "$unz/lib")"
  [ "$(ls "$unz/share" | tr '\n' ' ')" = "kdenlive mlt shotcut " ] ||
    fail "the zip's share/: $(ls "$unz/share" | tr '\n' ' ')"
  diff -r "$STAGED" "$unz/lib/frei0r-1" >/dev/null || fail "the zip's lib/frei0r-1 is not the staged folder"
  for f in "$unz"/lib/frei0r-1/*; do
    [ -d "$f" ] && continue
    name=${f##*/}
    [[ $name =~ ^lumaweave_([a-z0-9_]+)\.dll$ ]] || fail "lib/frei0r-1/$name is not a frei0r DLL of a row"
    printf '%s\n' "${ROWS[@]}" | grep -qx "${BASH_REMATCH[1]}" ||
      fail "lib/frei0r-1/$name is named for no row of plugins/plugins.table"
  done
  grep -q 'Shotcut\\lib\\frei0r-1' "$unz/README-Windows.txt" &&
    grep -q 'bin\\kdenlive.exe' "$unz/README-Windows.txt" ||
    fail "README-Windows.txt does not say where to unzip for Shotcut and for Kdenlive"
  for row in "${ROWS[@]}"; do
    module=lumaweave_$row
    [ -f "$unz/lib/frei0r-1/$module.dll" ] || fail "lib/frei0r-1/$module.dll is missing"
    if [ "$(kind_of "$row")" = composition ]; then
      kind=transition f=share/kdenlive/transitions/$module.xml
    else
      kind=filter f=share/kdenlive/effects/$module.xml
      grep -q "mlt_service: \"frei0r.$module\"" "$unz/share/shotcut/qml/filters/$module/meta.qml" ||
        fail "share/shotcut/qml/filters/$module/meta.qml is missing or names another module"
      [ -f "$unz/share/shotcut/qml/filters/$module/ui.qml" ] || fail "Shotcut's ui.qml of $module is missing"
    fi
    grep -q "tag=\"frei0r.$module\"" "$unz/$f" || fail "$f is missing or names another module"
    grep -q "^identifier: frei0r.$module\$" "$unz/share/mlt/frei0r/${kind}_frei0r.$module.yml" ||
      fail "share/mlt/frei0r/${kind}_frei0r.$module.yml is missing or names another module"
  done
  echo "windows editors: the zip's layout: ${#ROWS[@]} rows, their DLLs and descriptions" >&2
}

WINE=/usr/lib/wine/wine64
winpath() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }
# A folder's files and folders with the files' checksums: what "as it was" compares.
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
uninstall_key() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\lumaweave-fx-editors-$1"; }

# An editor's folder laid out as installed, with files of its own where ours go.
make_editor() {
  local dir=$1 kind=$2
  mkdir -p "$dir/lib/frei0r-1" "$dir/share/mlt/frei0r" "$dir/share/mlt/profiles"
  echo "its own" >"$dir/lib/frei0r-1/blur.dll"
  echo "its own" >"$dir/lib/libmlt.dll"
  echo "its own" >"$dir/share/mlt/frei0r/filter_frei0r.blur.yml"
  echo "its own" >"$dir/share/mlt/profiles/atsc_1080p_25"
  if [ "$kind" = shotcut ]; then
    mkdir -p "$dir/share/shotcut/qml/filters/blur"
    echo "its own" >"$dir/shotcut.exe"
    echo "its own" >"$dir/share/shotcut/qml/filters/blur/meta.qml"
  else
    # No transitions folder: the installer makes it, the uninstaller removes it.
    mkdir -p "$dir/bin" "$dir/share/kdenlive/effects" "$dir/share/kdenlive/empty"
    echo "its own" >"$dir/bin/kdenlive.exe"
    echo "its own" >"$dir/share/kdenlive/effects/blur.xml"
  fi
}

# What the installer put into an editor's folder of the kind: the common files, its own
# editor's, the uninstaller, and its uninstall entry.
check_installed() {
  local dir=$1 kind=$2 f
  (cd "$WORK/unzipped" && find lib share -type f) | while read -r f; do
    case "$f:$kind" in
      share/kdenlive/*:shotcut | share/shotcut/*:kdenlive)
        [ ! -e "$dir/$f" ] || fail "$kind: $f installed where the other editor's files go" ;;
      *) cmp -s "$WORK/unzipped/$f" "$dir/$f" || fail "$kind: $dir/$f is missing or differs" ;;
    esac
  done
  [ -f "$dir/lumaweave-fx/uninstall.exe" ] || fail "$kind: no uninstaller in $dir/lumaweave-fx"
  "$WINE" reg query "$(uninstall_key "$kind")" /v UninstallString >/dev/null 2>&1 ||
    fail "$kind: no uninstall entry $(uninstall_key "$kind")"
}

# Runs the editor's uninstaller silently, then the folder must be as it was, the entry
# gone. An NSIS uninstaller copies itself to the temporary folder and goes on from the
# copy (so that it can delete itself), with _?=<its folder>; done here the same way, so
# that the run is waited for.
uninstall_and_compare() {
  local dir=$1 kind=$2 before=$3
  cp "$dir/lumaweave-fx/uninstall.exe" "$WORK/test/Un.exe"
  "$WINE" "$(winpath "$WORK/test/Un.exe")" /S "_?=$(winpath "$dir/lumaweave-fx")" ||
    fail "$kind: the uninstaller failed"
  listing "$dir" | diff "$before" - >&2 || fail "$kind: the uninstaller did not leave $dir as it was (above)"
  if "$WINE" reg query "$(uninstall_key "$kind")" >/dev/null 2>&1; then
    fail "$kind: the uninstall entry is still there"
  fi
}

test_installer() {
  local setup=$1 t=$WORK/test status=0
  rm -rf "$t"
  mkdir -p "$t"
  make_editor "$t/Shotcut" shotcut
  make_editor "$t/kdenlive" kdenlive
  listing "$t/Shotcut" >"$t/shotcut.before"
  listing "$t/kdenlive" >"$t/kdenlive.before"
  export WINEPREFIX=${WINEPREFIX:-$(pwd)/$OUT/wine}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="} WINEDEBUG=${WINEDEBUG:--all}
  mkdir -p "$WINEPREFIX"
  # One wineserver for the whole run: a start costs seconds.
  /usr/lib/wine/wineserver64 -p
  trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
  "$WINE" wineboot >/dev/null 2>&1 || true

  # No editor in the registry and no folder named: nothing to install into.
  "$WINE" "$(winpath "$setup")" /S || status=$?
  [ "$status" = 2 ] || fail "with no editor found, the installer returned $status, not 2"

  # Silently into a folder named with /D=, for each editor's layout; Kdenlive's also
  # named by its bin\ (the folder above is meant); Shotcut's twice, as an upgrade does
  # (the second record adds to the first, whose new folders must still go).
  local kind folder named runs
  for entry in shotcut:Shotcut::2 kdenlive:kdenlive::1 kdenlive:kdenlive:/bin:1; do
    IFS=: read -r kind folder named runs <<<"$entry"
    local dir=$t/$folder
    for _ in $(seq "$runs"); do
      "$WINE" "$(winpath "$setup")" /S "/D=$(winpath "$dir$named")" || fail "$kind: the installer failed (/D=$folder$named)"
    done
    check_installed "$dir" "$kind"
    uninstall_and_compare "$dir" "$kind" "$t/$kind.before"
  done

  # Both found through their uninstall entries: Shotcut's InstallLocation in HKLM's 64-bit
  # view, Kdenlive's program in bin\ (DisplayIcon, quoted with an icon index) in HKCU's
  # 32-bit view.
  local key='Software\Microsoft\Windows\CurrentVersion\Uninstall'
  "$WINE" reg add "HKLM\\$key\\Shotcut" /v DisplayName /d "Shotcut" /f /reg:64 >/dev/null 2>&1
  "$WINE" reg add "HKLM\\$key\\Shotcut" /v InstallLocation /d "$(winpath "$t/Shotcut")\\" /f /reg:64 >/dev/null 2>&1
  "$WINE" reg add "HKCU\\$key\\Kdenlive" /v DisplayName /d "Kdenlive" /f /reg:32 >/dev/null 2>&1
  "$WINE" reg add "HKCU\\$key\\Kdenlive" /v DisplayIcon /d "\"$(winpath "$t/kdenlive")\\bin\\kdenlive.exe\",0" /f /reg:32 >/dev/null 2>&1
  status=0
  "$WINE" "$(winpath "$setup")" /S || status=$?
  "$WINE" reg delete "HKLM\\$key\\Shotcut" /f /reg:64 >/dev/null 2>&1
  "$WINE" reg delete "HKCU\\$key\\Kdenlive" /f /reg:32 >/dev/null 2>&1
  [ "$status" = 0 ] || fail "the installer failed ($status) with both editors in the registry"
  check_installed "$t/Shotcut" shotcut
  check_installed "$t/kdenlive" kdenlive
  uninstall_and_compare "$t/Shotcut" shotcut "$t/shotcut.before"
  uninstall_and_compare "$t/kdenlive" kdenlive "$t/kdenlive.before"
  echo "windows editors: the installer into Shotcut's and Kdenlive's folders (named, and" \
    "found in the registry), each left as it was by the uninstaller" >&2
}

case "$MODE" in
  package) package ;;
  test)
    v=$(version)
    zip=$OUT/lumaweave-fx-$v-editors-win64.zip
    setup=$OUT/lumaweave-fx-$v-editors-setup.exe
    [ -f "$zip" ] && [ -f "$setup" ] || fail "$zip or $setup is missing: bash scripts/windows.sh editors makes them"
    check_zip "$zip" "$WORK/unzipped"
    test_installer "$setup"
    ;;
  *)
    echo "usage: $0 package|test" >&2
    exit 2
    ;;
esac
