#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test through
# CTest twice: a normal build (build/), whose benchmarks then run once briefly, and one
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (build-asan/);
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
BUILD_DIR=build LW_BENCH_BUILT=1 bash scripts/bench.sh --benchmark_min_time=0.01 >&2

echo "== tests: the Debian package" >&2
bash scripts/package.sh >/dev/null

echo "== tests: sanitizer build" >&2
BUILD_DIR=build-asan bash scripts/build.sh -DLW_SANITIZE=ON
# intercept_tls_get_addr=0: the runtime's __tls_get_addr hook guesses the bounds of a
# dynamic TLS block from a glibc header whenever the block lies 16 bytes past a page
# boundary; when Mesa's small TLS block is malloc'd there, the guess is garbage and the
# leak check at exit faults. Those blocks stay reachable through the thread's DTV, which
# is scanned anyway.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== tests: bounded lifecycle fuzzing from the seed corpus" >&2
bash scripts/fuzz.sh "${LW_FUZZ_SECONDS:-120}"

echo "== tests: the Windows DLLs (PE checks, behaviour of both builds under Wine)" >&2
bash scripts/windows.sh test
