#!/usr/bin/env bash
# Builds the lifecycle fuzzers with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs them one after the other from the
# committed seed corpora for SECONDS in all (default 600): hosting_fuzzer on the hosting
# layer the adapters share for a quarter of the time, then pixel_fuzzer on the seven
# pixel plug-ins and gl_fuzzer on the eight GL ones for half of the rest each.
# New inputs go to build-fuzz/corpus/FAMILY, crashes to build-fuzz/crashes/FAMILY, the
# whole output to build-fuzz/fuzz.log. Ends with one line per fuzzer (executions,
# coverage, corpus) and the total: "N entry-point calls in S s (R calls/s)".
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-600}
bash scripts/deps.sh
CC=clang-14 CXX=clang++-14 BUILD_DIR=build-fuzz BUILD_TARGET=fuzzers \
  bash scripts/build.sh -DLW_FUZZ=ON -DLW_SANITIZE=ON
# intercept_tls_get_addr=0: the runtime's __tls_get_addr hook guesses the bounds of a
# dynamic TLS block from a glibc header whenever the block lies 16 bytes past a page
# boundary; when Mesa's small TLS block is malloc'd there, the guess is garbage and the
# leak check at exit faults. Those blocks stay reachable through the thread's DTV, which
# is scanned anyway.
export ASAN_OPTIONS=detect_leaks=1:detect_odr_violation=0:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# llvmpipe rasterises on the calling thread: one fuzzing process keeps to one core, and
# no frame waits for a worker thread on a busy machine.
export LP_NUM_THREADS=0

log=build-fuzz/fuzz.log
: >"$log"
hosting_seconds=$((SECONDS_TO_RUN / 4))
pixel_seconds=$(((SECONDS_TO_RUN - hosting_seconds) / 2))
start=$(date +%s.%N)
for family in hosting pixel gl; do
  case $family in
    hosting) seconds=$hosting_seconds ;;
    pixel) seconds=$pixel_seconds ;;
    gl) seconds=$((SECONDS_TO_RUN - hosting_seconds - pixel_seconds)) ;;
  esac
  mkdir -p "build-fuzz/corpus/$family" "build-fuzz/crashes/$family"
  echo "== ${family}_fuzzer for $seconds s" | tee -a "$log" >&2
  # -len_control=0: inputs of any length from the start; a long input is a long life of
  # one plug-in, which is what the fuzzers are made for. -entropic_scale_per_exec_time:
  # inputs that draw the largest surfaces are picked for mutation less often, since
  # their extra features are mostly loop counts.
  ./build-fuzz/${family}_fuzzer "build-fuzz/corpus/$family" "tests/fuzz/corpus/$family" \
    -max_total_time="$seconds" -max_len=4096 -len_control=0 -entropic_scale_per_exec_time=1 -timeout=120 -rss_limit_mb=4096 \
    -artifact_prefix="build-fuzz/crashes/$family/" -print_final_stats=1 2>&1 | tee -a "$log" >&2
done
end=$(date +%s.%N)

# libFuzzer's last status line holds coverage (cov: edges, ft: features) and corpus.
awk '/^== .*_fuzzer for/ { name = $2; order[++count] = name }
     /^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)/ { status[name] = $0 }
     /stat::number_of_executed_units/ { runs[name] = $2 }
     /entry-point calls in/ { calls[name] = $1 }
     END { for (i = 1; i <= count; ++i) { n = order[i]
             printf "%s: %d executions, %d calls; %s\n", n, runs[n], calls[n], status[n] } }' "$log"
awk -v start="$start" -v end="$end" '/entry-point calls in/ { n += $1 }
     END { s = end - start; printf "%d entry-point calls in %.0f s (%.0f calls/s)\n", n, s, n / s }' "$log"
