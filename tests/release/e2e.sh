#!/usr/bin/env bash
# The built bundle end to end, started as scripts/start.sh starts it: in a
# network of its own with the loopback up, a fresh HOME, the fake macOS
# commands first on PATH, under xvfb-run. The page's connect button is
# pressed over the web engine's DevTools port; then the main core must run
# (its process, its pid file, its mixed port forwarding) and the system
# proxy point at it; SIGTERM must end the process through the orderly exit
# with status 0, the proxy cleared and the cores gone.
#
#   tests/release/e2e.sh <build dir>
#
# Exits 0 when all of it held; otherwise names the step that failed and
# keeps the run's folder (logs, the application's output) for inspection.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=/usr/bin/python3

say() { echo "e2e: $*"; }
die() {
  echo "e2e: FAIL: $*" >&2
  exit 1
}

if [[ ${1:-} != --inside ]]; then
  [[ $# -eq 1 ]] || {
    echo "usage: $0 <build dir>" >&2
    exit 2
  }
  [[ -d $1 ]] || die "no build folder $1"
  build=$(cd "$1" && pwd)
  for program in vorabay core; do
    [[ -x $build/bundle/bin/$program ]] || die "$build/bundle/bin/$program is missing: build the target vorabay first"
  done
  for tool in unshare ip mount xvfb-run curl pgrep; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
  "$python" -c 'import websocket' 2>/dev/null || die "$python cannot import websocket (Debian package python3-websocket)"
  unshare -n -m true 2>/dev/null ||
    die "cannot enter network and mount namespaces of its own (it takes root or CAP_SYS_ADMIN)"
  exec unshare -n -m -- "$0" --inside "$build"
fi

build=$2
bundle=$build/bundle
began=$SECONDS

# A network of its own: port 12351 and the DevTools port meet nothing else.
ip link set lo up
# The pid files go into the bundle's Resources folder: the run writes into a
# copy of it, seen by this namespace alone.
mount --make-rprivate /
work=$(mktemp -d /tmp/vorabay-release-e2e-XXXXXX)
cp -a "$bundle/Resources" "$work/Resources"
mount --bind "$work/Resources" "$bundle/Resources"

home=$work/home
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$work/run
export PATH=$root/tests/fakes/bin:$PATH
export VORABAY_FAKE_STATE=$work/fake-state
# No session bus of the user's: the tray stays out of any real desktop.
export DBUS_SESSION_BUS_ADDRESS=disabled:
devtools=9222
export QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$devtools
if [[ $(id -u) -eq 0 ]]; then
  # As scripts/start.sh: the web engine refuses its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

app_pid=
runner=
core_program=$(readlink -f "$bundle/bin/core")
passed=0

# Live processes of this bundle's core started on one configuration file.
cores_on() {
  local proc pid exe
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [[ $exe == "$core_program" ]] || continue
    [[ $(cut -d' ' -f3 "$proc/stat" 2>/dev/null) != Z ]] || continue
    if tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qxF -- "$1"; then echo "$pid"; fi
  done
}

finish() {
  local status=$?
  if [[ -n $runner ]] && kill -0 "$runner" 2>/dev/null; then
    [[ -z $app_pid ]] || kill -KILL "$app_pid" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  local pid
  for pid in $(cores_on -d); do kill -KILL "$pid" 2>/dev/null || true; done
  umount "$bundle/Resources" 2>/dev/null || true
  if ((status == 0 && passed)); then
    rm -rf "$work"
  else
    echo "e2e: kept for inspection: $work" >&2
  fi
}
trap finish EXIT

show_output() {
  echo "--- application stdout (tail)" >&2
  tail -n 40 "$work/app.out" >&2 || true
  echo "--- application stderr (tail)" >&2
  tail -n 40 "$work/app.err" >&2 || true
  local log
  for log in "$home"/.local/share/*/log/*.log; do
    [[ -f $log ]] || continue
    echo "--- $log (tail)" >&2
    tail -n 40 "$log" >&2
  done
}

fail() {
  show_output
  die "$*"
}

alive() { [[ -n $1 && -d /proc/$1 && $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) != Z ]]; }

# Polls a command until it succeeds; fails after `limit` seconds or when the
# application has ended meanwhile.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || fail "$what: not within ${limit} s"
    if [[ -n $runner ]] && ! kill -0 "$runner" 2>/dev/null; then
      fail "the application ended while waiting for: $what"
    fi
    sleep 0.1
  done
}

say "starting $bundle/bin/vorabay"
# The shell in between writes its own pid and becomes the application, so
# the pid is the application's.
xvfb-run -a -s "-screen 0 1280x800x24" \
  sh -c 'echo $$ >"$1"; exec "$2"' sh "$work/app.pid" "$bundle/bin/vorabay" \
  >"$work/app.out" 2>"$work/app.err" &
runner=$!
wait_for 30 "the application's start" test -s "$work/app.pid"
app_pid=$(cat "$work/app.pid")
app_program=$(readlink -f "$bundle/bin/vorabay")
runs_app() { [[ $(readlink "/proc/$app_pid/exe" 2>/dev/null) == "$app_program" ]]; }
wait_for 30 "the program running as vorabay" runs_app

say "pressing connect on the page"
shown=$("$python" "$here/page_connect.py" "$devtools" 180 2>"$work/page.err") ||
  fail "the page did not connect: $(cat "$work/page.err")"
say "the page shows $shown"

# Set up and connected, the process still has its program's name for ps,
# pgrep and killall.
named=$(pgrep -x vorabay || true)
grep -qx "$app_pid" <<<"$named" ||
  fail "pgrep -x vorabay does not find the application (pid $app_pid, named \"$(cat "/proc/$app_pid/comm")\")"
say "pgrep -x vorabay finds pid $app_pid"

data=
for dir in "$XDG_DATA_HOME"/*/clash; do
  [[ -f $dir/config.yaml ]] && data=${dir%/clash}
done
[[ -n $data ]] || fail "no main core configuration under $XDG_DATA_HOME"
config=$data/clash/config.yaml
# Top-level values of the written configuration, quotes taken off.
value() { sed -n "s/^$1: *\"\{0,1\}\([^\"]*\)\"\{0,1\} *\$/\1/p" "$config"; }
mixed=$(value mixed-port)
controller=$(value external-controller)
secret=$(value secret)
[[ $mixed =~ ^[0-9]+$ && -n $controller ]] || fail "unreadable main configuration: $(head -c 2000 "$config")"

main_core_runs() { [[ -n $(cores_on "$config") ]]; }
wait_for 30 "a main core on $config" main_core_runs
core_pid=$(cores_on "$config")
[[ $core_pid =~ ^[0-9]+$ ]] || fail "more than one main core: $core_pid"
pid_file=$bundle/Resources/clash.pid
[[ $(cat "$pid_file" 2>/dev/null) == "$core_pid" ]] ||
  fail "the pid file $pid_file holds \"$(cat "$pid_file" 2>/dev/null)\", the main core is $core_pid"
say "the main core runs as pid $core_pid, as its pid file says"

# The mixed port forwards: the core's own controller, asked through it.
through() {
  curl -sS -o "$work/configs.json" -w '%{http_code}' --max-time 5 -x "http://127.0.0.1:$mixed" \
    -H "Authorization: Bearer $secret" "http://$controller/configs" 2>"$work/curl.err"
}
answer=$(through) || true
[[ $answer == 200 ]] || fail "a request through the mixed port $mixed: status ${answer:-none} $(cat "$work/curl.err")"
grep -q "\"mixed-port\": *$mixed" "$work/configs.json" ||
  fail "the core's running configuration names another mixed port: $(head -c 500 "$work/configs.json")"
say "the mixed port $mixed forwards to the controller"

# The system proxy, as the fake networksetup keeps it for the first service.
service=$VORABAY_FAKE_STATE/proxy/Wi-Fi
proxy_is() {
  local word
  for word in webproxy securewebproxy socksfirewallproxy; do
    [[ $(cat "$service/$word.enabled" 2>/dev/null) == "$1" ]] || return 1
    [[ $(cat "$service/$word.server" 2>/dev/null) == 127.0.0.1 ]] || return 1
    [[ $(cat "$service/$word.port" 2>/dev/null) == "$mixed" ]] || return 1
  done
}
proxy_state() {
  local f
  for f in "$service"/*; do [[ -f $f ]] && echo "${f##*/}=$(tr '\n' ' ' <"$f")"; done
}
wait_for 30 "the system proxy on 127.0.0.1:$mixed ($(proxy_state | tr '\n' ' '))" proxy_is Yes
say "the system proxy points at 127.0.0.1:$mixed"
extra_pids=$(cores_on "$data/clashExtra/config.yaml")

say "quitting with SIGTERM"
kill -TERM "$app_pid"
end=$((SECONDS + 60))
while kill -0 "$runner" 2>/dev/null; do
  ((SECONDS < end)) || fail "the application still runs 60 s after SIGTERM"
  sleep 0.1
done
status=0
wait "$runner" || status=$?
runner=
((status == 0)) || fail "the application ended with status $status"
proxy_is No || fail "the system proxy is not cleared: $(proxy_state | tr '\n' ' ')"
for pid in $core_pid $extra_pids; do
  alive "$pid" && fail "core $pid still runs after the exit"
done
say "exit status 0, system proxy cleared, cores ended"
passed=1
say "passed in $((SECONDS - began)) s"
