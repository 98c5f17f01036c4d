#!/usr/bin/env bash
# The full soak: 100,000 create/release cycles of each pixel plug-in and 10,000 of each
# GL plug-in, a million frames through mosaic and feedback, and every plug-in driven
# from two threads. Extra arguments override the counts (see tests/soak/soak.cpp). Then
# five minutes inside libobs: filters of random effects on two 640x480 sources added,
# removed, resized, pressed, hidden and switched between 16 bits and full colour
# (ObsModule.SoakOfFiltersAddedRemovedResizedPressedAndSwitched, tests/obs_test.cpp;
# the test command runs 8 seconds of it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
./build/soak "$@"
LW_OBS_SOAK_SECONDS=${LW_OBS_SOAK_SECONDS:-300} bash scripts/obs.sh test ./build/tests/obs_test \
  --gtest_filter='ObsModule.SoakOfFiltersAddedRemovedResizedPressedAndSwitched'
