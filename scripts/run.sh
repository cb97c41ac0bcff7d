#!/usr/bin/env bash
# Builds the Release tree and runs the main job.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
zelvo_install_packages

BUILD_DIR=${BUILD_DIR:-$ZELVO_ROOT/build/release}
zelvo_configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(zelvo_jobs)"

if [ -x "$BUILD_DIR/tools/zelvo-host" ]; then
  mkdir -p "$ZELVO_ROOT/out"
  "$BUILD_DIR/tools/zelvo-host" --out "$ZELVO_ROOT/out" "$@"
else
  echo "Built everything in $BUILD_DIR; the stand-in host zelvo-host is not part of this build yet."
fi
