#!/usr/bin/env bash
# The check build: one tree (build/check, or KORVANE_CHECK_BUILD_DIR) that the tests and the fuzz
# targets share. clang with AddressSanitizer and UBSan, the engine's objects with the fuzzers'
# coverage counters and compiled once into one shared library that every test, benchmark, tool
# and fuzz program links; Ninja and lld. test.sh builds all of it; fuzz/run.sh only what it needs.
#   tools/check_build.sh [TARGET...]   (default: everything; KORVANE_JOBS sets the parallel jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_CHECK_BUILD_DIR:-$root/build/check}
# A tree made by another generator or compiler cannot be configured over: it starts afresh.
if [[ -f "$build/CMakeCache.txt" ]] &&
  ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
    -DKORVANE_FUZZ=ON -DKORVANE_SHARED_ENGINE=ON >/dev/null
fi
if (($#)); then
  cmake --build "$build" -j "${KORVANE_JOBS:-$(nproc)}" --target "$@"
else
  cmake --build "$build" -j "${KORVANE_JOBS:-$(nproc)}"
fi
