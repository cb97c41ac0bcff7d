#!/bin/sh
# edit_after_a_setup_crash_under_xvfb.sh ZELVO_HOST BUNDLE_FOLDER: a plug-in that takes the host
# down in its load, or in its describe, ends the first `zelvo-host --edit` that meets it (the
# editor's list of plug-ins loads every one); every run after it opens the editor, on the demo
# graph and on a graph using the plug-in, names the crash on the console, and writes its
# screenshot. The host's own render of that graph passes the node's input on and says why.
# So do libraries that crash before they name a plug-in, and two crashing versions of one plug-in.
# Each case gets a HOME of its own.
. "$(dirname "$0")/host_window.sh"
under_xvfb "" "no window can be drawn" "$@"
host=$2
bundles=$3
# A crash is the point of the first run: the sanitizer's report of it is not a finding.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ZELV_GPU=0
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
for crash in SegfaultAtLoad:OfxActionLoad:loadcrash SegfaultAtDescribe:OfxActionDescribe:describecrash; do
  plugin=${crash%%:*}
  action=${crash#*:}
  folder=${action#*:}
  action=${action%%:*}
  private_home
  out=$HOME/host.out
  export OFX_PLUGIN_PATH="$bundles/$folder"
  cat >"$HOME/graph.json" <<GRAPH
{"format": "nuvrel.graph", "version": 1,
 "nodes": [{"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
           {"id": 2, "kind": "effect", "name": "Probe", "params": {}, "pos": [200, 0],
            "plugin": {"id": "com.zelvo.test.$plugin", "label": "", "major": 1, "minor": 0}},
           {"id": 3, "kind": "output", "name": "Output", "pos": [400, 0]}],
 "edges": [{"from": 1, "to": 2, "clip": "Source"}, {"from": 2, "to": 3, "clip": "Source"}]}
GRAPH
  status=0
  "$host" --edit --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1 || status=$?
  # Killed by the signal, or ended by the sanitizer's report of it.
  [ $status -ne 0 ] || fail "$plugin: the first run, which met the plug-in, did not end by its crash"
  for graph in "" "$HOME/graph.json"; do
    shot=$HOME/shot.png
    rm -f "$shot"
    status=0
    "$host" --edit ${graph:+--graph "$graph"} --size 320x180 --frames 4 --exit-after 5 --screenshot "$shot" \
      >"$out" 2>&1 || status=$?
    [ $status -eq 0 ] || fail "$plugin: a run after the crash ended with $status${graph:+ on a graph using it}"
    [ -s "$shot" ] || fail "$plugin: no screenshot of the editor${graph:+ on a graph using it}"
    # The first run after the crash names it on the console.
    [ -n "$graph" ] || grep -q "^Zelvo: crash record from an earlier session: com.zelvo.test.$plugin crashed the host in $action" "$out" ||
      fail "$plugin: the run after the crash does not name it on the console"
  done
  status=0
  "$host" --graph "$HOME/graph.json" --frames 1 --size 64x36 --out "$HOME/out" >"$out" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "$plugin: the host's render of a graph using it ended with $status"
  grep -q "so Zelvo doesn't load it until its crash report is cleared" "$out" ||
    fail "$plugin: the host's render does not say why the node passed its input on"
  rm -rf "$HOME"
done

# A library that takes the host down before it names any plug-in (as it is opened, in OfxSetHost,
# OfxGetNumberOfPlugins or OfxGetPlugin), and two versions of one plug-in that both crash in their
# load: the runs that meet them end with them (one for each version), every run after opens the
# editor and says on the console what it left out, and the host's render of a graph using the
# plug-in passes the node's input on and says why.
for crash in SegfaultAtOpen:opencrash:1 SegfaultAtSetHost:sethostcrash:1 SegfaultAtCount:countcrash:1 \
  SegfaultAtGetPlugin:getplugincrash:1 TwoVersions:twoversions:2; do
  plugin=${crash%%:*}
  folder=${crash#*:}
  crashing=${folder#*:}
  folder=${folder%%:*}
  private_home
  out=$HOME/host.out
  export OFX_PLUGIN_PATH="$bundles/$folder"
  cat >"$HOME/graph.json" <<GRAPH
{"format": "nuvrel.graph", "version": 1,
 "nodes": [{"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
           {"id": 2, "kind": "effect", "name": "Probe", "params": {}, "pos": [200, 0],
            "plugin": {"id": "com.zelvo.test.$plugin", "label": "", "major": 1, "minor": 0}},
           {"id": 3, "kind": "output", "name": "Output", "pos": [400, 0]}],
 "edges": [{"from": 1, "to": 2, "clip": "Source"}, {"from": 2, "to": 3, "clip": "Source"}]}
GRAPH
  if [ "$plugin" = TwoVersions ]; then
    said="^Zelvo: crash record from an earlier session: com.zelvo.test.TwoVersions crashed the host in OfxActionLoad"
    why="so Zelvo doesn't load it until its crash report is cleared"
  else
    said="^Zelvo: OpenFX plug-in search: $bundles/$folder/$plugin.ofx.bundle: left out: its library crashed the host"
    why="Left out of the plug-in search"
  fi
  run=0
  while [ $run -lt "$crashing" ]; do
    status=0
    "$host" --edit --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1 || status=$?
    [ $status -ne 0 ] || fail "$plugin: run $((run + 1)), which met a crash not yet recorded, did not end by it"
    run=$((run + 1))
  done
  for graph in "" "$HOME/graph.json"; do
    shot=$HOME/shot.png
    rm -f "$shot"
    status=0
    "$host" --edit ${graph:+--graph "$graph"} --size 320x180 --frames 4 --exit-after 5 --screenshot "$shot" \
      >"$out" 2>&1 || status=$?
    [ $status -eq 0 ] || fail "$plugin: a run after the crashes ended with $status${graph:+ on a graph using it}"
    [ -s "$shot" ] || fail "$plugin: no screenshot of the editor${graph:+ on a graph using it}"
    [ -n "$graph" ] || grep -q "$said" "$out" || fail "$plugin: the run after the crashes does not say so on the console"
  done
  status=0
  "$host" --graph "$HOME/graph.json" --frames 1 --size 64x36 --out "$HOME/out" >"$out" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "$plugin: the host's render of a graph using it ended with $status"
  grep -q "$why" "$out" || fail "$plugin: the host's render does not say why the node passed its input on"
  rm -rf "$HOME"
done
echo "after a plug-in or a bundle's library crashed the host while Zelvo set it up, every later run opened and said why"
