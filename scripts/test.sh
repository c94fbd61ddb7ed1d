#!/usr/bin/env bash
# Checks the layout of every C++ file with clang-format, builds everything with warnings as
# errors and runs every test (the ci preset includes building the Debian package and
# checking it with lintian), then runs them all once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/check_format.sh

python3 scripts/include_loops.py

cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci --timeout 900 -j2

cmake --preset asan >/dev/null
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=1 ctest --preset asan --timeout 900 -j2
