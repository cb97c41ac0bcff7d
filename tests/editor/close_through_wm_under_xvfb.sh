#!/bin/sh
# close_through_wm_under_xvfb.sh ZELVO_HOST: opens the editor through the stand-in host on a
# virtual X server run by the openbox window manager and closes its window from outside, once as
# the manager closes it (Alt+F4: a request to close) and once by destroying it (xdotool
# windowclose). Either way the host must go on to its normal end, with the editor closed as its
# close button closes it.
. "$(dirname "$0")/host_window.sh"
under_xvfb "xdotool openbox" "no window can be closed through a window manager" "$@"
host=$2
private_home

start_openbox

# close_with WAY: opens the editor, closes its window that way, checks the host's end.
close_with() {
  out=$HOME/host-$1.out
  open_editor_window "$host" "$out"
  case $1 in
    manager)
      # Alt+F4 goes to the window that has the focus: the window is activated, again until the
      # manager says it is the active one (a manager busy with the new window may not be ready).
      wait_shown "$out" 1
      tries=0
      until [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; do
        [ $tries -lt 600 ] || { echo "$1: the manager never made the editor's window the active one"; exit 1; }
        xdotool windowactivate "$window" 2>/dev/null
        sleep 0.1
        tries=$((tries + 1))
      done
      xdotool key alt+F4 ;;
    destroy) xdotool windowclose "$window" ;;
  esac
  wait_host_end "$out" "its window was closed ($1)"
  log="$HOME/Library/Application Support/Quenmark/Zelvo/avx.log"
  grep -q "Zelvo window closed: the window's close button (" "$log" || {
    echo "$1: avx.log has no close-button line:"
    cat "$log"
    exit 1
  }
  grep -q "Cancel: the graph is unchanged" "$out" || { echo "$1: the host did not see Cancel:"; cat "$out"; exit 1; }
  rm -f "$log"
  echo "$1: the editor closed as by its close button; the host went on"
}

close_with manager
close_with destroy
