#!/bin/sh
# edit_on_a_full_disk_under_xvfb.sh ZELVO_HOST: with HOME on a disk that is full, the stand-in host's
# editor opens, draws and closes as the main job runs there, and says that the graphics driver's
# shader cache is off for the session: the driver would map its index on that disk and end the
# process (SIGBUS) at the first draw. The disk is a small one of the test's own, mounted where
# only this test sees it.
. "$(dirname "$0")/host_window.sh"
case "$1" in
  --inner)
    shift
    host=$1
    unset MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR MESA_SHADER_CACHE_DISABLE MESA_GLSL_CACHE_DISABLE XDG_CACHE_HOME
    out=$(mktemp) || exit 1
    HOME=$FULL_HOME "$host" --edit --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1
    status=$?
    if [ $status -ne 0 ]; then
      echo "zelvo-host --edit with HOME on a full disk ended with status $status:"
      cat "$out"
      rm -f "$out"
      exit 1
    fi
    if ! grep -q "^Zelvo window: the graphics driver's shader cache is off for this session: " "$out"; then
      echo "the host does not say that the driver's shader cache is off:"
      cat "$out"
      rm -f "$out"
      exit 1
    fi
    rm -f "$out"
    echo "the editor opened, drew and closed on a full disk without the driver's shader cache, and said so"
    exit 0
    ;;
  --mounted)
    shift
    full=$(mktemp -d) || exit 1
    if ! mount -t tmpfs -o size=256k tmpfs "$full"; then
      rmdir "$full"
      echo "skipped: no disk of its own could be mounted"
      exit 77
    fi
    chmod 700 "$full"
    dd if=/dev/zero of="$full/fill" bs=4096 count=1000 2>/dev/null
    FULL_HOME=$full xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" sh "$0" --inner "$@"
    status=$?
    umount "$full" && rmdir "$full"
    exit $status
    ;;
esac
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1 || ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: a full disk of the test's own needs root, unshare and xvfb-run"
  exit 77
fi
exec unshare --mount --propagation private sh "$0" --mounted "$@"
