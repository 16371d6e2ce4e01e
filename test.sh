#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test with ctest.
#   ./test.sh                 all tests
#   ./test.sh -L <label>      one subsystem's tests (wcam_control, pano, platform, ..., threaded)
# Environment: TAVRIX_BUILD_DIR (default build), TAVRIX_SANITIZE (address|thread), TAVRIX_WERROR=ON,
# TAVRIX_BUILD_TARGET (build only this target, e.g. threaded_tests), TAVRIX_CLANG=ON (build with
# clang), TAVRIX_FUZZ=ON (also the libFuzzer targets; needs clang).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=${TAVRIX_BUILD_DIR:-build}
compilers=()
[[ "${TAVRIX_CLANG:-OFF}" == ON ]] && compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake -S . -B "$build" -G Ninja "${compilers[@]}" \
    -DTAVRIX_SANITIZE="${TAVRIX_SANITIZE:-}" \
    -DTAVRIX_FUZZ="${TAVRIX_FUZZ:-OFF}" \
    -DTAVRIX_WERROR="${TAVRIX_WERROR:-OFF}" >/dev/null
cmake --build "$build" ${TAVRIX_BUILD_TARGET:+--target "$TAVRIX_BUILD_TARGET"}

jobs=$(nproc)
cd "$build"
ctest --output-on-failure --no-tests=error -j "$jobs" "$@"
