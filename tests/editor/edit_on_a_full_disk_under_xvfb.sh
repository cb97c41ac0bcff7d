#!/bin/sh
# edit_on_a_full_disk_under_xvfb.sh ZELVO_HOST [EDITOR_DEMO]: with HOME on a disk that is full, the
# stand-in host's editor (and the editor demo's) opens, draws and closes as the main job runs
# there, and says that the graphics driver's shader cache is off for the session: the driver
# would map its index on that disk and end the process (SIGBUS) at the first draw. The disk is a small one of the test's own, mounted where
# only this test sees it, at a folder whose name holds a terminal's title sequence: the line names
# the cache's folder on it escaped, and nothing either prints carries the raw sequence.
. "$(dirname "$0")/host_window.sh"
case "$1" in
  --inner)
    shift
    unset MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR MESA_SHADER_CACHE_DISABLE MESA_GLSL_CACHE_DISABLE XDG_CACHE_HOME
    out=$(mktemp) || exit 1
    # Each program that opens the window says it: the host, whose own look at the display finds the
    # disk full, and the editor's window in a program with no look of its own before it.
    for run in "host" "demo"; do
      if [ $run = host ]; then
        HOME=$FULL_HOME "$1" --edit --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1
      else
        [ -n "$2" ] || continue
        HOME=$FULL_HOME "$2" --frames 5 --size 800x500 >"$out" 2>&1
      fi
      status=$?
      if [ $status -ne 0 ]; then
        echo "$run with HOME on a full disk ended with status $status:"
        cat "$out"
        rm -f "$out"
        exit 1
      fi
      said=$(grep "^Zelvo window: the graphics driver's shader cache is off for this session: " "$out")
      if [ "$(printf '%s\n' "$said" | grep -c .)" -ne 1 ]; then
        echo "$run does not say once that the driver's shader cache is off:"
        cat "$out"
        rm -f "$out"
        exit 1
      fi
      # The folder is in the home, written as the escaping writes the two control bytes.
      case "$said" in
        *" are free on the disk of $SHOWN_HOME/"*", and it needs 32 MB") ;;
        *)
          echo "$run does not name the cache's folder in the home, escaped:"
          printf '%s\n' "$said" | od -c | head -20
          rm -f "$out"
          exit 1
          ;;
      esac
      if grep -q "$(printf '\033')" "$out"; then
        echo "$run printed the folder's raw escape sequence:"
        od -c "$out" | grep '033' | head
        rm -f "$out"
        exit 1
      fi
    done
    rm -f "$out"
    echo "the editor opened, drew and closed on a full disk without the driver's shader cache, and said so"
    exit 0
    ;;
  --mounted)
    shift
    parent=$(mktemp -d) || exit 1
    full="$parent/$(printf 'home\033]0;owned\007')"
    mkdir "$full" || exit 1
    if ! mount -t tmpfs -o size=256k tmpfs "$full"; then
      rmdir "$full" "$parent"
      echo "skipped: no disk of its own could be mounted"
      exit 77
    fi
    chmod 700 "$full"
    dd if=/dev/zero of="$full/fill" bs=4096 count=1000 2>/dev/null
    FULL_HOME=$full SHOWN_HOME="$parent/home\\x1b]0;owned\\x07" \
      xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" sh "$0" --inner "$@"
    status=$?
    umount "$full" && rmdir "$full" "$parent"
    exit $status
    ;;
esac
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1 || ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: a full disk of the test's own needs root, unshare and xvfb-run"
  exit 77
fi
exec unshare --mount --propagation private sh "$0" --mounted "$@"
