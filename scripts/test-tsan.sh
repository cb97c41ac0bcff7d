#!/usr/bin/env bash
# Builds a Debug tree with ThreadSanitizer and runs every test in it. Not part of CI: a sanitized
# run takes several times as long as scripts/test.sh. ThreadSanitizer cannot share a process with
# AddressSanitizer, so this is a tree of its own (build/tsan unless BUILD_DIR says otherwise).
# Arguments go to ctest, as with scripts/test.sh (e.g. -L editor).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
zelvo_install_packages

BUILD_DIR=${BUILD_DIR:-$ZELVO_ROOT/build/tsan}
zelvo_configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE_THREAD=ON -DZELVO_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(zelvo_jobs)"

# A program with any report fails its test: halt_on_error stops it at the first one, so the test's
# output ends with the report. The list of what the libraries we use do on their own threads is
# added by the tree itself (tests/tsan_options.cmake).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4}
# Run and closed as scripts/test.sh runs its trees: the cases that skipped, each with why, then the
# count of cases.
failed=0
zelvo_ctest ThreadSanitizer "$BUILD_DIR" "$@" || failed=1
zelvo_ctest_close
if [ "$failed" -ne 0 ]; then
  echo "tests failed in the ThreadSanitizer tree"
  exit 1
fi
