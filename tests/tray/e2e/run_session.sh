#!/bin/sh
# Runs one tray end-to-end check in a session of its own: a private network
# namespace (the application's fixed port), a private D-Bus session bus and
# a private X display. Usage: run_session.sh <python> <check script> <args...>
set -eu
if [ "${VORABAY_TRAY_IN_NETNS:-}" != 1 ]; then
  export VORABAY_TRAY_IN_NETNS=1
  exec unshare -n "$0" "$@"
fi
ip link set lo up
RUN=$(mktemp -d)
chmod 700 "$RUN"
trap 'rm -rf "$RUN"' EXIT
mkdir -p "$RUN/runtime" "$RUN/home"
chmod 700 "$RUN/runtime"
export XDG_RUNTIME_DIR="$RUN/runtime" HOME="$RUN/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$@"
