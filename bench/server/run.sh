#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the query service benchmark: requests per second and the
# 99th-percentile latency of kovra-server with 16 concurrent loopback clients,
# beside a trivial responder with a fixed answer under the same load; paid
# lookups per second and their p99 side by side on SQLite, on PostgreSQL with
# one server and with two servers sharing the database (a throwaway cluster
# the bench starts as nobody and removes; fsync on), with the CPU time of the
# servers and of postgres per lookup and the WAL flushes behind them; paid
# lookups of servers of the previous version (--baseline EXE) and of this
# one, alternately, on both stores, PostgreSQL/SQLite per round with median
# and spread; a 200,000-row TAC import's time on both while lookups run; a normal
# lookup's median and worst time while 16, 1,000 and 5,000 clients hold
# half-sent heads or 32 trickle their bodies; the server's peak memory with
# 5,000 idle connections; its CPU time per request, normal and costliest.
# An argument names another kovra-server executable to measure instead;
# --no-postgres leaves PostgreSQL out (skipped anyway without PostgreSQL 15's
# programs in /usr/lib/postgresql/15/bin); --throughput-only stops after the
# throughput figures; --baseline EXE names the previous version's server.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_BENCH=ON \
  >/dev/null
cmake --build "$BUILD" --target server_bench
exec "$BUILD/bench/server/server_bench" "$@"
