#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the proxy benchmark: one whole lookup through infoSoapProxy
# against a raw-socket client exchanging the same bytes with the same
# loopback server. Arguments go to Google Benchmark; without any, each side
# runs 3 times for at least 3 s and the medians are compared.
# Where the time goes: valgrind --tool=callgrind <build>/bench/proxy/proxy_bench
#   --benchmark_filter=Proxy --benchmark_min_time=0.2, then callgrind_annotate.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/deps.sh"
BUILD=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target proxy_bench
if [ $# -eq 0 ]; then
    set -- --benchmark_min_time=3 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
exec "$BUILD/bench/proxy/proxy_bench" "$@"
