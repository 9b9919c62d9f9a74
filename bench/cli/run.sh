#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A batch of 1,000 identifiers from the command line against kovra-server on
# a free loopback port: kovra --batch with --jobs 1 and --jobs 4 (process
# start, reading, lookups, CSV out) beside the bare proxy loop (the same
# lookups one after another in one process). Each is run RUNS times (default
# 3); the median total time and lookups per second are printed side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/deps.sh" --tests
BUILD=${BUILD_DIR:-$here/build-bench}
RUNS=${RUNS:-3}
cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target kovra kovra-server cli_proxy_loop

work=$(mktemp -d /tmp/kovra-cli-bench-XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$BUILD/server/kovra-server" --listen 127.0.0.1 --port 0 --db "$work/kovra-server.db" \
    </dev/null >"$work/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "kovra-server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
endpoint="http://127.0.0.1:$port/info.asmx"

# 1,000 IMEIs of one type allocation code, each its own device.
for i in $(seq 100000 100999); do echo "353325060$i"; done >"$work/ids.txt"
cd "$work"   # no config.ini here: free lookups, nothing spent

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_kovra() {
    local jobs=$1 start end
    start=$(date +%s.%N)
    "$BUILD/app/kovra" --endpoint "$endpoint" --batch ids.txt --jobs "$jobs" --output out.csv
    end=$(date +%s.%N)
    [ "$(grep -c ',answered,' out.csv)" -eq 1000 ] || { echo "not all answered" >&2; exit 1; }
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

declare -A seconds
order=(loop jobs1 jobs4)
for run in $(seq "$RUNS"); do
    # Each round starts with another of the three, so that none always runs
    # right after the server's busiest moment.
    for k in 0 1 2; do
        name=${order[$(((run + k) % 3))]}
        case $name in
            loop) seconds[loop]+="$("$BUILD/bench/cli/cli_proxy_loop" "$endpoint" ids.txt | awk '{print $3}') " ;;
            jobs1) seconds[jobs1]+="$(time_kovra 1) " ;;
            jobs4) seconds[jobs4]+="$(time_kovra 4) " ;;
        esac
    done
done

printf '\n1,000 identifiers against kovra-server on loopback, median of %s runs\n' "$RUNS"
printf '%-28s %10s %14s %10s\n' "" "total s" "lookups/s" "vs loop"
loop=$(echo "${seconds[loop]}" | tr ' ' '\n' | grep . | median)
for name in loop jobs1 jobs4; do
    s=$(echo "${seconds[$name]}" | tr ' ' '\n' | grep . | median)
    case $name in
        loop) label="bare proxy loop (baseline)" ;;
        jobs1) label="kovra --batch --jobs 1" ;;
        jobs4) label="kovra --batch --jobs 4" ;;
    esac
    awk -v label="$label" -v s="$s" -v loop="$loop" \
        'BEGIN { printf "%-28s %10.3f %14.0f %9.2fx\n", label, s, 1000 / s, s / loop }'
done
