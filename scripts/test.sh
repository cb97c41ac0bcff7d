#!/usr/bin/env bash
# Builds the Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
zelvo_install_packages

BUILD_DIR=${BUILD_DIR:-$ZELVO_ROOT/build/test}
zelvo_configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(zelvo_jobs)"

# The tests run every fuzz target over its seeds in this tree. ZELVO_FUZZ_CHECK=1 also builds the
# libFuzzer targets with clang and runs them over their seeds, before the tests so that the test
# runner's summary closes the output.
if [ "${ZELVO_FUZZ_CHECK:-0}" = 1 ]; then
  zelvo_fuzz_check "${FUZZ_DIR:-$ZELVO_ROOT/build/fuzz}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(zelvo_jobs)" "$@")
