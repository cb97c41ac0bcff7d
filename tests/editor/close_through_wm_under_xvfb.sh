#!/bin/sh
# close_through_wm_under_xvfb.sh ZELVO_HOST: opens the editor through the stand-in host on a
# virtual X server run by the openbox window manager and closes its window from outside, once as
# the manager closes it (Alt+F4: a request to close) and once by destroying it (xdotool
# windowclose). Either way the host must go on to its normal end, with the editor closed as its
# close button closes it.
if [ "$1" != "--inner" ]; then
  for tool in xvfb-run xdotool openbox; do
    if ! command -v $tool >/dev/null 2>&1; then
      echo "skipped: $tool is absent, so no window can be closed through a window manager"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" sh "$0" --inner "$@"
fi
host=$2
. "$(dirname "$0")/host_window.sh"
HOME=$(mktemp -d) || exit 1
export HOME
wm=""
trap '[ -n "$wm" ] && kill $wm; rm -rf "$HOME"' EXIT

# openbox runs its start-up command once it manages the screen.
openbox --sm-disable --startup "touch $HOME/wm-ready" >"$HOME/openbox.out" 2>&1 &
wm=$!
tries=0
while [ ! -e "$HOME/wm-ready" ] && [ $tries -lt 240 ]; do
  sleep 0.5
  tries=$((tries + 1))
done
[ -e "$HOME/wm-ready" ] || { echo "openbox did not start:"; cat "$HOME/openbox.out"; exit 1; }

# close_with WAY: opens the editor, closes its window that way, checks the host's end.
close_with() {
  out=$HOME/host-$1.out
  open_editor_window "$host" "$out"
  case $1 in
    manager) xdotool windowactivate --sync "$window" key alt+F4 ;;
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
