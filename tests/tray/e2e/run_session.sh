#!/bin/sh
# Runs one tray end-to-end check in a session of its own: private network and
# mount namespaces (the application's fixed port, and the pid files it keeps in
# the bundle's Resources folder, given here as a private copy), a private D-Bus
# session bus and a private X display.
# Usage: run_session.sh <bundle Resources folder> <first X display number> <python>
#        <check script> <args...>
# Ends with 77 (skipped) where the system allows no namespaces.
set -eu
if [ "${VORABAY_TRAY_IN_NETNS:-}" != 1 ]; then
  export VORABAY_TRAY_IN_NETNS=1
  if ! unshare -n -m true 2>/dev/null; then
    echo "no network namespace of its own: unshare refused (it takes root or CAP_SYS_ADMIN)"
    exit 77
  fi
  exec unshare -n -m --propagation private "$0" "$@"
fi
resources=$1
first_display=$2
shift 2
ip link set lo up
RUN=$(mktemp -d)
chmod 700 "$RUN"
trap 'rm -rf "$RUN"' EXIT
if [ -d "$resources" ]; then
  cp -a "$resources" "$RUN/resources"
  mount -t tmpfs -o mode=0755,nosuid,nodev vorabay-resources "$resources"
  cp -a "$RUN/resources/." "$resources/"
fi
mkdir -p "$RUN/runtime" "$RUN/home"
chmod 700 "$RUN/runtime"
export XDG_RUNTIME_DIR="$RUN/runtime" HOME="$RUN/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- xvfb-run -a -n "$first_display" -s "-screen 0 1280x800x24" "$@"
