#!/usr/bin/env bash
# Builds everything and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release -DTARVINEX_WERROR=ON
cmake --build --preset release -j "$(nproc)"
ctest --preset release
