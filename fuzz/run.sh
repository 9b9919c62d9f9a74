#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzzers (clang, libFuzzer, ASan/UBSan) and runs one.
# Usage: fuzz/run.sh SECONDS [answer|picture]   (default: answer)
# picture: the picture reader (Qt's image readers, zxing-cpp), seeded from
# fuzz/corpus-picture.
# Findings (crash-*, leak-*, timeout-*, oom-*) land in $BUILD/fuzz/artifacts
# and the run goes on; the growing corpus in fuzz/corpus-run (not committed),
# seeded from fuzz/corpus and fuzz/regressions (past findings, which the
# client tests replay too).
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [answer|picture]}
target=${2:-answer}
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" clang libclang-rt-14-dev
BUILD=${BUILD_DIR:-$here/build}/fuzz
cmake -S "$here/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j2
if [ "$target" = picture ]; then
  mkdir -p "$here/fuzz/corpus-picture-run" "$BUILD/artifacts-picture"
  cd "$BUILD"
  export ASAN_OPTIONS="suppressions=$here/fuzz/asan.supp:detect_leaks=1:allocator_may_return_null=1"
  export UBSAN_OPTIONS="print_stacktrace=1"
  export QT_QPA_PLATFORM=offscreen
  # A picture's size is bounded before decoding; time and memory per input
  # must stay small however the bytes lie.
  exec ./picture_fuzzer -max_total_time="$seconds" -fork=1 \
      -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD/artifacts-picture/" \
      "$here/fuzz/corpus-picture-run" "$here/fuzz/corpus-picture"
fi
mkdir -p "$here/fuzz/corpus-run" "$BUILD/artifacts"
cd "$BUILD"
# A failed allocation returns null, as with glibc, rather than aborting.
export ASAN_OPTIONS="suppressions=$here/fuzz/asan.supp:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1"
# One job at a time: the machine is shared. Answers are capped at 256 KiB,
# so longer inputs would only test the cap.
exec ./answer_fuzzer -max_total_time="$seconds" -fork=1 \
    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -dict="$here/fuzz/answer.dict" -artifact_prefix="$BUILD/artifacts/" \
    "$here/fuzz/corpus-run" "$here/fuzz/corpus" "$here/fuzz/regressions"
