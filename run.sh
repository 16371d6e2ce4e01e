#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tavrix360 camsim_program 2>/dev/null || cmake --build build --target tavrix360
exec ./build/main/tavrix360 "$@"
