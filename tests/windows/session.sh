# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that run Windows programs under Wine
# (tests/windows/*.sh, bench/wine-startup/run.sh): a fresh prefix, the X
# server, a Linux kovra-server on a free loopback port, and the end of it
# all, each wait bounded and each process ended by its own pid.
# The caller sets here (the checkout) and, for start_server, SERVER.

# elapsed START: the time since START ($EPOCHREALTIME then), as "1.5 s".
elapsed() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", b - a }'; }

# pass NAME, fail NAME WHY: one case's verdict, printed and counted.
passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "PASS $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $1: $2"
}

# new_prefix PREFIX: a fresh prefix (scripts/wine-prefix.sh: the dialog
# fonts linked to Noto Sans CJK), and Wine's environment for it exported.
new_prefix() {
  "${here:?}/scripts/wine-prefix.sh" "$1" >/dev/null || return 1
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  # Arguments and file names reach Wine as UTF-8.
  export LC_ALL=C.UTF-8
}

# start_xvfb FOLDER [SCREEN]: Xvfb on a display it finds free itself (it
# writes the number once it accepts connections), its screen SCREEN
# (default 1280x800x24); sets DISPLAY and xvfb_pid. Its log and the fifo
# go in FOLDER.
start_xvfb() {
  local folder=$1 screen=${2:-1280x800x24} display=""
  mkfifo "$folder/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" \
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

# start_server FOLDER: $SERVER with the demo key on a free loopback port,
# its database (kovra-server.db) and its log in FOLDER; sets server_port
# and adds its pid to server_pids, which end_session ends. Not to be run
# in a subshell, so that the pid reaches the caller.
server_pids=()
start_server() {
  local folder=$1 n
  mkdir -p "$folder"
  (cd "$folder" && exec "$SERVER" --listen 127.0.0.1 --port 0 --db kovra-server.db --demo-key \
    >log 2>&1) &
  server_pids+=($!)
  server_port=""
  for ((n = 0; n < 300; n++)); do
    server_port=$(grep -so 'listening on 127\.0\.0\.1:[0-9]*' "$folder/log" | head -1 | sed 's/.*://')
    [ -n "$server_port" ] && return 0
    sleep 0.1
  done
  echo "kovra-server did not start within 30 s:" >&2
  cat "$folder/log" >&2
  return 1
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

# end_session FOLDER: the servers of start_server, the prefix
# FOLDER/prefix and Xvfb ended, then FOLDER removed, or kept (and named)
# with KOVRA_WINE_KEEP=1.
end_session() {
  local folder=$1 pid
  for pid in ${server_pids[@]+"${server_pids[@]}"}; do stop_pid "$pid"; done
  server_pids=()
  end_prefix "$folder/prefix"
  stop_xvfb
  if [ "${KOVRA_WINE_KEEP:-0}" = 1 ]; then
    echo "$(basename "$0"): kept $folder" >&2
  else
    rm -rf "$folder"
  fi
}
