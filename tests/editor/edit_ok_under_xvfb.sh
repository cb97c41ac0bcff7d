#!/bin/sh
# edit_ok_under_xvfb.sh ZELVO_HOST: opens the editor through the stand-in host on a virtual X
# server, clicks OK in the real window with xdotool (real X input through the window layer) and
# checks that the host got the graph back: avx.log's OK line and the host's own report.
if [ "$1" != "--inner" ]; then
  for tool in xvfb-run xdotool; do
    if ! command -v $tool >/dev/null 2>&1; then
      echo "skipped: $tool is absent, so no window can be clicked"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" sh "$0" --inner "$@"
fi
host=$2
HOME=$(mktemp -d) || exit 1
export HOME
trap 'rm -rf "$HOME"' EXIT
out=$HOME/host.out

"$host" --edit --size 640x360 --frames 12 >"$out" 2>&1 &
pid=$!
window=""
tries=0
while [ -z "$window" ] && [ $tries -lt 240 ]; do
  if ! kill -0 $pid 2>/dev/null; then
    echo "zelvo-host ended before its window showed:"
    cat "$out"
    exit 1
  fi
  sleep 0.5
  window=$(xdotool search --onlyvisible --name '^Zelvo - Quenmark$' 2>/dev/null | head -n 1)
  tries=$((tries + 1))
done
if [ -z "$window" ]; then
  echo "no editor window after two minutes"
  kill $pid
  exit 1
fi
# Let the editor draw its first frames, then press OK: the blue button at the bottom right, left
# of the bug, coffee and settings buttons, 137 points in from the right edge and 19 up from the
# bottom at the default style.
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH - 137)) $((HEIGHT - 19))
sleep 0.5
xdotool click 1
tries=0
while kill -0 $pid 2>/dev/null && [ $tries -lt 120 ]; do
  sleep 0.5
  tries=$((tries + 1))
done
if kill -0 $pid 2>/dev/null; then
  echo "the editor did not close after OK was clicked"
  kill $pid
  exit 1
fi
wait $pid || { echo "zelvo-host failed:"; cat "$out"; exit 1; }
log="$HOME/Library/Application Support/Quenmark/Zelvo/avx.log"
grep -q "Zelvo window closed: OK, saved 3 nodes (" "$log" || {
  echo "avx.log has no OK line:"
  cat "$log"
  exit 1
}
grep -q "the effect now holds a graph of 3 nodes" "$out" || {
  echo "the host did not receive the graph:"
  cat "$out"
  exit 1
}
echo "OK clicked in the real window; the stand-in host received the graph"
