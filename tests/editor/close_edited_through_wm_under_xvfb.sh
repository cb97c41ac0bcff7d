#!/bin/sh
# close_edited_through_wm_under_xvfb.sh ZELVO_HOST: an edited graph whose window is destroyed from
# outside (xdotool windowclose, under the openbox window manager) must not be lost: the editor asks
# "Discard your changes?" in a new window, as its close button would, and the answer decides.
# "Keep editing" (Escape) goes on with the edit, which OK then saves; "Discard changes" ends as the
# close button's Cancel: the effect keeps the graph as it was opened and no recovery file is left.
. "$(dirname "$0")/host_window.sh"
under_xvfb "xdotool openbox" "no window can be closed through a window manager" "$@"
host=$2
private_home
support="$HOME/Library/Application Support/Quenmark/Zelvo"
log="$support/avx.log"

start_openbox

fail() {
  echo "$1:"
  cat "$out"
  [ -f "$log" ] && cat "$log"
  exit 1
}

# click_at X Y: a left click at window point (X, Y) of $window.
click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

# add_a_node: a fourth effect through Add Node (the toolbar's first button, top left), its search
# field and Enter, typed at once as a user who knows the way types them: what is typed while the
# popup opens waits for its search field. The edit is known to have come once the editor saved
# it live into the effect, which it does once the user is idle after a change.
add_a_node() {
  wait_shown "$out" 1
  click_at 47 19
  xdotool type --delay 50 "Blur"
  xdotool key Return
  tries=0
  while ! grep -q "Zelvo window: live save 1: " "$log" 2>/dev/null; do
    [ $tries -lt 600 ] || fail "the added node was never saved live: no edit came"
    sleep 0.1
    tries=$((tries + 1))
  done
}

# wait_new_window N: waits for the host to say for the Nth time that it asks in a new window, then
# for that window to be shown and take input; it becomes $window. (A new window may well have the
# X id of the destroyed one.)
wait_new_window() {
  tries=0
  while [ "$(grep -c "asking about them in a new window" "$out")" -lt "$1" ]; do
    kill -0 $pid 2>/dev/null || fail "zelvo-host ended instead of asking in a new window"
    [ $tries -lt 1200 ] || fail "the host did not ask in a new window"
    sleep 0.1
    tries=$((tries + 1))
  done
  wait_shown "$out" $(($1 + 1))
  window=$(xdotool search --onlyvisible --name '^Zelvo - Quenmark$' 2>/dev/null | head -n 1)
  [ -n "$window" ] || fail "no new window showed"
}

# destroy_edited ANSWER [AGAIN]: opens the editor, adds a node, destroys the window (AGAIN: the
# new one too) and answers the prompt in the last new window: keep (Escape, then OK) or discard.
destroy_edited() {
  out=$HOME/host-$1$2.out
  rm -rf "$support/Recovery" "$log"
  open_editor_window "$host" "$out"
  add_a_node
  xdotool windowclose "$window"
  wait_new_window 1
  if [ -n "$2" ]; then
    xdotool windowclose "$window"
    wait_new_window 2
  fi
  case $1 in
    keep)
      xdotool windowactivate --sync "$window" key Escape
      eval "$(xdotool getwindowgeometry --shell "$window")"
      click_at $((WIDTH - 137)) $((HEIGHT - 19))
      ;;
    discard)
      # "Discard changes": the left button of the prompt centred in the window, 20 points left
      # of the centre and 54 below it at the default style.
      eval "$(xdotool getwindowgeometry --shell "$window")"
      click_at $((WIDTH / 2 - 20)) $((HEIGHT / 2 + 54))
      ;;
  esac
  wait_host_end "$out" "the prompt was answered ($1)"
}

destroy_edited keep
grep -q "Zelvo window closed: OK, saved 4 nodes (" "$log" || fail "keep: avx.log has no OK line of four nodes"
grep -q "^OK: saved 4 nodes" "$out" || fail "keep: the host did not receive the edited graph"
# OK kept the slot that holds what it saved, marked as written into the effect.
ls "$support/Recovery"/saved-*.txt >/dev/null 2>&1 || fail "keep: OK left no saved marker"
grep -l '"okAt": *"[0-9]' "$support/Recovery"/*.json >/dev/null 2>&1 || fail "keep: OK left no record it saved"
echo "keep: the edit survived the destroyed window and OK saved it"

# discard_checks: the end of a discarded edit whose window was destroyed.
discard_checks() {
  grep -q "Zelvo window closed: the window's close button (.*, 4 nodes, [1-9][0-9]* live saves)" "$log" ||
    fail "discard: avx.log has no close-button line over the edited graph"
  # The live save wrote the edit into the effect: Cancel puts the graph as opened back.
  grep -q "Zelvo window closed: the window's close button (.*), the graph as opened put back (" "$log" ||
    fail "discard: the graph as opened was not put back"
  grep -q "^the window's close button, as Cancel: the graph is unchanged" "$out" ||
    fail "discard: the host did not see Cancel put the graph as opened back"
  ls "$support/Recovery"/*.json >/dev/null 2>&1 && fail "discard: a recovery file was left"
}

destroy_edited discard
discard_checks
echo "discard: the edit was discarded as by the close button; no recovery file was left"

# The window that asks can be destroyed too: it asks again in another one.
destroy_edited discard again
discard_checks
echo "destroyed twice: asked again in a third window, then discarded"
