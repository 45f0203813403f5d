#!/usr/bin/env bash
# Time from the quit signal (SIGTERM) to the end of the real application,
# after set-up, over several runs with a fresh HOME and the fake macOS
# commands. Its floor, measured in the same run, is the system-proxy
# clearing that the exit routine must do: the `route` and `networksetup`
# calls of one application, run one after the other from here.
#   bench/quit_signal/quit_signal.sh <bundle/bin/vorabay> [runs]
set -euo pipefail
bin=$(realpath "${1:?path to bundle/bin/vorabay}")
runs=${2:-10}
fakes=$(cd "$(dirname "$0")/../../tests/fakes/bin" && pwd)
. "$(dirname "$0")/../app_runs.sh"
export PATH="$fakes:$PATH"

now_us() { echo $(($(date +%s%N) / 1000)); }

one_exit() {
  local home pid start end
  home=$(mktemp -d)
  VORABAY_FAKE_STATE=$home/fake-state HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= \
    "$bin" >/dev/null 2>&1 &
  pid=$!
  # Set-up is done once its server answers and its first proxy
  # application has set the bypass domains.
  until curl -fs -o /dev/null --max-time 1 http://127.0.0.1:12351/singleton/exist &&
    grep -q -- "-setproxybypassdomains" "$home/fake-state/calls" 2>/dev/null; do
    sleep 0.005
    kill -0 "$pid" 2>/dev/null || { echo "vorabay exited early" >&2; return 1; }
  done
  start=$(now_us)
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  end=$(now_us)
  rm -rf "$home"
  [[ $status == 0 ]] || { echo "vorabay ended with status $status" >&2; return 1; }
  echo $((end - start))
}

one_floor() {
  local state start end word
  state=$(mktemp -d)
  export VORABAY_FAKE_STATE=$state
  start=$(now_us)
  route -n get default >/dev/null
  networksetup -listnetworkserviceorder >/dev/null
  for word in socksfirewallproxy webproxy securewebproxy; do
    networksetup -set$word Wi-Fi 127.0.0.1 7890
    networksetup -set${word}state Wi-Fi off
  done
  networksetup -setproxybypassdomains Wi-Fi ""
  end=$(now_us)
  unset VORABAY_FAKE_STATE
  rm -rf "$state"
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_all() {
  local exits=() floors=()
  for ((i = 0; i < runs; i++)); do
    exits+=("$(one_exit)")
    floors+=("$(one_floor)")
  done
  local exit_med floor_med
  exit_med=$(printf '%s\n' "${exits[@]}" | median)
  floor_med=$(printf '%s\n' "${floors[@]}" | median)
  awk -v n="$runs" -v e="$exit_med" -v f="$floor_med" 'BEGIN {
    printf "runs %d  quit signal to exit: median %.1f ms  floor (proxy clearing): median %.1f ms  ratio %.2f\n",
           n, e / 1000, f / 1000, e / f }'
}

require_free_singleton_port
ensure_display "$0" "$@"
run_all
