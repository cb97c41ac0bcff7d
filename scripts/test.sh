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
  # ctest counts a skipped entry among the passed and lists it under "did not run".
  local skipped_entries skipped
  skipped_entries=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$log" || true)
  # One entry runs a whole suite, and the entry that lists the cases skips whenever one did: the
  # closing line counts the cases that did not run (tests/skipped_cases.py).
  skipped=$(python3 "$ZELVO_ROOT/tests/skipped_cases.py" --count "$dir/skipped-cases.txt" "$junit" || echo "$skipped_entries")
  rm -f "$log" "$junit"
  # ctest shows nothing of an entry that passed: the cases that skipped themselves inside one are
  # read out here, each with why, so that a run never passes something unchecked without a word.
  [ ! -f "$dir/skipped-cases.txt" ] || python3 "$ZELVO_ROOT/tests/skipped_cases.py" "$dir/skipped-cases.txt" || true
  if [ -z "$summary" ]; then
    summaries+=("$name: no summary (ctest ended with status $status)")
    [ "$status" -ne 0 ] || status=1
    return "$status"
  fi
  summaries+=("$name: $summary")
  local failures total
  read -r failures total < <(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$summary")
  all_failed=$((all_failed + failures))
  all_passed=$((all_passed + total - failures - skipped_entries))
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
# Both trees together, in the plain form any reader of a test run takes.
echo "tests: $all_passed passed, $all_failed failed, $all_skipped skipped"
if [ "$failed" -ne 0 ]; then
  echo "tests failed in at least one tree"
  exit 1
fi
