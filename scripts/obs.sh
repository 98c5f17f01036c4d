#!/usr/bin/env bash
# Runs libobs or OBS Studio itself headless, under a private Xvfb display (libobs needs
# an X display for its EGL platform even when nothing is shown), with this build's
# module (BUILD_DIR, default build).
#
#   bash scripts/obs.sh test PROGRAM [ARGS...]        # a libobs host (build/tests/obs_test)
#   bash scripts/obs.sh screenshot OUT.png [DELIVERABLE [INPUT.png]]
#       # OBS Studio's window with DELIVERABLE (default gl_room) as a filter on a picture
#       # (INPUT.png, default ffmpeg's testsrc2 at 640x480) in a 640x480 canvas, in a
#       # configuration of its own (a temporary HOME), captured once the scene runs
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: $0 test PROGRAM [ARGS...] | screenshot OUT.png [DELIVERABLE [INPUT.png]]" >&2; exit 2; }
[ $# -ge 1 ] || usage
mode=$1; shift
build=${BUILD_DIR:-build}
[[ $build == /* ]] || build=$repo/$build
screen="-screen 0 1280x720x24"

case $mode in
test)
  [ $# -ge 1 ] || usage
  exec xvfb-run -a -s "$screen" "$@"
  ;;
screenshot)
  [ $# -ge 1 ] || usage
  out=$(realpath -m "$1") deliverable=${2:-gl_room} input=${3:-}
  [ -f "$build/obs/lumaweave-fx.so" ] || { echo "obs: $build/obs/lumaweave-fx.so is not built" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if [ -z "$input" ]; then
    input=$work/in.png
    ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=640x480 -frames:v 1 "$input"
  fi
  input=$(realpath "$input")
  cfg=$work/home/.config/obs-studio
  mkdir -p "$cfg/basic/scenes" "$cfg/basic/profiles/Untitled" "$work/data"
  ln -s "$repo/adapters/obs/data" "$work/data/lumaweave-fx"
  printf '[General]\nFirstRun=true\nEnableAutoUpdates=false\n[Basic]\nProfile=Untitled\nProfileDir=Untitled\nSceneCollection=Untitled\nSceneCollectionFile=Untitled\n' \
    >"$cfg/global.ini"
  printf '[General]\nName=Untitled\n[Video]\nBaseCX=640\nBaseCY=480\nOutputCX=640\nOutputCY=480\nFPSType=0\nFPSCommon=30\n' \
    >"$cfg/basic/profiles/Untitled/basic.ini"
  cat >"$cfg/basic/scenes/Untitled.json" <<JSON
{"current_scene": "Scene", "current_program_scene": "Scene", "name": "Untitled",
 "scene_order": [{"name": "Scene"}],
 "sources": [
  {"id": "scene", "versioned_id": "scene", "name": "Scene", "settings": {"id_counter": 1, "items": [
    {"name": "Picture", "visible": true, "locked": false, "pos": {"x": 0.0, "y": 0.0},
     "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "align": 5, "bounds_type": 0, "id": 1}]}},
  {"id": "image_source", "versioned_id": "image_source", "name": "Picture", "settings": {"file": "$input"},
   "filters": [{"id": "lumaweave_$deliverable", "versioned_id": "lumaweave_$deliverable",
                "name": "$deliverable", "settings": {}}]}]}
JSON
  # OBS takes extra modules from OBS_PLUGINS_PATH (the .so) and OBS_PLUGINS_DATA_PATH/<module>.
  cat >"$work/run.sh" <<RUN
set -u
obs --multi --disable-missing-files-check >"$work/obs.log" 2>&1 &
pid=\$!
for i in \$(seq 1 600); do
  grep -q 'Loaded scenes' "$work/obs.log" 2>/dev/null && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.1
done
sleep 8  # the window laid out and the filter running
ffmpeg -hide_banner -loglevel error -f x11grab -video_size 1280x720 -i "\$DISPLAY" -frames:v 1 -y "$out"
kill \$pid
wait \$pid
RUN
  HOME=$work/home OBS_PLUGINS_PATH=$build/obs OBS_PLUGINS_DATA_PATH=$work/data \
    xvfb-run -a -s "$screen" bash "$work/run.sh" || true
  grep -q "lumaweave_$deliverable" "$work/obs.log" || { cat "$work/obs.log" >&2; echo "obs: the filter was not loaded" >&2; exit 1; }
  [ -f "$out" ] || { echo "obs: no screenshot" >&2; exit 1; }
  echo "$out"
  ;;
*) usage ;;
esac
