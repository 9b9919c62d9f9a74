# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that run Windows programs on a virtual X server
# (tests/windows/window.sh, bench/wine-startup/run.sh): the X server and
# the end of a prefix's session, each bounded and by its own pid.

# start_xvfb FOLDER: Xvfb on a display it finds free itself (it writes the
# number once it accepts connections); sets DISPLAY and xvfb_pid. Its log
# and the fifo go in FOLDER.
start_xvfb() {
  local folder=$1 display=""
  mkfifo "$folder/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$folder/display" \
    >"$folder/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t 30 display <"$folder/display" || true
  if [ -z "$display" ]; then
    echo "Xvfb did not start within 30 s:" >&2
    cat "$folder/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

# stop_pid PID: SIGTERM, and SIGKILL when it has not ended 10 s later.
stop_pid() {
  local pid=$1 n
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for ((n = 0; n < 100; n++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_xvfb() {
  stop_pid "${xvfb_pid:-}"
  xvfb_pid=""
}

# end_prefix PREFIX: its wineserver stopped, and the socket folders Wine
# made for it (/tmp/wine-XXXXXX/server-DEV-INODE, named after the prefix's
# device and inode) removed, with their parent when nothing else is in it.
end_prefix() {
  local prefix=$1 dev inode id sockets s
  [ -d "$prefix" ] || return 0
  read -r dev inode < <(stat -c '%d %i' "$prefix")
  id=$(printf 'server-%x-%x' "$dev" "$inode")
  sockets=$(find /tmp -maxdepth 2 -path "/tmp/wine-*/$id" -type d -user "$(id -u)" 2>/dev/null)
  WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$prefix timeout 60 wineserver -w >/dev/null 2>&1 || true
  for s in $sockets; do
    rm -rf "$s"
    rmdir "$(dirname "$s")" 2>/dev/null || true
  done
}
