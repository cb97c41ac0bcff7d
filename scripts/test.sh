#!/usr/bin/env bash
# Builds every test twice and runs them in both trees: the Release tree users run (build/release,
# the one scripts/run.sh builds) and a Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/test). Fails when either run fails. Arguments go to both ctest runs (e.g. -L editor).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
zelvo_install_packages

BUILD_DIR=${BUILD_DIR:-$ZELVO_ROOT/build/test}
RELEASE_DIR=${RELEASE_DIR:-$ZELVO_ROOT/build/release}
zelvo_configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_BENCH=OFF
# The same options as scripts/run.sh's but for the tests, so that both scripts share one tree and
# the engine is compiled for it once.
zelvo_configure "$RELEASE_DIR" -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=ON -DZELVO_BENCH=OFF
cmake --build "$RELEASE_DIR" -j "$(zelvo_jobs)"
cmake --build "$BUILD_DIR" -j "$(zelvo_jobs)"

# The tests run every fuzz target over its seeds and its saved inputs in both trees.
# ZELVO_FUZZ_CHECK=1 also builds the libFuzzer targets with clang and runs them over the same, before
# the tests so that the test runners' summaries close the output.
if [ "${ZELVO_FUZZ_CHECK:-0}" = 1 ]; then
  zelvo_fuzz_check "${FUZZ_DIR:-$ZELVO_ROOT/build/fuzz}"
fi

failed=0
zelvo_ctest Release "$RELEASE_DIR" "$@" || failed=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
zelvo_ctest "ASan + UBSan" "$BUILD_DIR" "$@" || failed=1

zelvo_ctest_close
if [ "$failed" -ne 0 ]; then
  echo "tests failed in at least one tree"
  exit 1
fi
