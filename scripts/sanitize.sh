#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the tests with sanitizers, in a build folder of their own, and runs
# them; any finding fails the run.
# Usage: scripts/sanitize.sh [address|thread]   (default: address)
#   address  AddressSanitizer + UndefinedBehaviorSanitizer, every test
#            (build-asan/)
#   thread   ThreadSanitizer, the dialog and query tests: tests/app,
#            tests/lookup, tests/query, tests/platform (build-tsan/)
# BUILD_DIR overrides the folder. Prints what the build and the run took.
set -euo pipefail
kind=${1:-address}
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" --tests

case "$kind" in
  address)
    BUILD=${BUILD_DIR:-$here/build-asan}
    # The gSOAP runtime copies an id onto itself inside soap_id_enter: the
    # fuzzer's suppression covers it here too.
    # A copy anyone may read: some tests run the server as an unprivileged
    # user, who may not be able to enter the source tree.
    supp=$(mktemp "${TMPDIR:-/tmp}/kovra-asan-supp-XXXXXX")
    trap 'rm -f "$supp"' EXIT
    cp "$here/fuzz/asan.supp" "$supp"
    chmod 0644 "$supp"
    export ASAN_OPTIONS="suppressions=$supp:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    targets=(all)
    select=()
    ;;
  thread)
    BUILD=${BUILD_DIR:-$here/build-tsan}
    # Qt is not instrumented: its own threads (the image scaler's pool) hand
    # memory over through locks ThreadSanitizer cannot see. Races are looked
    # for in our code, the interceptors called from Qt ignored.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
    targets=(tests/app/all tests/lookup/all tests/query/all tests/platform/all)
    select=(-L '^(app|lookup|query|platform)$')
    ;;
  *)
    echo "usage: $0 [address|thread]" >&2
    exit 2
    ;;
esac

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$BUILD" -G Ninja -DKOVRA_SANITIZE="$kind" "${launcher[@]}" >/dev/null

# The test programs run at build time too (test discovery, the icon tool),
# under the options above.
start=$SECONDS
cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"
built=$SECONDS
cd "$BUILD"
status=0
ctest --output-on-failure -j "$(nproc)" "${select[@]}" || status=$?
echo "sanitize.sh $kind: build $((built - start)) s, tests $((SECONDS - built)) s"
exit $status
