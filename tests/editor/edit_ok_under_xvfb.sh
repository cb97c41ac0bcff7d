#!/bin/sh
# edit_ok_under_xvfb.sh ZELVO_HOST: opens the editor through the stand-in host on a virtual X
# server, clicks OK in the real window with xdotool (real X input through the window layer) and
# checks that the host got the graph back: avx.log's OK line and the host's own report.
. "$(dirname "$0")/host_window.sh"
under_xvfb "xdotool" "no window can be clicked" "$@"
host=$2
private_home
out=$HOME/host.out

open_editor_window "$host" "$out"
# Once the editor is drawn and takes input, press OK: the blue button at the bottom right, left of
# the bug, coffee and settings buttons, 137 points in from the right edge and 19 up from the bottom
# at the default style. The window takes the pointer's move before the press, as a hand makes them.
wait_shown "$out" 1
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH - 137)) $((HEIGHT - 19)) click 1
wait_host_end "$out" "OK was clicked"
log="$HOME/Library/Application Support/Quenmark/Zelvo/avx.log"
grep -q "Zelvo window closed: OK, saved 3 nodes (" "$log" || {
  echo "avx.log has no OK line:"
  cat "$log"
  exit 1
}
grep -q "OK: saved 3 nodes" "$out" || {
  echo "the host did not receive the graph:"
  cat "$out"
  exit 1
}
echo "OK clicked in the real window; the stand-in host received the graph"
