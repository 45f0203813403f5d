#!/usr/bin/env bash
# Runs clang-tidy (checks in the root .clang-tidy) over the system's own sources,
# using the compile database of a configured build:
#   scripts/lint.sh [build-dir]     (default build/test)
# Fails on any finding. LINT_JOBS sets the parallel runs (default: every core).
# The version is pinned so that a developer's run and CI's agree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
dirs="(src|platform|netrelay|native|standin)"
# A database written for GCC needs more: clang 16 names C++23 c++2b, keeps
# __cpp_concepts below the value at which libstdc++ 12 opens <expected>, and
# knows not every GCC warning. clang's own (CI's) needs nothing.
extra=()
if ! grep -m1 '"command"' "$build/compile_commands.json" | grep -q 'clang++'; then
  extra=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
    -extra-arg=-Wno-unknown-warning-option)
fi
run-clang-tidy-16 -quiet -j"${LINT_JOBS:-$(nproc)}" -p "$build" "${extra[@]}" \
  -header-filter="^$root/$dirs/" "^$root/$dirs/" > "$build/lint.log" 2>&1 && rc=0 || rc=$?
# A finding in a header shows once for each file that includes it.
if ((rc)) || grep -qE '(warning|error):' "$build/lint.log"; then
  grep -E '(warning|error):' "$build/lint.log" | sort -u || tail -20 "$build/lint.log"
  echo "lint: clang-tidy failed (full output in $build/lint.log)" >&2
  exit 1
fi
