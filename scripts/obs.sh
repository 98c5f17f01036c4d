#!/usr/bin/env bash
# Runs a program on libobs headless: under a private Xvfb display (libobs needs an X
# display for its EGL platform even when nothing is shown).
#
#   bash scripts/obs.sh test PROGRAM [ARGS...]   # a test host (build/tests/obs_test)
#   bash scripts/obs.sh gui [ARGS...]            # obs itself, with this build's module
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: $0 test PROGRAM [ARGS...] | gui [ARGS...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
mode=$1; shift
# llvmpipe on all cores but no more: the machine is shared.
export LIBGL_ALWAYS_SOFTWARE=1
case $mode in
test)
  [ $# -ge 1 ] || usage
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$@"
  ;;
*) usage ;;
esac
