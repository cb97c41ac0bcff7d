#!/usr/bin/env bash
# Builds the Release tree and runs the main job.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The Release tree builds the benchmarks too: their peers come with the rest, so that every
# benchmark prints its peer's figures beside ours.
zelvo_install_packages "${ZELVO_BENCH_PEER_PACKAGES[@]}"

BUILD_DIR=${BUILD_DIR:-$ZELVO_ROOT/build/release}
zelvo_configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(zelvo_jobs)"

# The stand-in host loads the plug-in bundle's shell (Zelvo/Contents/Linux-x86-64/Zelvo.so), which
# chooses and loads the engine and logs its choice to engines/shell.log in the support directory.
HOST="$BUILD_DIR/tools/zelvo-host/zelvo-host"
if [ -f "$HOST" ] && [ -x "$HOST" ]; then
  "$HOST" "$@"
else
  echo "Built everything in $BUILD_DIR; the stand-in host zelvo-host is not part of this build yet."
fi
