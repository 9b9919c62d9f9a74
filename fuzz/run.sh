#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzzers (clang, libFuzzer, ASan/UBSan) and runs one.
# Usage: fuzz/run.sh [--ci] SECONDS [answer|picture]   (default: answer)
# answer: one Query's answer through the proxy, seeded from fuzz/corpus and
# fuzz/regressions (past findings, which the client tests replay too).
# picture: the picture reader (Qt's image readers, zxing-cpp), seeded from
# fuzz/corpus-picture.
# The fuzzers are built in build-fuzz/ (BUILD_DIR overrides it) from the
# program's own libraries, with KOVRA_SANITIZE=fuzzer.
# By hand, findings (crash-*, leak-*, timeout-*, oom-*) land in
# $BUILD/artifacts-TARGET and the run goes on; the growing corpus is kept in
# fuzz/corpus-run or fuzz/corpus-picture-run (not committed).
# --ci (what .ci/run does): the first finding ends the run and fails it;
# the corpus grows in the build folder only.
set -euo pipefail
ci=false
if [ "${1:-}" = --ci ]; then
  ci=true
  shift
fi
seconds=${1:?usage: fuzz/run.sh [--ci] SECONDS [answer|picture]}
target=${2:-answer}
here=$(cd "$(dirname "$0")/.." && pwd)
case "$target" in
  answer)
    seeds=("$here/fuzz/corpus" "$here/fuzz/regressions")
    # Answers are capped at 256 KiB, so longer inputs would only test the cap.
    options=(-max_len=16384 -timeout=10 -dict="$here/fuzz/answer.dict")
    ;;
  picture)
    seeds=("$here/fuzz/corpus-picture")
    # A picture's size is bounded before decoding; time and memory per input
    # must stay small however the bytes lie.
    options=(-max_len=65536 -timeout=30)
    export QT_QPA_PLATFORM=offscreen
    ;;
  *)
    echo "usage: $0 [--ci] SECONDS [answer|picture]" >&2
    exit 2
    ;;
esac

"$here/scripts/deps.sh" --fuzz
BUILD=${BUILD_DIR:-$here/build-fuzz}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKOVRA_SANITIZE=fuzzer \
    -DKOVRA_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j2 --target "${target}_fuzzer"

# A failed allocation returns null, as with glibc, rather than aborting.
export ASAN_OPTIONS="suppressions=$here/fuzz/asan.supp:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1"
artifacts="$BUILD/artifacts-$target"
mkdir -p "$artifacts"
if $ci; then
  corpus="$BUILD/corpus-$target"
  rm -rf "$corpus"
  mkdir "$corpus"
  # One process: the first crash, leak, time-out or memory overrun ends
  # the run with a failure and leaves its input in $artifacts.
  cd "$BUILD"
  exec "./fuzz/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 \
      "${options[@]}" -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}"
fi
corpus="$here/fuzz/corpus-run"
[ "$target" = picture ] && corpus="$here/fuzz/corpus-picture-run"
mkdir -p "$corpus"
cd "$BUILD"
# One job at a time: the machine is shared.
exec "./fuzz/${target}_fuzzer" -max_total_time="$seconds" -fork=1 \
    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -rss_limit_mb=2048 \
    "${options[@]}" -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}"
