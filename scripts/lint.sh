#!/usr/bin/env bash
# Runs clang-tidy (checks in the root .clang-tidy) over the system's own sources,
# using the compile database of a configured build:
#   scripts/lint.sh [build-dir]     (default build/test)
# Fails on any finding. LINT_JOBS sets the parallel runs (default: every core).
# The version is pinned so that a developer's run and CI's agree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
dirs="(src|platform|netrelay|native|standin)"
# In a batched build (cmake/unity.cmake) the database names the batch files,
# which include the sources: each batch is parsed once and its sources are
# checked as its headers. A batch includes .cpp files by design, so that check
# is off for the batches and done by grep over the sources instead. The
# batches lie in the build folder, where clang-tidy would not find the tree's
# .clang-tidy: it is named.
files="^($root/$dirs/|$build/$dirs/.*/Unity/unity_[^/]*_cxx\.cxx$)"
# The database is written for GCC: clang 16 names C++23 c++2b, and keeps
# __cpp_concepts below the value at which libstdc++ 12 opens <expected>.
extra=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
  -extra-arg=-Wno-unknown-warning-option)
if grep -q '"command": "[^"]*clang' "$build/compile_commands.json"; then
  extra=()
fi
run-clang-tidy-16 -quiet -j"${LINT_JOBS:-$(nproc)}" -p "$build" -config-file="$root/.clang-tidy" "${extra[@]}" \
  -checks=-bugprone-suspicious-include \
  -header-filter="^$root/$dirs/" "$files" > "$build/lint.log" 2>&1 && rc=0 || rc=$?
# A source that includes another source (what the check above would find).
if git -C "$root" grep -nE '^\s*#\s*include\s*[<"][^">]*\.(c|cc|cpp|cxx)[">]' -- \
  src platform netrelay native standin >> "$build/lint.log"; then
  echo "warning: a source includes a source file [bugprone-suspicious-include]" >> "$build/lint.log"
fi
# A finding in a header shows once for each file that includes it.
if ((rc)) || grep -qE '(warning|error):' "$build/lint.log"; then
  grep -E '(warning|error):' "$build/lint.log" | sort -u || tail -20 "$build/lint.log"
  echo "lint: clang-tidy failed (full output in $build/lint.log)" >&2
  exit 1
fi
