#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command line of the Windows build, kovra.exe, under Wine, beside the
# Linux kovra on the same inputs: the same standard output, exit status and
# files (a folder and files with Chinese names among them), history.db and
# config.ini in the current folder; and what only the Windows build says
# (a picture is refused, https:// is not in this build yet, no window
# without a display).
# Usage: tests/windows/run.sh
#   cross-builds kovra.exe (scripts/windows.sh), makes a fresh Wine prefix
#   in a temporary folder (scripts/wine-prefix.sh), starts two kovra-server
#   processes on free loopback ports (one for each program, so that both
#   spend from the same credits), runs the cases and prints
#   "N passed, N failed"; exits 1 when any failed.
# Environment: LINUX_BUILD (default build/ in the checkout: app/kovra and
# server/kovra-server, built by scripts/test.sh), BUILD_DIR (the Windows
# build, default build-windows/), JOBS (default 2), KOVRA_WINE_KEEP=1 keeps
# the temporary folder (the prefix stopped) and prints its path.
set -Euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
LINUX_BUILD=${LINUX_BUILD:-$here/build}
WINDOWS_BUILD=${BUILD_DIR:-$here/build-windows}
LINUX_KOVRA=$LINUX_BUILD/app/kovra
SERVER=$LINUX_BUILD/server/kovra-server
# Every wait bounded: a run of either program, the server's start.
RUN_LIMIT=${KOVRA_WINE_RUN_LIMIT:-120}
START_LIMIT=30

say() { echo "windows tests: $*" >&2; }
elapsed() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", b - a }'; }
[ -x "$LINUX_KOVRA" ] && [ -x "$SERVER" ] || {
  say "no $LINUX_KOVRA or $SERVER (build the Linux tree first: scripts/test.sh)"
  exit 2
}

begin=$EPOCHREALTIME
start=$EPOCHREALTIME
JOBS=${JOBS:-2} BUILD_DIR=$WINDOWS_BUILD "$here/scripts/windows.sh" kovra || {
  say "the Windows build failed"
  exit 1
}
EXE=$WINDOWS_BUILD/kovra.exe
say "build: $(elapsed "$start")"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kovra-wine-XXXXXX")
server_pids=()
cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -d "$tmp/prefix" ]; then
    WINEPREFIX=$tmp/prefix timeout 60 wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$tmp/prefix timeout 60 wineserver -w >/dev/null 2>&1 || true
  fi
  if [ "${KOVRA_WINE_KEEP:-0}" = 1 ]; then say "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

start=$EPOCHREALTIME
"$here/scripts/wine-prefix.sh" "$tmp/prefix" >/dev/null || exit 1
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Arguments and file names reach Wine as UTF-8; the times of the history
# are local on both sides.
export LC_ALL=C.UTF-8 TZ=UTC
say "prefix: $(elapsed "$start")"

# A kovra-server with the demo key on a free loopback port: sets
# server_port. Not run in a subshell, so that its pid reaches server_pids
# and the clean-up ends it.
start_server() {
  local dir=$tmp/server-$1 log n
  mkdir -p "$dir"
  log=$dir/log
  (cd "$dir" && exec "$SERVER" --listen 127.0.0.1 --port 0 --db kovra-server.db --demo-key \
    >"$log" 2>&1) &
  server_pids+=($!)
  for ((n = 0; n < START_LIMIT * 10; n++)); do
    if grep -qo 'listening on 127\.0\.0\.1:[0-9]*' "$log"; then
      server_port=$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' "$log" | head -1 | sed 's/.*://')
      return 0
    fi
    sleep 0.1
  done
  say "kovra-server did not start within $START_LIMIT s:"
  cat "$log" >&2
  return 1
}
start_server linux || exit 1
linux_port=$server_port
start_server wine || exit 1
wine_port=$server_port

# Each program works in a folder of its own, with the same inputs: a
# batch list and a key file (Chinese names), a picture.
for side in linux wine; do
  mkdir -p "$tmp/$side/结果"
  printf '353325060000001\n# a comment\n353258072468025,shop\n123\nF17QH2XYG5MQ\n013327001234569\n' \
    >"$tmp/$side/编号.txt"
  printf 'KOVRA-DEMO-KEY\n' >"$tmp/$side/密钥.txt"
  chmod 600 "$tmp/$side/密钥.txt"
  cp "$here/fuzz/corpus-picture/code128.png" "$tmp/$side/标签.png"
done

# run SIDE NAME [args...]: the program of SIDE in SIDE's folder, standard
# input from $STDIN (default none); leaves NAME.out, NAME.err, NAME.rc.
run() {
  local side=$1 name=$2 dir=$tmp/$1
  shift 2
  local endpoint_port=$linux_port
  [ "$side" = wine ] && endpoint_port=$wine_port
  local args=() a
  for a in "$@"; do args+=("${a//@PORT@/$endpoint_port}"); done
  local program=("$LINUX_KOVRA")
  [ "$side" = wine ] && program=(wine "$EXE")
  (cd "$dir" && timeout -k 5 "$RUN_LIMIT" "${program[@]}" "${args[@]}" \
    <"${STDIN:-/dev/null}" >"$dir/$name.out" 2>"$dir/$name.err")
  echo $? >"$dir/$name.rc"
}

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
# Times of the history differ between the two runs.
strip_times() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}:[0-9]{2}Z?/TIME/g' "$1"; }

