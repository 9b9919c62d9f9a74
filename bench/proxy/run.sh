#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the proxy benchmark: one whole lookup through infoSoapProxy
# against a raw-socket client exchanging the same bytes with the same
# loopback server. Arguments go to Google Benchmark; without any, each side
# runs 9 times for at least 0.5 s, the repetitions of all sides interleaved
# at random, and the time ratio of each pair of repetitions is printed as
# median, lowest and highest. The TLS side pays the full handshake once and
# resumes the session after that, as a batch does. A raw client that also
# makes the two system calls by which the proxy bounds a call is run beside
# them, and the proxy is compared with it too. Last, the time from abort()
# to the end of a call that waits for its answer.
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
    set -- --benchmark_min_time=0.5 --benchmark_repetitions=9 \
        --benchmark_enable_random_interleaving=true
fi
exec "$BUILD/bench/proxy/proxy_bench" "$@"
