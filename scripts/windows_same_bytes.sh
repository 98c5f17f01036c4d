#!/usr/bin/env bash
# Builds the x86_64 Windows DLLs of a revision (default: HEAD) and of the work tree as it
# is, each in a folder of the same length under /tmp, and checks that they are the same
# bytes once link time stamps and checksums are blanked (tests/windows/pe_same.py): for
# a change meant to leave the DLLs alone. Usage: bash scripts/windows_same_bytes.sh [REV]
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
LW_DEPS_PACKAGES="cmake ninja-build python3 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64" \
  bash scripts/deps.sh
work=$(mktemp -d /tmp/lw-same.XXXXXX)
trap 'git worktree remove --force "$work/a" 2>/dev/null || true; rm -rf "$work"' EXIT
git worktree add --detach "$work/a" "$rev" >/dev/null
mkdir -p "$work/b"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/b"
for tree in a b; do
  cmake -S "$work/$tree" -B "$work/$tree/bw" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$work/$tree/cmake/toolchain-x86_64.cmake" >&2
  cmake --build "$work/$tree/bw" >&2
done
python3 tests/windows/pe_same.py "$work/a/bw" "$work/b/bw"
