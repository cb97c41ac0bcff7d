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
