#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and opens Kovra. Idempotent; quick when nothing changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
BUILD=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target kovra kovra-server

# The local query service: started unless something already listens on its
# port, stopped again when the window closes. Its database and log live in
# the user's data directory, outside the source and build trees.
SERVICE_PORT=22689
SERVICE_DIR=${XDG_DATA_HOME:-$HOME/.local/share}/kovra
service_listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$SERVICE_PORT") 2>/dev/null ||
    (exec 3<>"/dev/tcp/::1/$SERVICE_PORT") 2>/dev/null
}
service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
if ! service_listening; then
  mkdir -p "$SERVICE_DIR"
  # --demo-key: a new database gets the README's demo key, for trying paid
  # lookups on this machine (the packaged services never ask for it).
  "$BUILD/server/kovra-server" --port "$SERVICE_PORT" --db "$SERVICE_DIR/kovra-server.db" \
    --demo-key </dev/null 2>>"$SERVICE_DIR/kovra-server.log" &
  service_pid=$!
  trap stop_service EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  for _ in $(seq 100); do # up to 10 s, normally a few ms
    service_listening && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "kovra-server did not start; see $SERVICE_DIR/kovra-server.log" >&2
      service_pid=""
      break
    fi
    sleep 0.1
  done
fi

# The window keeps config.ini (with the key) in its working directory: a
# folder of the build's own, never the source tree, which may be shared or
# committed. Relative file names given to it are read from there too.
RUN_DIR=$BUILD/run
mkdir -p "$RUN_DIR"
chmod 700 "$RUN_DIR"
echo "Kovra runs in $RUN_DIR (its config.ini and key are kept there)." >&2
cd "$RUN_DIR"
"$BUILD/app/kovra" "$@"
