# Shared by the README's commands: installs what the build needs and configures a tree.
set -euo pipefail

ZELVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ZELVO_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev zlib1g-dev libzip-dev libelf-dev libpng-dev libicu-dev clang libclang-rt-14-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libglfw3-dev libx11-dev libimgui-dev libcurl4-openssl-dev libssl-dev fonts-inter
  xvfb xauth libgl1-mesa-dri libglx-mesa0 openssl python3 gzip zip unzip locales xxd zbar-tools xdotool openbox acl
  libopencolorio-dev
)

# The peers the benchmarks time our operations against, in the Release tree that scripts/run.sh
# builds. The tests never need them, so scripts/test.sh leaves them out. OpenColorIO, the LUTs'
# peer, is among the packages above: the tests hold the LUT readers to it.
ZELVO_BENCH_PEER_PACKAGES=(libopencv-core-dev libopencv-imgproc-dev)

# zelvo_install_packages [package...]: installs what is missing of ZELVO_PACKAGES and the packages
# named.
zelvo_install_packages() {
  local missing=()
  for pkg in "${ZELVO_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Another apt-get (an unattended upgrade, a second build) may hold the package manager's lock:
    # wait for it instead of failing at once.
    local wait=(-o DPkg::Lock::Timeout="${ZELVO_APT_WAIT:-600}")
    $sudo apt-get "${wait[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere (CI) and every build
# folder reuse what was compiled before. A base folder given from outside is kept only when it holds
# this checkout: one left in the environment by another checkout's script would leave every path
# here absolute in the keys.
if [ -z "${CCACHE_BASEDIR:-}" ] || [[ "$ZELVO_ROOT/" != "${CCACHE_BASEDIR%/}/"* ]]; then
  CCACHE_BASEDIR=$ZELVO_ROOT
fi
export CCACHE_BASEDIR
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

# Parallel build and test jobs: ZELVO_JOBS when it is a whole number above 0, else one a core.
zelvo_jobs() {
  case "${ZELVO_JOBS:-}" in
    '' | *[!0-9]* | 0*) nproc 2>/dev/null || echo 2 ;;
    *) echo "$ZELVO_JOBS" ;;
  esac
}

# zelvo_fuzz_check <build dir>: builds the fuzz targets with clang (Release, only them) and runs
# each once over the seeds the seed writer makes and the inputs saved in fuzz/saved: no fuzzing, only
# proof that they build and pass their own corpus, so that they cannot rot unseen.
zelvo_fuzz_check() {
  local dir=$1
  CC=clang CXX=clang++ zelvo_configure "$dir" -DCMAKE_BUILD_TYPE=Release -DZELVO_FUZZ=ON -DZELVO_TESTS=OFF \
    -DZELVO_BENCH=OFF
  cmake --build "$dir" -j "$(zelvo_jobs)" --target fuzz_all
  rm -rf "$dir/corpus"
  "$dir/fuzz/fuzz_seeds" "$dir/corpus"
  local target name
  for target in "$dir"/fuzz/fuzz_*; do
    name=${target##*/fuzz_}
    [ "$name" != seeds ] && [ -x "$target" ] || continue
    [ -d "$dir/corpus/$name" ] || { echo "fuzz_$name has no seeds"; return 1; }
    local saved=()
    [ -d "$ZELVO_ROOT/fuzz/saved/$name" ] && saved=("$ZELVO_ROOT/fuzz/saved/$name")
    "$target" -runs=0 "$dir/corpus/$name" "${saved[@]}" 2>"$dir/fuzz_$name.log" || { cat "$dir/fuzz_$name.log"; return 1; }
  done
  echo "fuzz targets: each passed its seeds"
}

# zelvo_configure <build dir> <cmake args...>
zelvo_configure() {
  local dir=$1
  shift
  cmake -S "$ZELVO_ROOT" -B "$dir" -G Ninja "$@"
}

# zelvo_ctest NAME DIR [ctest args...]: runs the tests of one tree, lists after it the cases that
# skipped themselves with why, keeps its summary and its counts of cases for zelvo_ctest_close and
# returns ctest's status. Every test command runs its trees through it, so that each ends alike.
summaries=()
trees=0
all_passed=0
all_failed=0
all_skipped=0
counted=1
zelvo_ctest() {
  local name=$1 dir=$2
  shift 2
  echo "== the $name tree: $dir"
  trees=$((trees + 1))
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

# zelvo_ctest_close: each tree's summary of ctest entries, then the cases of all the trees run.
zelvo_ctest_close() {
  echo
  printf '%s\n' "${summaries[@]}"
  # All the trees together, in the plain form any reader of a test run takes, all three in cases.
  if [ "$counted" -eq 1 ]; then
    # The line stays alone and plain (readers of a run take nothing after it), so what it counts is
    # said on the line before.
    local which="The tree"
    [ "$trees" -eq 1 ] || which="All $trees trees"
    [ "$trees" -ne 2 ] || which="Both trees"
    echo "$which, counted in cases: each GoogleTest case, and each script entry as one."
    echo "tests: $all_passed passed, $all_failed failed, $all_skipped skipped"
  else
    echo "tests: the cases of a tree could not be counted (said above)"
  fi
}
