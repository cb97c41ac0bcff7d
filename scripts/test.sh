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

# zelvo_ctest NAME DIR [ctest args...]: runs the tests of one tree, keeps its summary for the last
# line and returns ctest's status.
summaries=()
all_passed=0
all_failed=0
all_skipped=0
counted=1
zelvo_ctest() {
  local name=$1 dir=$2
  shift 2
  echo "== the $name tree: $dir"
  local log junit status=0
  log=$(mktemp)
  junit=$(mktemp)
  (cd "$dir" && ctest --output-on-failure --output-junit "$junit" -j "$(zelvo_jobs)" "$@") 2>&1 | tee "$log" ||
    status=$?
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  # ctest counts entries, and one entry runs a whole suite of cases: the closing line counts cases,
  # each GoogleTest case and each script entry as one (tests/case_counts.py).
  local counts listing
  listing=$(mktemp)
  (cd "$dir" && ctest --show-only=json-v1) >"$listing" 2>/dev/null || true
  counts=$(python3 "$ZELVO_ROOT/tests/case_counts.py" "$dir/case-results.txt" "$junit" "$listing" 2>&1) ||
    counts="unknown"
  rm -f "$log" "$junit" "$listing"
  # ctest shows nothing of an entry that passed: the cases that skipped themselves inside one are
  # read out here, each with why, so that a run never passes something unchecked without a word.
  [ ! -f "$dir/skipped-cases.txt" ] || python3 "$ZELVO_ROOT/tests/skipped_cases.py" "$dir/skipped-cases.txt" || true
  if [ -z "$summary" ]; then
    summaries+=("$name: no summary (ctest ended with status $status)")
    counted=0
    [ "$status" -ne 0 ] || status=1
    return "$status"
  fi
  summaries+=("$name: $summary")
  local passed="" failed="" skipped=""
  read -r passed failed skipped <<<"$counts" || true
  if ! [[ "$passed" =~ ^[0-9]+$ && "$failed" =~ ^[0-9]+$ && "$skipped" =~ ^[0-9]+$ ]]; then
    summaries+=("$name: its cases could not be counted: $counts")
    counted=0
    return "$status"
  fi
  all_passed=$((all_passed + passed))
  all_failed=$((all_failed + failed))
  all_skipped=$((all_skipped + skipped))
  return "$status"
}

failed=0
zelvo_ctest Release "$RELEASE_DIR" "$@" || failed=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
zelvo_ctest "ASan + UBSan" "$BUILD_DIR" "$@" || failed=1

echo
printf '%s\n' "${summaries[@]}"
# Both trees together, in the plain form any reader of a test run takes, all three in cases.
if [ "$counted" -eq 1 ]; then
  # The line stays alone and plain (readers of a run take nothing after it), so what it counts is
  # said on the line before.
  echo "Both trees, counted in cases: each GoogleTest case, and each script entry as one."
  echo "tests: $all_passed passed, $all_failed failed, $all_skipped skipped"
else
  echo "tests: the cases of a tree could not be counted (said above)"
fi
if [ "$failed" -ne 0 ]; then
  echo "tests failed in at least one tree"
  exit 1
fi
