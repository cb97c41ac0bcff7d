#!/bin/sh
# edit_after_a_setup_crash_under_xvfb.sh ZELVO_HOST BUNDLE_FOLDER: every way a bundle's code can take
# the plug-in search down (a constructor that crashes, aborts, hangs, calls exit(0) or starts a thread
# that crashes a little later; a crash in OfxSetHost, OfxGetNumberOfPlugins, OfxGetPlugin, load or
# describe; a hang in load) costs nothing but the bundle: the very first `zelvo-host --edit` opens
# the editor and writes its screenshot, the very first main job writes every frame, both end with 0
# and both name the bundle on the console. A graph using one of its plug-ins opens in the editor
# too, and the host's render of it passes the node's input on and says why.
# A plug-in that crashes only in the host (a crash the search did not see, when a node uses it)
# ends the run that loaded it; every run after it opens the editor, names the crash on the console
# and holds the plug-in back; so do two versions of one plug-in that both crash so, one run each.
# Each case gets a HOME of its own.
. "$(dirname "$0")/host_window.sh"
. "$(dirname "$0")/../support/one_effect_graph.sh"
under_xvfb "" "no window can be drawn" "$@"
host=$2
bundles=$3
# A crash is the point of some runs: the sanitizer's report of it is not a finding.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ZELV_GPU=0 ZELV_PLUGIN_SEARCH_SECONDS=2
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
# graph_of ID: a graph whose one effect is plug-in ID 1.0, in $HOME/graph.json.
graph_of() {
  one_effect_graph "$1" "$HOME/graph.json"
}
# edits_well WHAT [GRAPH]: an editor run that ends with 0 and writes its screenshot.
edits_well() {
  shot=$HOME/shot.png
  rm -f "$shot"
  status=0
  "$host" --edit ${2:+--graph "$2"} --size 320x180 --frames 4 --exit-after 5 --screenshot "$shot" \
    >"$out" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "$1 ended with $status"
  [ -s "$shot" ] || fail "$1 wrote no screenshot of the editor"
}

for case in SegfaultAtOpen:opencrash AbortAtOpen:abortopen ExitAtOpen:exitopen HangAtOpen:hangopen \
  ThreadCrashAtOpen:threadcrash SegfaultAtSetHost:sethostcrash SegfaultAtCount:countcrash \
  SegfaultAtGetPlugin:getplugincrash SegfaultAtLoad:loadcrash SegfaultAtDescribe:describecrash HangAtLoad:hangload; do
  plugin=${case%%:*}
  folder=${case#*:}
  private_home
  out=$HOME/host.out
  export OFX_PLUGIN_PATH="$bundles/$folder"
  said="^Zelvo: OpenFX plug-in search: $bundles/$folder/$plugin.ofx.bundle: left out: "
  graph_of "com.zelvo.test.$plugin"
  # The first editor run, which meets the bundle, and the first main job of another HOME.
  edits_well "$plugin: the first editor run"
  grep -q "$said" "$out" || fail "$plugin: the first editor run does not name the bundle on the console"
  mkdir "$HOME/first"
  status=0
  (HOME=$HOME/first "$host" --frames 3 --size 64x36 --out "$HOME/frames") >"$out" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "$plugin: the first main job ended with $status"
  for frame in 0 1 2; do
    [ -s "$HOME/frames/frame_000$frame.png" ] || fail "$plugin: the first main job did not write frame $frame"
  done
  grep -q "$said" "$out" || fail "$plugin: the first main job does not name the bundle on the console"
  edits_well "$plugin: the editor on a graph using it" "$HOME/graph.json"
  status=0
  "$host" --graph "$HOME/graph.json" --frames 1 --size 64x36 --out "$HOME/out" >"$out" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "$plugin: the host's render of a graph using it ended with $status"
  grep -q "Left out of the plug-in search" "$out" || fail "$plugin: the host's render does not say why"
  rm -rf "$HOME"
done

# Crashes the search never sees: in a plug-in's load or describe, as its library is opened, and two
# versions of one plug-in crashing in their load. The runs that load them end with them (one for
# each version); every run after opens the editor and says so on the console, and the host's render
# of a graph using the plug-in passes the node's input on and says why.
for case in SegfaultAtLoadInHost:hostloadcrash:1 SegfaultAtDescribeInHost:hostdescribecrash:1 \
  SegfaultAtOpenInHost:hostopencrash:1 TwoVersions:twoversions:2; do
  plugin=${case%%:*}
  folder=${case#*:}
  crashing=${folder#*:}
  folder=${folder%%:*}
  private_home
  out=$HOME/host.out
  export OFX_PLUGIN_PATH="$bundles/$folder"
  graph_of "com.zelvo.test.$plugin"
  case $plugin in
    SegfaultAtOpenInHost)
      said="^Zelvo: OpenFX plug-in search: $bundles/$folder/$plugin.ofx.bundle: left out: its library crashed the host"
      why="Left out of the plug-in search" ;;
    *)
      said="^Zelvo: crash record from an earlier session: com.zelvo.test.$plugin crashed the host in OfxAction"
      why="so Zelvo doesn't load it until its crash report is cleared" ;;
  esac
  run=0
  while [ $run -lt "$crashing" ]; do
    status=0
    "$host" --edit --graph "$HOME/graph.json" --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1 || status=$?
    [ $status -ne 0 ] || fail "$plugin: run $((run + 1)), which loaded a plug-in crashing in the host, did not end by it"
    run=$((run + 1))
  done
  edits_well "$plugin: the editor after the crashes"
  grep -q "$said" "$out" || fail "$plugin: the run after the crashes does not say so on the console"
  edits_well "$plugin: the editor on a graph using it after the crashes" "$HOME/graph.json"
  status=0
  "$host" --graph "$HOME/graph.json" --frames 1 --size 64x36 --out "$HOME/out" >"$out" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "$plugin: the host's render of a graph using it ended with $status"
  grep -q "$why" "$out" || fail "$plugin: the host's render does not say why the node passed its input on"
  rm -rf "$HOME"
done
echo "every bundle that takes the plug-in search down cost nothing but itself, and every crash in the host was named and held back after it"
