#!/usr/bin/env bash
# Runs raw RGBA frames through lumaweave frei0r modules inside a real host program
# (ffmpeg, melt, gst-launch-1.0 or ges-launch-1.0) and writes the result as raw RGBA
# frames, so that it can be compared with fxhost render on the same frames.
#
#   bash scripts/frei0r.sh HOST --module NAME --size WxH --fps F --input IN.rgba
#        [--input2 IN2.rgba] --output OUT.rgba [--params 'UP|DOWN|PLAY|RGB555[|SIXTEEN_BIT]']
#        [--filter GRAPH] [--threads N]
#   bash scripts/frei0r.sh melt|ges --project FILE --size WxH --fps F --input IN.rgba
#        --output OUT.rgba [--threads N]
#
# HOST is ffmpeg, melt or gst. NAME is a module (lumaweave_mosaic). PARAMS are the
# module's parameters (RGB555 and SIXTEEN_BIT as 0 or 1); without SIXTEEN_BIT the fifth
# is not set, and the module keeps its default (full colour). ffmpeg only: --filter replaces the
# filter graph (inputs [0:v], [1:v]; `scale=flags=neighbor` is added where needed).
# melt only: --threads N renders with N threads (real_time=-N, as the editors export;
# default 1). --project renders an editor's project instead of one module: an MLT XML
# file (Kdenlive, Shotcut) with melt, a GES project (.xges, Pitivi) with
# ges-launch-1.0; @INPUT@ in it stands for the input clip (a path; file:// added in an
# .xges), which the editors' own projects name by path.
# The modules are taken from FREI0R_PATH, by default the build's frei0r folder
# (BUILD_DIR, default build). FREI0R_HOST_PRELOAD goes into LD_PRELOAD of the host
# program alone (a sanitizer build's runtimes), not of the tools around it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

usage() { echo "usage: $0 ffmpeg|melt|gst|ges --module NAME|--project FILE --size WxH --fps F --input IN.rgba [--input2 IN2.rgba] --output OUT.rgba [--params 'U|D|P|R'] [--filter GRAPH] [--threads N]" >&2; exit 2; }
[ $# -ge 1 ] || usage
host=$1; shift
module="" size="" fps="" input="" input2="" output="" params="0|0|0|0" filter="" threads=1 project=""
while [ $# -gt 0 ]; do
  case $1 in
    --module) module=$2 ;; --size) size=$2 ;; --fps) fps=$2 ;; --input) input=$2 ;;
    --input2) input2=$2 ;; --output) output=$2 ;; --params) params=$2 ;; --filter) filter=$2 ;;
    --threads) threads=$2 ;; --project) project=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$size" ] && [ -n "$fps" ] && [ -n "$input" ] && [ -n "$output" ] || usage
