#!/usr/bin/env bash
# Installs what is missing, builds, and runs KVService in the foreground with a
# local Korvane home (./home) holding the INI file and the SQLite database.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export KORVANE_HOME=${KORVANE_HOME:-$PWD/home}
mkdir -p "$KORVANE_HOME"
exec build/bin/KVService --foreground "$@"
