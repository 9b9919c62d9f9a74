#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the query benchmark: one lookup from the click on "查询" to
# the answer drawn in the result box, beside the proxy's bare lookup, both
# against a kovra-server on a free loopback port; the click to the dialog's
# first repaint (also against a server that never answers); a batch of 200
# identifiers beside 200 bare proxy lookups, and repaints during the batch
# beside repaints of the idle dialog. Arguments go to Google Benchmark;
# without any, each side runs 5 times for at least 2 s, interleaved, and the
# medians are compared.
#
# KOVRA_BENCH_PLATFORM=offscreen (the default) runs the dialog on Qt's
# offscreen platform; =xvfb on a real X server, an Xvfb of its own on a
# free display, ended when the benchmark ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/deps.sh"
BUILD=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target query_bench kovra-server
if [ $# -eq 0 ]; then
    set -- --benchmark_min_time=2 --benchmark_repetitions=5 \
        --benchmark_enable_random_interleaving=true
fi
case ${KOVRA_BENCH_PLATFORM:-offscreen} in
    offscreen)
        exec env QT_QPA_PLATFORM=offscreen "$BUILD/bench/query/query_bench" "$@"
        ;;
    xvfb)
        display=""
        for n in $(seq 90 140); do
            if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
                display=":$n"
                break
            fi
        done
        [ -n "$display" ] || { echo "no free X display for Xvfb" >&2; exit 1; }
        Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true' EXIT
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
        echo "Xvfb on $display"
        status=0
        DISPLAY=$display QT_QPA_PLATFORM=xcb "$BUILD/bench/query/query_bench" "$@" || status=$?
        exit $status
        ;;
    *)
        echo "KOVRA_BENCH_PLATFORM: offscreen or xvfb" >&2
        exit 2
        ;;
esac
