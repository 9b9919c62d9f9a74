#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the query benchmark: one lookup from the click on "查询" to
# the answer drawn in the result box, beside the proxy's bare lookup, both
# against a kovra-server on a free loopback port; the click to the dialog's
# first repaint (also against a server that never answers); a batch of 200
# identifiers beside 200 bare proxy lookups, and repaints during the batch. Arguments go to Google
# Benchmark; without any, each side runs 5 times for at least 2 s,
# interleaved, and the medians are compared.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/deps.sh"
BUILD=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target query_bench kovra-server
if [ $# -eq 0 ]; then
    set -- --benchmark_min_time=2 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_enable_random_interleaving=true
fi
exec "$BUILD/bench/query/query_bench" "$@"
