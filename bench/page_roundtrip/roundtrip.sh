#!/usr/bin/env bash
# bench/page_roundtrip/roundtrip.sh <build dir> [trips] [rounds] [sizes]: builds nothing;
# runs the round-trip benchmark under a virtual display when there is none.
set -euo pipefail
build=${1:?build directory}
shift
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a "$0" "$build" "$@"
fi
exec node "$build/bench/page_roundtrip/roundtrip.mjs" "$build/bench/page_roundtrip/page_roundtrip_host" \
  "$build/tests/page_e2e/node" "$@"
