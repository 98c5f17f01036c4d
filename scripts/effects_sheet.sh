#!/usr/bin/env bash
# One sheet of every plug-in's picture (docs/effects.png by default): for each plug-in
# `fxhost list` finds, the same moment of the test pattern through it at 320x240
# (enlarged, left) and at 1920x1080 (reduced, right), labelled. From the build's fxhost
# (BUILD_DIR, default build); ffmpeg lays the sheet out.
#
#   bash scripts/effects_sheet.sh [OUT.png]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$repo/docs/effects.png}")
build=${BUILD_DIR:-build}
[[ $build == /* ]] || build=$repo/$build
fxhost=$build/fxhost
[ -x "$fxhost" ] || { echo "effects_sheet: $fxhost is not built" >&2; exit 1; }
font=$(fc-match -f '%{file}' sans)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1.6 s in, after an up press at 0.4 s: every effect has moved, none is at rest.
frames=40 keys=up@10
rows=()
for plugin in $("$fxhost" list | awk 'NR > 1 && $1 != "" { print $1 }'); do
  for size in 320x240 1920x1080; do
    "$fxhost" render "$plugin" --size "$size" --pixel-format rgb565 --frames "$frames" --keys "$keys" --no-progress \
      --output "$work/$plugin-$size.png" >/dev/null
  done
  # 320x240 enlarged to 360x270 (neighbour: its pixels show), 1920x1080 reduced to
  # 480x270 (area), side by side, the name above.
  ffmpeg -hide_banner -loglevel error -y -i "$work/$plugin-320x240.png" \
    -i "$work/$plugin-1920x1080.png" -filter_complex \
    "[0]scale=360:270:flags=neighbor[a];[1]scale=480:270:flags=area[b];[a][b]hstack,pad=iw+8:ih+30:4:26:white,drawtext=fontfile=$font:text=$plugin:x=6:y=5:fontsize=18:fontcolor=black" \
    "$work/row-$plugin.png"
  rows+=("$work/row-$plugin.png")
done
[ ${#rows[@]} -gt 0 ] || { echo "effects_sheet: fxhost list found no plug-ins" >&2; exit 1; }
# Three to a row of the sheet, padded with blank cells to fill the last.
columns=3
while [ $(( ${#rows[@]} % columns )) -ne 0 ]; do
  ffmpeg -hide_banner -loglevel error -y -i "${rows[0]}" -vf "drawbox=c=white:t=fill" \
    "$work/blank-${#rows[@]}.png"
  rows+=("$work/blank-${#rows[@]}.png")
done
inputs=() layout=() i=0
read -r cw ch < <(ffprobe -v error -select_streams v -show_entries stream=width,height \
  -of csv=p=0:s=x "${rows[0]}" | tr x ' ')
for r in "${rows[@]}"; do
  inputs+=(-i "$r")
  layout+=("$(( (i % columns) * cw ))_$(( (i / columns) * ch ))")
  i=$((i + 1))
done
mkdir -p "$(dirname "$out")"
ffmpeg -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex \
  "xstack=inputs=${#rows[@]}:layout=$(IFS='|'; echo "${layout[*]}")" -frames:v 1 "$out"
echo "$out"
