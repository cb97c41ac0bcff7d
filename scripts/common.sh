# Shared by the README's commands: installs what the build needs and configures a tree.
set -euo pipefail

ZELVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ZELVO_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev zlib1g-dev libzip-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libglfw3-dev libimgui-dev libcurl4-openssl-dev libssl-dev fonts-inter
  xvfb xauth libgl1-mesa-dri libglx-mesa0 openssl python3 gzip zip unzip locales xxd zbar-tools xdotool
)

zelvo_install_packages() {
  local missing=()
  for pkg in "${ZELVO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere (CI) and every build
# folder reuse what was compiled before.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ZELVO_ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

zelvo_jobs() {
  nproc 2>/dev/null || echo 2
}

# zelvo_configure <build dir> <cmake args...>
zelvo_configure() {
  local dir=$1
  shift
  cmake -S "$ZELVO_ROOT" -B "$dir" -G Ninja "$@"
}
