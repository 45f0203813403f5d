#!/usr/bin/env bash
# Installs the Debian packages that building and running the application
# need; with --test also what the tests, the linter, the fuzz targets and the
# benchmarks need (scripts/test.sh passes it).
# Idempotent: only what is missing is installed, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-tools-dev-tools
  libqt6webenginecore6-bin libgl-dev
  libboost1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libzip-dev libsqlite3-dev libidn2-dev
)

test_packages=(
  # the test programs, the benchmarks and the linker their many links use
  googletest libgtest-dev libgmock-dev libbenchmark-dev mold
  # displays, windows and the panel the display tests drive
  xvfb xauth xdotool xfce4-panel xfconf dbus-x11 dbus-daemon libglib2.0-bin python3-dbus
  # a font with the Chinese titles, so the panel draws them in its screenshots
  fonts-wqy-microhei
  # what the tests start, call or read with
  nginx-light curl zip unzip python3 python3-websocket procps iproute2 nodejs hyperfine
  # fuzzing, formatting, linting
  clang-16 libclang-rt-16-dev clang-format-14 clang-tidy-16
  # developers' compiler cache (CI starts with an empty one)
  ccache
)

case ${1:-} in
  --test) packages+=("${test_packages[@]}") ;;
  "") ;;
  *)
    echo "usage: $0 [--test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
