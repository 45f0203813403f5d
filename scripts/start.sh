#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it on its
# embedded defaults (the stand-in page and core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
source "$root/scripts/release-build.sh"
release_build "$root" "$build"
if [[ $(id -u) -eq 0 ]]; then
  # The web engine refuses its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec "$build/bundle/bin/vorabay" "$@"
