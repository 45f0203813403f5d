#!/usr/bin/env bash
# Time from process start until set-up is done, over several runs of the real
# binary with a fresh HOME each time. Set-up is done once the single-instance
# route answers: its server is started by set-up, which then returns to the
# event loop.
#   bench/startup/startup.sh <bundle/bin/vorabay> [runs]
set -euo pipefail
bin=${1:?path to bundle/bin/vorabay}
runs=${2:-10}
. "$(dirname "$0")/../app_runs.sh"

one_run() {
  local home pid start end
  home=$(mktemp -d)
  start=$(date +%s%N)
  HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= "$bin" >/dev/null 2>&1 &
  pid=$!
  until curl -fs -o /dev/null --max-time 1 http://127.0.0.1:12351/singleton/exist; do
    sleep 0.005
    kill -0 "$pid" 2>/dev/null || { echo "vorabay exited early" >&2; return 1; }
  done
  end=$(date +%s%N)
  # The quit signal: the application stops its cores and ends.
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo $(((end - start) / 1000000))
}

run_all() {
  local times=()
  for ((i = 0; i < runs; i++)); do times+=("$(one_run)"); done
  printf '%s\n' "${times[@]}" | sort -n | awk '
    { v[NR] = $1; s += $1 }
    END { printf "runs %d  min %d ms  median %d ms  mean %.1f ms  max %d ms\n",
                 NR, v[1], v[int((NR + 1) / 2)], s / NR, v[NR] }'
}

require_free_singleton_port
ensure_display "$0" "$@"
run_all
