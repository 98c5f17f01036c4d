#!/usr/bin/env bash
# Checks the editors' descriptions of an installed tree TREE (the prefix's folder; LIBDIR
# as in check_installed.sh): every Kdenlive, Shotcut and MLT file parses, and names a
# frei0r module installed beside it, of the right kind, that melt itself knows. One
# description of each kind per module. MLT reads the installed YAML files (MLT_DATA is
# pointed at a copy of its own data folder holding them too), so `melt -query` shows
# their titles.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 TREE" >&2
  exit 2
fi
tree=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
libdir=${LIBDIR:-lib}
fail() {
  echo "check_editors: $*" >&2
  exit 1
}
frei0r=$tree/$libdir/frei0r-1
kdenlive=$tree/share/kdenlive
shotcut=$tree/share/shotcut/qml/filters
mltdir=$tree/share/mlt-7/frei0r
qmllint=/usr/lib/qt5/bin/qmllint
system_mlt=/usr/share/mlt-7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# MLT's data folder with our descriptions added (MLT reads one folder only).
mkdir -p "$work/mlt/frei0r"
for entry in "$system_mlt"/*; do
  [ "$(basename "$entry")" = frei0r ] || ln -s "$entry" "$work/mlt/"
done
ln -s "$system_mlt"/frei0r/* "$work/mlt/frei0r/"
ln -s "$mltdir"/*.yml "$work/mlt/frei0r/"
melt_query() { MLT_DATA=$work/mlt FREI0R_PATH=$frei0r melt -query "$@" 2>/dev/null; }
melt_query filters >"$work/filters"
melt_query transitions >"$work/transitions"

# The plug-in table's rows (deliverable|name|kind|...): a module each, and the
# compositions (kind composition) are MLT transitions, the rest filters.
table=$repo/plugins/plugins.table
rows=$(grep -c '^[^#]' "$table")
filters=$(grep '^[^#]' "$table" | cut -d'|' -f3 | grep -cx effect)
mapfile -t modules < <(cd "$frei0r" && ls -- lumaweave_*.so | sed 's/\.so$//')
[ ${#modules[@]} -eq "$rows" ] || fail "${#modules[@]} frei0r modules installed, not one for each of the table's $rows rows"

for module in "${modules[@]}"; do
  service=frei0r.$module
  if [ "$(grep "^${module#lumaweave_}|" "$table" | cut -d'|' -f3)" = composition ]; then
    kind=transition folder=transitions element=transition
  else
    kind=filter folder=effects element=effect
  fi
  grep -q "^  - $service\$" "$work/${kind}s" || fail "melt does not list the $kind $service"

  # Kdenlive: well-formed, the right element, id equal to tag (it replaces Kdenlive's
  # own entry), the five parameters in the order of the frei0r ones.
  xml=$kdenlive/$folder/$module.xml
  [ -f "$xml" ] || fail "$xml is missing"
  xmllint --noout "$xml" || fail "$xml does not parse"
  [ "$(xmllint --xpath "string(/$element/@tag)" "$xml")" = "$service" ] || fail "$xml: tag is not $service"
  [ "$(xmllint --xpath "string(/$element/@id)" "$xml")" = "$service" ] || fail "$xml: id is not $service"
  params=$(xmllint --xpath "/$element/parameter/@name" "$xml" | tr -d ' "' | tr '\n' ' ')
  [ "$params" = "name=up name=down name=play name=rgb555 name=sixteen_bit " ] || fail "$xml: parameters $params"
  [ "$(xmllint --xpath "count(/$element/parameter[@type='animated'][@factor='100'])" "$xml")" = 3 ] ||
    fail "$xml: the three counts are not keyframable whole numbers"

  # MLT: the YAML parsed by melt itself, with our title and the keyframable counts.
  yml=$mltdir/${kind}_$service.yml
  [ -f "$yml" ] || fail "$yml is missing"
  melt_query "$kind=$service" >"$work/query"
  grep -q "^title: .*(lumaweave)" "$work/query" || fail "melt -query $kind=$service does not show $yml: $(head -5 "$work/query")"
  [ "$(grep -c '^    animation: yes' "$work/query")" = 3 ] || fail "melt -query $kind=$service: the counts are not animated"

  # Shotcut: filters only; both files parse, the metadata names this module and the panel.
  if [ "$kind" = filter ]; then
    for f in meta.qml ui.qml; do
      [ -f "$shotcut/$module/$f" ] || fail "$shotcut/$module/$f is missing"
      "$qmllint" "$shotcut/$module/$f" || fail "$shotcut/$module/$f does not parse"
    done
    grep -q "mlt_service: \"$service\"" "$shotcut/$module/meta.qml" ||
      fail "$shotcut/$module/meta.qml does not name $service"
    grep -q 'qml: "ui.qml"' "$shotcut/$module/meta.qml" || fail "$shotcut/$module/meta.qml names no ui.qml"
  fi
done

# Nothing else: every description belongs to one of the modules.
count() { find "$@" -type f | wc -l; }
[ "$(count "$kdenlive")" = "$rows" ] || fail "$(count "$kdenlive") Kdenlive descriptions, not $rows"
[ "$(count "$mltdir")" = "$rows" ] || fail "$(count "$mltdir") MLT descriptions, not $rows"
[ "$(count "$shotcut")" = $((2 * filters)) ] || fail "$(count "$shotcut") Shotcut files, not $((2 * filters))"
