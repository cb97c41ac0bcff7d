#!/bin/sh
# edit_window_never_opens_under_xvfb.sh ZELVO_HOST: zelvo-host --edit fails when its window never
# opened, though the display was there (a server without OpenGL: the look at the display finds it,
# the window gets no GL context), saying why and that nothing was edited, and never that the editor
# is open; and on a server that resets when its last client
# goes (started without -noreset), the look at the display leaves the window a display to open on.
# Each run has a HOME of its own.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: xvfb-run is absent, so no window can be drawn"
  exit 77
fi
host=$1
run() {
  HOME=$(mktemp -d) || exit 1
  export HOME
  trap 'rm -rf "$HOME"' EXIT
  out=$HOME/host.out
  status=0
  "$host" --edit --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1 || status=$?
}
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
case "${2:-}" in
  --without-gl)
    run
    [ $status -ne 0 ] || fail "the window never opened, yet zelvo-host exited 0"
    [ $status -lt 128 ] || fail "zelvo-host was killed by signal $((status - 128))"
    grep -q "^Zelvo window: no window could be opened (" "$out" || fail "the window's reason is not said"
    grep -q "^zelvo-host: .*window never opened" "$out" || fail "the host does not say that the window never opened"
    # Nothing was edited without a window, and the effect keeps what it held.
    grep -q "^the window never opened: nothing was edited, and the effect is as it was$" "$out" ||
      fail "the host does not say that nothing was edited and the effect is as it was"
    grep -q "edits were written" "$out" && fail "the host says edits were written, though no window opened"
    grep -q "editor is open" "$out" && fail "the host says the editor is open, though its window never opened"
    exit 0
    ;;
  --resetting)
    run
    [ $status -eq 0 ] || fail "on a server that resets, zelvo-host --edit exited $status"
    grep -q "^closed by a smoke test, neither OK nor Cancel: " "$out" || fail "the window did not close by its frame limit"
    grep -q "Failed to open display" "$out" && fail "the window found no display"
    exit 0
    ;;
esac
xvfb-run -a -s "-screen 0 1280x720x24 -extension GLX -noreset" sh "$0" "$host" --without-gl || exit 1
xvfb-run -a -s "-screen 0 1280x720x24" sh "$0" "$host" --resetting || exit 1
echo "a window that never opened fails the run with its reason, and a resetting server keeps its display"
