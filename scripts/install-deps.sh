#!/usr/bin/env bash
# Installs what building, running and testing Korvane needs on Debian 12.
# Safe to run again: packages already present are left alone.
# --test adds what the tests use, --bench what the benchmarks use.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git libpq-dev
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql qt6-multimedia-dev qt6-httpserver-dev qt6-websockets-dev libsqlite3-dev
  libcurl4-openssl-dev libsystemd-dev libssh-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-cpp-dev
)
if [ "${1:-}" = "--test" ]; then
  packages+=(
    dbus python3 python3-dbusmock python3-aiosmtpd openssh-server openssh-client
    systemd-journal-remote iproute2 iputils-ping procps sqlite3 openssl
    xvfb xauth trayer openbox xdotool x11-apps imagemagick util-linux
    desktop-file-utils postgresql-15 postgresql-client-15
    chromium chromium-driver python3-selenium python3-jsonschema python3-prometheus-client
    dpkg-dev lintian adduser systemd
  )
fi
if [ "${1:-}" = "--bench" ]; then
  # The peer that bench_cycle measures side by side with the cycle.
  packages+=(monit)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
