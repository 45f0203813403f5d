#!/usr/bin/env bash
# Installs what is missing (the test tools too), checks the formatting, builds
# the Release configuration that scripts/start.sh builds and runs its
# end-to-end test; builds the test configuration with AddressSanitizer and
# UndefinedBehaviorSanitizer, lints it and runs every test; then builds again
# with ThreadSanitizer and runs every test that needs no display. Every build
# compiles its sources in batches (cmake/unity.cmake).
# Warnings are errors in every build. Each step prints the time it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS
step_started=$SECONDS
step() {
  echo "== $* (at $((SECONDS - started)) s; the step before took $((SECONDS - step_started)) s)"
  step_started=$SECONDS
}

step "installing packages"
"$root/scripts/install-deps.sh" --test
step "checking the formatting"
"$root/scripts/format.sh" --check
"$root/scripts/check-layers.py"

step "building the Release configuration"
source "$root/scripts/release-build.sh"
release="$root/build/release"
release_build "$root" "$release"
step "Release end-to-end test"
if [[ -x $root/tests/release/e2e.sh ]]; then
  "$root/tests/release/e2e.sh" "$release"
else
  echo "no tests/release/e2e.sh: the Release end-to-end test is skipped"
fi
# On CI's machine of its own, each build makes room for the next one.
if [[ -n ${CI:-} ]]; then rm -rf "$release"; fi

step "building with AddressSanitizer and UndefinedBehaviorSanitizer"
build="$root/build/test"
# clang builds this one: half GCC's compile time, test programs that start in
# half the time, and libraries that the fuzz targets link as they are.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVORABAY_UNITY=ON -DVORABAY_SANITIZE=ON -DVORABAY_WERROR=ON -DVORABAY_TESTS=ON -DVORABAY_BENCH=ON
cmake --build "$build"

# The display tests stay out of the ThreadSanitizer build, and are not built:
# Qt and its web engine are not built with ThreadSanitizer and hand work to
# the main thread through an event queue it cannot see. The benchmarks are
# built above. Every report, the children's too, lands in tsan-reports/.
tsan="$root/build/tsan"
# -O1 with line tables: enough for the reports' frames, and cheaper to build
# than -O2 with full debugging information.
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVORABAY_UNITY=ON \
  -DVORABAY_TSAN=ON -DVORABAY_WERROR=ON -DVORABAY_TESTS=ON -DVORABAY_BENCH=OFF

# Many tests wait on children, sockets and timers: lint (clang-tidy over the
# system's own sources, from the sanitizer build's compile database) and the
# start of the ThreadSanitizer build take the time they leave, at the lowest
# priority. A lint finding fails the run once the tests have had their say.
step "running the tests, with lint and the ThreadSanitizer build beside them"
# Whatever ends the run ends them too.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
nice -n 19 "$root/scripts/lint.sh" "$build" > "$root/build/lint.out" 2>&1 &
lint_pid=$!
nice -n 19 ninja -C "$tsan" > "$root/build/tsan-early.log" 2>&1 &
early_pid=$!
cd "$build"
# Another program holds the application's single-instance port for the whole
# run: the tests that start the application run in networks of their own.
status=0
tests/support/hold_port 12351 ctest --output-on-failure -j"$(nproc)" || status=$?
cd "$root"
# The early build stops where it is; the rest builds at full priority.
kill -TERM "$early_pid" 2>/dev/null || true
wait "$early_pid" 2>/dev/null || true

step "building with ThreadSanitizer"
cmake --build "$tsan"
step "running the tests that need no display under ThreadSanitizer"
cd "$tsan"
rm -rf tsan-reports
mkdir tsan-reports
tests/support/hold_port 12351 ctest --output-on-failure -j"$(nproc)" -LE display || status=$?
cd "$root"
step "waiting for lint"
lint=0
wait "$lint_pid" || lint=$?
cat "$root/build/lint.out"
if [[ -n ${CI:-} ]]; then rm -rf "$build"; fi
step "done"
if compgen -G "$tsan/tsan-reports/*" >/dev/null; then
  cat "$tsan"/tsan-reports/*
  echo "ThreadSanitizer reports: see above" >&2
  status=1
fi
if ((lint)); then
  echo "lint: findings, see above" >&2
  status=1
fi
exit "$status"
