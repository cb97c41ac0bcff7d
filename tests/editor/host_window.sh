# Sourced by the scripts that drive the stand-in host's editor window with real X input.

# under_xvfb TOOLS WHY ARGS...: called first with the script's arguments. Unless the script already
# runs inside its own virtual X server (its first argument is --inner), re-runs it there; a missing
# tool (xvfb-run or one of the space-separated TOOLS) skips the test (exit 77), saying WHY.
under_xvfb() {
  tools=$1
  why=$2
  shift 2
  [ "$1" = "--inner" ] && return 0
  for tool in xvfb-run $tools; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is absent, so $why"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" sh "$0" --inner "$@"
}

# private_home: a fresh HOME of the run's own, removed when the script ends, with the window
# manager if one was started (`wm`).
private_home() {
  HOME=$(mktemp -d) || exit 1
  export HOME
  wm=""
  trap '[ -n "$wm" ] && kill $wm; rm -rf "$HOME"' EXIT
}

# open_editor_window HOST OUT: starts `HOST --edit` (its output to OUT) and waits for its window to
# show; sets `pid` and `window`. Ends the script when the host ends first or no window comes.
open_editor_window() {
  "$1" --edit --size 640x360 --frames 12 >"$2" 2>&1 &
  pid=$!
  window=""
  tries=0
  while [ -z "$window" ] && [ $tries -lt 1200 ]; do
    if ! kill -0 $pid 2>/dev/null; then
      echo "zelvo-host ended before its window showed:"
      cat "$2"
      exit 1
    fi
    sleep 0.1
    window=$(xdotool search --onlyvisible --name '^Zelvo - Quenmark$' 2>/dev/null | head -n 1)
    tries=$((tries + 1))
  done
  if [ -z "$window" ]; then
    echo "no editor window after two minutes"
    kill $pid
    exit 1
  fi
}

# wait_shown OUT N: waits until the host started above has said N times in OUT that a window of the
# editor is shown and takes input (the window keeps what is typed and clicked before then for its
# frames to come, but a click on the very first frames would land before anything is drawn under
# it). Ends the script when the host ends first or that takes two minutes.
wait_shown() {
  tries=0
  while [ "$(grep -c "Zelvo window: shown, taking input" "$1")" -lt "$2" ]; do
    if ! kill -0 $pid 2>/dev/null; then
      echo "zelvo-host ended before its window was shown:"
      cat "$1"
      exit 1
    fi
    if [ $tries -ge 1200 ]; then
      echo "the window was never shown:"
      cat "$1"
      kill $pid
      exit 1
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
}

# wait_host_end OUT WHAT: waits for the host started above to end by itself, successfully; ends the
# script otherwise, saying that WHAT did not close the editor.
wait_host_end() {
  tries=0
  while kill -0 $pid 2>/dev/null && [ $tries -lt 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 $pid 2>/dev/null; then
    echo "the editor did not close after $2"
    kill $pid
    exit 1
  fi
  wait $pid || { echo "zelvo-host failed:"; cat "$1"; exit 1; }
}

# wait_record COUNT FOLDER PATTERN [LEFT_OUT]: waits until a recovery record in FOLDER whose name
# matches PATTERN (other than the file LEFT_OUT) holds COUNT effects; its path in `record`. Ends the
# script through its `fail` when the host started above ends first or none comes within a minute.
wait_record() {
  record=""
  tries=0
  while [ -z "$record" ]; do
    kill -0 $pid 2>/dev/null || fail "zelvo-host ended while it was edited"
    [ $tries -lt 600 ] || fail "no autosave of $1 effects came within a minute"
    sleep 0.1
    tries=$((tries + 1))
    for file in "$2"/$3; do
      if [ "$file" != "${4:-}" ] && grep -q "\"nodes\":$1[,}]" "$file" 2>/dev/null; then
        record=$file
        break
      fi
    done
  done
}

# start_openbox: starts the openbox window manager on the display and waits until it manages the
# screen (it runs its start-up command then); sets `wm`. Ends the script when it does not start.
start_openbox() {
  openbox --sm-disable --startup "touch $HOME/wm-ready" >"$HOME/openbox.out" 2>&1 &
  wm=$!
  tries=0
  while [ ! -e "$HOME/wm-ready" ] && [ $tries -lt 1200 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -e "$HOME/wm-ready" ] || { echo "openbox did not start:"; cat "$HOME/openbox.out"; exit 1; }
}
