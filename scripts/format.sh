#!/usr/bin/env bash
# Formats every C++ file of the tree with the root .clang-format.
#   scripts/format.sh          rewrites the files in place
#   scripts/format.sh --check  changes nothing; fails and lists the files that differ
# The version is pinned so that a developer's run and CI's agree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tool=clang-format-14
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc')
if [[ ${1:-} == --check ]]; then
  if ! printf '%s\0' "${files[@]}" | xargs -0 -P"$(nproc)" -n 32 "$tool" --dry-run -Werror; then
    echo "format: files differ from .clang-format; run scripts/format.sh" >&2
    exit 1
  fi
else
  printf '%s\0' "${files[@]}" | xargs -0 -P"$(nproc)" -n 32 "$tool" -i
fi
