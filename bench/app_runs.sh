# Shared by the benchmark scripts that start the real application; sourced
# after `set -euo pipefail`.

export QTWEBENGINE_DISABLE_SANDBOX=1
# No session bus: libdbus would fork a bus launcher from the threaded
# process, which hangs a sanitizer build.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-disabled:}

# Another instance would answer the single-instance route at once and every
# run would end with "app exists".
require_free_singleton_port() {
  if (exec 3<>/dev/tcp/127.0.0.1/12351) 2>/dev/null; then
    echo "127.0.0.1:12351 is taken by another program; stop it or run this under unshare -n" >&2
    exit 1
  fi
}

# Runs the calling script again under a virtual display when there is none.
ensure_display() {
  if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a "$@"
  fi
}
