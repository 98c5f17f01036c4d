#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test through
# CTest twice: a normal build (build/), whose benchmarks then run once briefly, and one
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (build-asan/);
# then the tests of the hosting layer, the GDI and GL contexts and the platform again with
# ThreadSanitizer (build-tsan/);
# makes the Debian package from the normal build and checks it (lintian, the unpacked
# fxhost); then runs the lifecycle fuzzer for a bounded time (LW_FUZZ_SECONDS, default
# 120) from its seed corpus; then the Windows DLLs: cross-built, checked, the x86_64 ones
# run under wine64 and the i686 ones under Wine's 32-bit loader (scripts/windows.sh test).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

echo "== tests: normal build" >&2
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== tests: every benchmark once, briefly" >&2
# Not for figures (scripts/bench.sh gives those): a benchmark that breaks fails here.
# LW_BENCH_BRIEF shortens the OBS benchmark's fixed spans (its lag counts and changes).
BUILD_DIR=build LW_BENCH_BUILT=1 LW_BENCH_BRIEF=1 bash scripts/bench.sh --benchmark_min_time=0.01 >&2

echo "== tests: the Debian package" >&2
bash scripts/package.sh >/dev/null

echo "== tests: sanitizer build" >&2
BUILD_DIR=build-asan bash scripts/build.sh -DLW_SANITIZE=ON -DLW_BENCHMARKS=OFF
# intercept_tls_get_addr=0: the runtime's __tls_get_addr hook guesses the bounds of a
# dynamic TLS block from a glibc header whenever the block lies 16 bytes past a page
# boundary; when Mesa's small TLS block is malloc'd there, the guess is garbage and the
# leak check at exit faults. Those blocks stay reachable through the thread's DTV, which
# is scanned anyway.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== tests: ThreadSanitizer build, the tests of instances on threads of their own" >&2
# The host contexts, the GL contexts on Mesa's displays and instances drawing at once on
# threads of their own, with the plug-ins instrumented too. Mesa, LLVM and the dynamic
# loader are not instrumented: tests/tsan.supp says what of theirs is set aside.
(
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
  tsan_tests=(hosting_test gdi_test platform_test)
  BUILD_DIR=build-tsan BUILD_TARGET=hosting_test bash scripts/build.sh -DLW_TSAN=ON -DLW_BENCHMARKS=OFF
  cmake --build build-tsan --target "${tsan_tests[@]}" >&2
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp
  for t in "${tsan_tests[@]}"; do
    ./build-tsan/tests/$t --gtest_brief=1 >&2
  done
)

echo "== tests: bounded lifecycle fuzzing from the seed corpus" >&2
bash scripts/fuzz.sh "${LW_FUZZ_SECONDS:-120}"

echo "== tests: the Windows DLLs (PE checks, behaviour of both builds under Wine)" >&2
bash scripts/windows.sh test
