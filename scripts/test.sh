#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the test
# configuration with AddressSanitizer and UndefinedBehaviorSanitizer, lints it
# and runs every test; then builds again optimised with ThreadSanitizer and
# runs every test that needs no display. Warnings are errors in both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/format.sh" --check
"$root/scripts/check-layers.py"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVORABAY_SANITIZE=ON -DVORABAY_WERROR=ON -DVORABAY_TESTS=ON -DVORABAY_BENCH=ON
cmake --build "$build"
# clang-tidy over the system's own sources, from this build's compile
# database; a finding fails the run once the tests have had their say.
lint=0
"$root/scripts/lint.sh" "$build" || lint=$?
cd "$build"
# Another program holds the application's single-instance port for the whole
# run: the tests that start the application run in networks of their own.
tests/support/hold_port 12351 ctest --output-on-failure -j"$(nproc)"
# On CI's machine of its own, the sanitizer build makes room for the next one.
cd "$root"
if [[ -n ${CI:-} ]]; then rm -rf "$build"; fi

# The display tests stay out: Qt and its web engine are not built with
# ThreadSanitizer and hand work to the main thread through an event queue it
# cannot see. Every report, the children's too, lands in tsan-reports/.
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORABAY_TSAN=ON -DVORABAY_WERROR=ON -DVORABAY_TESTS=ON -DVORABAY_BENCH=ON
cmake --build "$tsan"
cd "$tsan"
rm -rf tsan-reports
mkdir tsan-reports
status=0
tests/support/hold_port 12351 ctest --output-on-failure -j"$(nproc)" -LE display || status=$?
if compgen -G "tsan-reports/*" >/dev/null; then
  cat tsan-reports/*
  echo "ThreadSanitizer reports: see above" >&2
  status=1
fi
if ((lint)); then
  echo "lint: findings, see above" >&2
  status=1
fi
exit "$status"
