#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A batch of 1,000 identifiers from the command line against kovra-server on
# a free loopback port: kovra --batch with --jobs 1 and --jobs 4 (process
# start, reading, lookups, CSV out) beside the bare proxy loop (the same
# lookups one after another in one process). Each is run RUNS times (default
# 3); the median total time and lookups per second are printed side by side.
#
# Then a batch of 200 (kovra --batch, --jobs 1) through nginx as README's
# example puts it in front of kovra-server: over HTTPS (a certificate from an
# authority made here, given with --cafile) against the same batch over
# plain HTTP through the same nginx, and against kovra-server directly. The
# three run in turn, each round begun by another, NGINX_RUNS rounds (default
# 7); each ratio is taken within a round and printed as median, lowest and
# highest. SKIP_LOOP=1 leaves out the first part.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/deps.sh" --tests
BUILD=${BUILD_DIR:-$here/build-bench}
RUNS=${RUNS:-3}
cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target kovra kovra-server cli_proxy_loop

work=$(mktemp -d /tmp/kovra-cli-bench-XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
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

if [ "${SKIP_LOOP:-}" != 1 ]; then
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
fi

# --- A batch of 200 through nginx: HTTPS, plain HTTP, and kovra-server directly.
NGINX_RUNS=${NGINX_RUNS:-7}
head -200 ids.txt >ids200.txt
mkdir -p nginx/tmp
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Kovra bench authority" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
    -keyout nginx/server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out nginx/server.pem 2>/dev/null

# nginx takes no port 0: free ports are picked at random and tried.
start_nginx() {
    local tls_port=$1 plain_port=$2
    local location="location = /info.asmx {
            proxy_pass http://127.0.0.1:$port;
            proxy_http_version 1.1;
            client_max_body_size 8k;
        }"
    cat >nginx/nginx.conf <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    server {
        listen 127.0.0.1:$tls_port ssl;
        server_name localhost;
        ssl_certificate     $work/nginx/server.pem;
        ssl_certificate_key $work/nginx/server.key;
        ssl_protocols       TLSv1.2 TLSv1.3;
        $location
    }
    server {
        listen 127.0.0.1:$plain_port;
        $location
    }
}
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
        if ! kill -0 "$nginx_pid" 2>/dev/null; then
            wait "$nginx_pid" 2>/dev/null || true
            nginx_pid=""
            return 1
        fi
        (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null &&
            (exec 3<>"/dev/tcp/127.0.0.1/$plain_port") 2>/dev/null && return 0
        sleep 0.05
    done
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
    return 1
}
for _ in $(seq 10); do
    tls_port=$((20000 + RANDOM % 40000))
    plain_port=$((20000 + RANDOM % 40000))
    [ "$tls_port" != "$plain_port" ] && start_nginx "$tls_port" "$plain_port" && break
done
[ -n "$nginx_pid" ] || { echo "nginx did not start:" >&2; cat nginx/error.log >&2; exit 1; }

# The three name their server as the certificate does, so that each pays the
# same name lookups (an address would spare the plain ones theirs).
# Prints the wall time and kovra's own processor time (user and system) of one batch.
time_batch() {
    local target=$1 times
    shift
    times=$( { TIMEFORMAT='%R %U %S'; time "$BUILD/app/kovra" --endpoint "$target" "$@" \
        --batch ids200.txt --jobs 1 --output out200.csv; } 2>&1 >/dev/null | tail -1)
    [ "$(grep -c ',answered,' out200.csv)" -eq 200 ] || { echo "not all answered ($target)" >&2; exit 1; }
    echo "$times" | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}
declare -A batch cpu
kinds=(https plain direct)
for run in $(seq "$NGINX_RUNS"); do
    for k in 0 1 2; do
        name=${kinds[$(((run + k) % 3))]}
        case $name in
            https) took=$(time_batch "https://localhost:$tls_port/info.asmx" --cafile ca.pem) ;;
            plain) took=$(time_batch "http://localhost:$plain_port/info.asmx") ;;
            direct) took=$(time_batch "http://localhost:$port/info.asmx") ;;
        esac
        batch[$name]+="${took% *} "
        cpu[$name]+="${took#* } "
    done
done

# Each ratio within a round: median, lowest and highest over the rounds.
ratios() {
    local -n of=${3:-batch}
    paste <(echo "${of[$1]}" | tr ' ' '\n' | grep .) <(echo "${of[$2]}" | tr ' ' '\n' | grep .) |
        awk '{print $1 / $2}' | sort -n |
        awk '{a[NR]=$1} END {m = NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2;
             printf "%.2fx (%.2f to %.2f)", m, a[1], a[NR]}'
}
printf '\n200 identifiers with kovra --batch --jobs 1, %s rounds\n' "$NGINX_RUNS"
printf '%-40s %10s %14s\n' "" "median s" "kovra's CPU s"
for name in https plain direct; do
    case $name in
        https) label="HTTPS through nginx" ;;
        plain) label="plain HTTP through nginx" ;;
        direct) label="kovra-server directly" ;;
    esac
    s=$(echo "${batch[$name]}" | tr ' ' '\n' | grep . | median)
    c=$(echo "${cpu[$name]}" | tr ' ' '\n' | grep . | median)
    printf '%-40s %10.3f %14.3f\n' "$label" "$s" "$c"
done
printf 'HTTPS / plain HTTP, both through nginx:  %s  (target <= 2)\n' "$(ratios https plain)"
printf 'HTTPS through nginx / kovra-server:      %s\n' "$(ratios https direct)"
printf 'plain HTTP through nginx / kovra-server: %s\n' "$(ratios plain direct)"
printf "kovra's CPU, HTTPS / plain HTTP:         %s\n" "$(ratios https plain cpu)"
