#!/bin/sh
# edit_after_an_own_code_crash_under_xvfb.sh ZELVO_HOST BUNDLE_FOLDER: a bundle whose library starts a
# thread of its own that crashes once the editor has begun rendering its plug-in (in the bundle's
# own code, or in a C library call it makes) takes down only the editor run that loaded it; every
# opening after it shows the editor, names the bundle on the console as left out for its crash and
# ends with 0. So does a plug-in that crashed in its render, held back instead. Each case gets a
# HOME of its own.
. "$(dirname "$0")/host_window.sh"
. "$(dirname "$0")/../support/one_effect_graph.sh"
under_xvfb "" "no window can be drawn" "$@"
host=$2
bundles=$3
# A crash is the point of the first runs: the sanitizer's report of it is not a finding,
# and the fault is left to the program's own handler, which names the bundle as it does for users.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:handle_segv=0:allow_user_segv_handler=1" ZELV_GPU=0
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
for case in LaterCrash:latercrash LaterLibcCrash:laterlibccrash Segfault:crashes; do
  plugin=${case%%:*}
  folder=${case#*:}
  private_home
  out=$HOME/host.out
  export OFX_PLUGIN_PATH="$bundles/$folder"
  one_effect_graph "com.zelvo.test.$plugin" "$HOME/graph.json"
  # The editor renders the node, around when its window shows, and the crash ends the run: never
  # its frame limit.
  status=0
  "$host" --edit --graph "$HOME/graph.json" --size 320x180 --frames 4 --exit-after 100000 >"$out" 2>&1 || status=$?
  [ $status -eq 139 ] || fail "$plugin: the editor run that rendered it ended with $status, not by SIGSEGV"
  shot=$HOME/shot.png
  status=0
  "$host" --edit --graph "$HOME/graph.json" --size 320x180 --frames 4 --exit-after 5 --screenshot "$shot" \
    >"$out" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "$plugin: the editor run after the crash ended with $status"
  [ -s "$shot" ] || fail "$plugin: the editor run after the crash wrote no screenshot"
  case $plugin in
    Segfault)
      grep -q "^Zelvo: crash record from an earlier session: com.zelvo.test.Segfault crashed the host in OfxImageEffectActionRender on " "$out" ||
        fail "$plugin: the run after the crash does not name it" ;;
    *)
      grep -q "^Zelvo: OpenFX plug-in search: $bundles/$folder/$plugin.ofx.bundle: left out: its library crashed the host less than an hour ago (.*), in its own code, outside plug-in actions" "$out" ||
        fail "$plugin: the run after the crash does not name the bundle left out for it" ;;
  esac
  rm -rf "$HOME"
done
echo "every bundle whose own code crashed an editor run, and a plug-in that crashed in its render, cost one run"
