#!/usr/bin/env bash
# Builds in Release mode (build-bench/) and runs every benchmark. Extra arguments go to
# each benchmark binary (for instance --benchmark_filter=Feedback). With
# LW_BENCH_BUILT=1 it runs the benchmarks BUILD_DIR already holds without building (the
# test command does so with a short --benchmark_min_time). Exits non-zero when a
# benchmark binary fails or reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
if [ -z "${LW_BENCH_BUILT:-}" ]; then
  bash scripts/deps.sh
  BUILD_DIR="$BUILD_DIR" bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release
fi
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()
ran=0
for b in "$BUILD_DIR"/bench/*; do
  # The folder also holds CMake's own subfolders: only programs run.
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  ran=$((ran + 1))
  # libobs needs an X display: the OBS benchmark runs under Xvfb.
  run=("$b")
  [ "$name" != obs_bench ] || run=(bash scripts/obs.sh test "$b")
  # Google Benchmark reports a case that skipped with an error and still exits 0.
  if ! "${run[@]}" "$@" 2>&1 | tee "$log" || grep -q "ERROR OCCURRED" "$log"; then
    failed+=("$name")
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "bench: no benchmark programs in $BUILD_DIR/bench" >&2
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
