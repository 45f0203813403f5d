#!/usr/bin/env bash
# Installs what is missing, builds the test configuration with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVORABAY_SANITIZE=ON -DVORABAY_WERROR=ON -DVORABAY_TESTS=ON -DVORABAY_BENCH=ON
cmake --build "$build"
cd "$build"
# Another program holds the application's single-instance port for the whole
# run: the tests that start the application run in networks of their own.
tests/support/hold_port 12351 ctest --output-on-failure -j"$(nproc)"
