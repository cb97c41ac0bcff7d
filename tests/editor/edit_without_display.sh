#!/bin/sh
# edit_without_display.sh ZELVO_HOST: without a display, zelvo-host --edit says so in one line and
# exits with a failure, opening nothing and crashing nowhere.
HOME=$(mktemp -d) || exit 1
export HOME
trap 'rm -rf "$HOME"' EXIT
printed=$(env -u DISPLAY -u WAYLAND_DISPLAY "$1" --edit --size 320x180 --frames 4 2>&1)
status=$?
[ $status -ne 0 ] || { echo "exit status 0 without a display"; exit 1; }
[ $status -lt 128 ] || { echo "killed by signal $((status - 128))"; exit 1; }
[ "$(printf '%s\n' "$printed" | wc -l)" -eq 1 ] || { echo "more than one line:"; echo "$printed"; exit 1; }
case "$printed" in
  "zelvo-host: the editor needs a display, and none could be opened ("*) ;;
  *) echo "unexpected: $printed"; exit 1 ;;
esac
