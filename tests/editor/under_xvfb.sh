#!/bin/sh
# under_xvfb.sh SCREENSHOT PROGRAM ARGS...: runs the program under a virtual X server; when
# SCREENSHOT is not empty, then checks it with $ZELVO_CHECK_SCREENSHOT (script, width, height).
# The server never resets: it would refuse connections for a moment each time the last window of
# one test case closes and the next case opens its own.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: xvfb-run is absent, so no window can be drawn"
  exit 77
fi
shot=$1
shift
[ -n "$shot" ] && rm -f "$shot"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@" || exit 1
if [ -n "$shot" ]; then
  set -- $ZELVO_CHECK_SCREENSHOT
  python3 "$1" "$shot" "$2" "$3" || exit 1
fi