[ -n "$module" ] || [ -n "$filter" ] || [ -n "$project" ] || usage
width=${size%x*} height=${size#*x}
input=$(realpath -m "$input") output=$(realpath -m "$output")
[ -z "$input2" ] || input2=$(realpath -m "$input2")
build=${BUILD_DIR:-build}
[[ $build == /* ]] || build=$repo/$build
export FREI0R_PATH=${FREI0R_PATH:-$build/frei0r}

IFS='|' read -r up down play rgb555 sixteen <<<"$params"
host_env=(env)
[ -z "${FREI0R_HOST_PRELOAD:-}" ] || host_env+=("LD_PRELOAD=$FREI0R_HOST_PRELOAD")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $host in
ffmpeg)
  yn=n; [ "${rgb555:-0}" = 1 ] && yn=y
  fifth=""; [ -z "${sixteen:-}" ] || { fifth="|n"; [ "$sixteen" = 1 ] && fifth="|y"; }
  args=(-hide_banner -loglevel error -nostdin -y
        -f rawvideo -pix_fmt rgba -s "$size" -r "$fps" -i "$input")
  [ -n "$input2" ] && args+=(-f rawvideo -pix_fmt rgba -s "$size" -r "$fps" -i "$input2")
  graph=${filter:-"frei0r=$module:$up|$down|$play|$yn$fifth"}
  "${host_env[@]}" ffmpeg "${args[@]}" -filter_complex "$graph" -f rawvideo -pix_fmt rgba "$output"
  ;;
melt)
  # melt reads and writes containers: the raw frames go in and out of Matroska files
  # holding the same RGBA pixels.
  wrap() { ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt rgba -s "$size" \
             -r "$fps" -i "$1" -c:v rawvideo -pix_fmt rgba "$2"; }
  wrap "$input" "$work/in.mkv"
  cat >"$work/profile" <<PROFILE
description=frei0r test
frame_rate_num=$fps
frame_rate_den=1
width=$width
height=$height
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$width
display_aspect_den=$height
colorspace=709
PROFILE
  props=("up=$up" "down=$down" "play=$play" "rgb555=${rgb555:-0}")
  [ -z "${sixteen:-}" ] || props+=("sixteen_bit=$sixteen")
  consumer=(-consumer "avformat:$work/out.mkv" vcodec=rawvideo pix_fmt=rgba "real_time=-$threads" terminate_on_pause=1)
  [ -z "$input2" ] || wrap "$input2" "$work/in2.mkv"
  run_melt() {
    if [ -n "$project" ]; then
      sed "s|@INPUT@|$work/in.mkv|g" "$project" >"$work/project.mlt"
      "${host_env[@]}" melt -quiet "$work/project.mlt" "${consumer[@]}"
    elif [ -n "$input2" ]; then
      "${host_env[@]}" melt -quiet -profile "$work/profile" "$work/in.mkv" -track "$work/in2.mkv" \
        -transition "frei0r.$module" a_track=0 b_track=1 "${props[@]}" "${consumer[@]}"
    else
      "${host_env[@]}" melt -quiet -profile "$work/profile" "$work/in.mkv" \
        -filter "frei0r.$module" "${props[@]}" "${consumer[@]}"
    fi
  }
  run_melt
  # Seen once on a loaded machine: melt exited with 0 before its consumer had written
  # a readable file. Run it once more then, saying so.
  if ! ffprobe -v quiet "$work/out.mkv"; then
    echo "frei0r.sh: melt left no readable output; running it again" >&2
    run_melt
  fi
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/out.mkv" -f rawvideo -pix_fmt rgba "$output"
  ;;
gst)
  # The element is named after the module's own name, lower case, '_' turned into '-'.
  element=${module//_/-}
  export GST_REGISTRY=${GST_REGISTRY:-$work/registry.bin}
  frame=$((width * height * 4))
  source() { echo "filesrc location=$1 blocksize=$frame ! rawvideoparse width=$width height=$height format=rgba framerate=$fps/1"; }
  props="up=$up down=$down play=$play rgb555=$([ "${rgb555:-0}" = 1 ] && echo true || echo false)"
  [ -z "${sixteen:-}" ] || props+=" sixteen-bit=$([ "$sixteen" = 1 ] && echo true || echo false)"
  if [ -n "$input2" ]; then
    # shellcheck disable=SC2046
    "${host_env[@]}" gst-launch-1.0 -q frei0r-mixer-$element name=mix $props ! filesink location="$output" \
      $(source "$input") ! mix.sink_0 $(source "$input2") ! mix.sink_1 >/dev/null
  else
    # shellcheck disable=SC2046
    "${host_env[@]}" gst-launch-1.0 -q $(source "$input") ! frei0r-filter-$element $props ! filesink location="$output" >/dev/null
  fi
  ;;
ges)
  # Pitivi's engine: the project's clip as lossless FFV1 (with its alpha, which GES's
  # compositor uses), the output the same way.
  [ -n "$project" ] || usage
  export GST_REGISTRY=${GST_REGISTRY:-$work/registry.bin}
  ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt rgba -s "$size" -r "$fps" \
    -i "$input" -c:v ffv1 -pix_fmt bgra "$work/in.mkv"
  sed "s|@INPUT@|file://$work/in.mkv|g" "$project" >"$work/project.xges"
  "${host_env[@]}" ges-launch-1.0 --load "$work/project.xges" -o "file://$work/out.mkv" \
    --format "video/x-matroska:video/x-ffv,ffvversion=1" >"$work/ges.log" 2>&1 ||
    { cat "$work/ges.log" >&2; exit 1; }
  # Every frame as it is: Matroska's millisecond times would make ffmpeg's constant-rate
  # output drop one frame and repeat the next.
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/out.mkv" -fps_mode passthrough \
    -f rawvideo -pix_fmt rgba "$output"
  ;;
*) usage ;;
esac
