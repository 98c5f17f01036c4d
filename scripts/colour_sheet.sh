#!/usr/bin/env bash
# Full colour beside 16-bit colour (docs/full_colour.png by default): a smooth gradient
# and a photograph through mosaic, h_slide, feedback and gl_room, each rendered by the
# build's fxhost with --pixel-format rgb888 (left) and rgb565 (right), labelled. The
# photograph is PHOTO (default: a picture of Debian's mate-backgrounds package); ffmpeg
# makes the gradient and lays the sheet out.
#
#   bash scripts/colour_sheet.sh [OUT.png] [PHOTO]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$repo/docs/full_colour.png}")
photo=${2:-/usr/share/backgrounds/mate/nature/FreshFlower.jpg}
build=${BUILD_DIR:-build}
[[ $build == /* ]] || build=$repo/$build
fxhost=$build/fxhost
[ -x "$fxhost" ] || { echo "colour_sheet: $fxhost is not built" >&2; exit 1; }
[ -f "$photo" ] || { echo "colour_sheet: no photograph at $photo (apt install mate-backgrounds)" >&2; exit 1; }
font=$(fc-match -f '%{file}' sans)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The inputs at 640x360: a dark-to-light ramp across, tinted down (a sky's kind of
# gradient), and the photograph.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "color=black:s=640x360,format=rgb24" -frames:v 1 \
  -vf "geq=r='40+150*X/W':g='60+170*X/W+20*Y/H':b='90+140*X/W+25*Y/H'" "$work/gradient.png"
ffmpeg -hide_banner -loglevel error -y -i "$photo" -frames:v 1 \
  -vf "scale=640:360:force_original_aspect_ratio=increase,crop=640:360" "$work/photo.png"

# 0.5 s in, an up press at 0.08 s: the slide part way, the mosaic's cells doubled.
rows=()
for plugin in mosaic h_slide feedback gl_room; do
  for input in gradient photo; do
    for format in rgb888 rgb565; do
      "$fxhost" render "$plugin" --input "$work/$input.png" --size 640x360 --frames 12 \
        --keys up@2 --pixel-format "$format" --no-progress \
        --output "$work/$plugin-$input-$format.png" >/dev/null
    done
    ffmpeg -hide_banner -loglevel error -y -i "$work/$plugin-$input-rgb888.png" \
      -i "$work/$plugin-$input-rgb565.png" -filter_complex \
      "[0][1]hstack=2,pad=iw+8:ih+30:4:26:white,drawtext=fontfile=$font:text='$plugin, $input\: full colour (left), 16-bit (right)':x=6:y=5:fontsize=18:fontcolor=black" \
      "$work/row-$plugin-$input.png"
    rows+=("$work/row-$plugin-$input.png")
  done
done
inputs=()
for row in "${rows[@]}"; do inputs+=(-i "$row"); done
ffmpeg -hide_banner -loglevel error -y "${inputs[@]}" \
  -filter_complex "vstack=inputs=${#rows[@]}" "$out"
echo "$out"