# same NAME WANTED_RC [--stderr] [--times] [--file F]... -- args: both
# programs run with the arguments; their exit status (WANTED_RC),
# standard output, the files named (and standard error with --stderr)
# must be the same.
same() {
  local name=$1 want=$2 compare_err=0 times=0 files=() why=""
  shift 2
  while [ "$1" != -- ]; do
    case $1 in
      --stderr) compare_err=1 ;;
      --times) times=1 ;;
      --file)
        files+=("$2")
        shift
        ;;
    esac
    shift
  done
  shift
  run linux "$name" "$@"
  run wine "$name" "$@"
  local l=$tmp/linux w=$tmp/wine f
  local lrc wrc
  lrc=$(cat "$l/$name.rc")
  wrc=$(cat "$w/$name.rc")
  [ "$lrc" = "$want" ] || why+=" Linux exit $lrc (wanted $want: $(head -c 300 "$l/$name.err"))"
  [ "$wrc" = "$want" ] || why+=" Windows exit $wrc (wanted $want: $(head -c 300 "$w/$name.err"))"
  for f in "$name.out" "${files[@]}"; do
    if [ ! -f "$w/$f" ]; then
      why+=" Windows made no $f"
    elif [ "$times" -eq 1 ]; then
      cmp -s <(strip_times "$l/$f") <(strip_times "$w/$f") || why+=" $f differs"
    else
      cmp -s "$l/$f" "$w/$f" || why+=" $f differs"
    fi
  done
  if [ "$compare_err" -eq 1 ]; then
    cmp -s "$l/$name.err" "$w/$name.err" ||
      why+=" standard error differs: Linux \"$(head -c 200 "$l/$name.err")\", Windows \"$(head -c 200 "$w/$name.err")\""
  fi
  if [ -z "$why" ]; then pass "$name"; else fail "$name" "$why"; fi
}

# windows_only NAME WANTED_RC PATTERN -- args: kovra.exe alone; its
# standard error must hold PATTERN (grep -E).
windows_only() {
  local name=$1 want=$2 pattern=$3 why=""
  shift 4
  run wine "$name" "$@"
  local w=$tmp/wine rc
  rc=$(cat "$w/$name.rc")
  [ "$rc" = "$want" ] || why+=" exit $rc (wanted $want)"
  grep -qE "$pattern" "$w/$name.err" || why+=" standard error \"$(head -c 300 "$w/$name.err")\""
  if [ -z "$why" ]; then pass "$name"; else fail "$name" "$why"; fi
}

start=$EPOCHREALTIME
E=http://127.0.0.1:@PORT@/info.asmx
same version 0 -- --version
same query-free 0 --stderr -- --query 353325060000001 --endpoint "$E"
# The answer is kept in ./history.db (history-text reads it back).
if [ -f "$tmp/wine/history.db" ]; then pass history-db-here; else fail history-db-here "no history.db"; fi
same query-key-file 0 -- --query F17QH2XYG5MQ --key-file 密钥.txt --endpoint "$E"
# Paid lookups one at a time, so that both spend their credits in the same order.
same batch-csv-key 1 --stderr --file 结果/结果.csv -- \
  --batch 编号.txt --key-file 密钥.txt --output 结果/结果.csv --endpoint "$E"
same batch-json 1 --stderr --file 结果/结果.jsonl -- \
  --batch 编号.txt --format json --jobs 3 --output 结果/结果.jsonl --endpoint "$E"
STDIN=$tmp/linux/编号.txt same batch-stdin 1 --stderr -- --batch - --endpoint "$E"
same history-text 0 --times -- --history 353325060000001
same history-json 0 --times -- --history F17QH2XYG5MQ --format json
same history-none 1 --stderr -- --history 353258072468999
same refused-identifier 3 --stderr -- --query 123 --endpoint "$E"
same usage-error 2 --stderr -- --frobnicate
same format-needs-batch 2 --stderr -- --query 353325060000001 --format json
same service-failed 1 --stderr -- --query 353325060000001 --endpoint http://127.0.0.1:@PORT@/nowhere.asmx
# config.ini in the current folder: its endpoint is used, as on Linux.
for side in linux wine; do
  port=$linux_port
  [ "$side" = wine ] && port=$wine_port
  printf '[Info]\r\nendpoint=http://127.0.0.1:%s/info.asmx\r\n' "$port" >"$tmp/$side/config.ini"
done
same config-ini-endpoint 0 -- --query 013327001234568
rm -f "$tmp/linux/config.ini" "$tmp/wine/config.ini"
windows_only picture-scan 2 'reads no barcodes' -- --scan 标签.png
windows_only picture-batch 2 'is a picture, and this build of kovra reads no barcodes' -- \
  --batch 标签.png --endpoint "$E"
windows_only https-not-yet 1 'not in this build yet' -- \
  --query 353325060000001 --endpoint https://127.0.0.1:@PORT@/info.asmx
# With no arguments the window runs; without a display it cannot open,
# and the program says so and ends instead of waiting.
saved_display=${DISPLAY-}
unset DISPLAY
windows_only no-display 2 'a dialog could not be opened \(system error 1400\)' --
if [ -n "$saved_display" ]; then export DISPLAY=$saved_display; fi
say "cases: $(elapsed "$start")"
say "in all: $(elapsed "$begin")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
