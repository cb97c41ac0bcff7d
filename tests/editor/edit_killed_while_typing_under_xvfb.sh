#!/bin/sh
# edit_killed_while_typing_under_xvfb.sh ZELVO_HOST: Add Node's search keeps the keyboard for as long
# as the user types in it, and the autosave still follows: a Blur added through Add Node is written
# at once; a second Blur added right after it, and Add Node opened again with "Gl" typed into its
# search (never Return), reaches the disk while the search keeps the keyboard, and the host then
# killed with SIGKILL leaves it there.
. "$(dirname "$0")/host_window.sh"
under_xvfb "xdotool" "no window can be typed into" "$@"
host=$2
private_home
recovery="$HOME/Library/Application Support/Quenmark/Zelvo/Recovery"
out=$HOME/host.out

fail() {
  echo "$1:"
  cat "$out"
  ls -la "$recovery"
  exit 1
}

open_editor_window "$host" "$out"
wait_shown "$out" 1
# Add Node is the toolbar's first button, top left. The demo graph holds three effects.
add_node() {
  xdotool mousemove --window "$window" 47 19 click 1
  xdotool type --delay 50 "$1"
}
add_node "Blur"
xdotool key Return
wait_record 4 "$recovery" "*.json"
# The next autosave is due 5 s after that one: by then the search has the keyboard.
add_node "Blur"
xdotool key Return
add_node "Gl"
wait_record 5 "$recovery" "*.json"
kill -9 $pid
wait $pid 2>/dev/null
grep -q '"nodes":5[,}]' "$record" || fail "the record lost the second Blur"
echo "killed while Add Node's search had the keyboard: both Blurs are in $(basename "$record")"
