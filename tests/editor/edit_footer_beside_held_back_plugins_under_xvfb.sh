#!/bin/sh
# edit_footer_beside_held_back_plugins_under_xvfb.sh ZELVO_HOST BUNDLE_FOLDER: on a graph of two
# plug-ins held back for crashing the host in their load and their describe (each first crashes
# one run on that graph, which leaves its record; the plug-in search never sees them crash), the
# editor's window at the smallest size it allows, at a
# full-HD screen's width and at 3840 wide shows Cancel and OK whole beside the long sentence of why
# they are not loaded. Runs in a HOME of its own on an X server as large as a 4K screen.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: xvfb-run is absent, so no window can be drawn"
  exit 77
fi
host=$1
bundles=$2
here=$(dirname "$0")
if [ "${3:-}" != "--inner" ]; then
  exec xvfb-run -a -s "-screen 0 3840x2160x24 -noreset" sh "$0" "$host" "$bundles" --inner
fi
# The crashes are the point of the first runs: the sanitizer's reports of them are not findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ZELV_GPU=0
HOME=$(mktemp -d) || exit 1
export HOME
trap 'rm -rf "$HOME"' EXIT
out=$HOME/host.out
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
export OFX_PLUGIN_PATH="$bundles/hostloadcrash:$bundles/hostdescribecrash"
cat >"$HOME/graph.json" <<GRAPH
{"format": "nuvrel.graph", "version": 1,
 "nodes": [{"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
           {"id": 2, "kind": "effect", "name": "Probe", "params": {}, "pos": [200, 0],
            "plugin": {"id": "com.zelvo.test.SegfaultAtLoadInHost", "label": "", "major": 1, "minor": 0}},
           {"id": 3, "kind": "effect", "name": "Probe", "params": {}, "pos": [400, 0],
            "plugin": {"id": "com.zelvo.test.SegfaultAtDescribeInHost", "label": "", "major": 1, "minor": 0}},
           {"id": 4, "kind": "output", "name": "Output", "pos": [600, 0]}],
 "edges": [{"from": 1, "to": 2, "clip": "Source"}, {"from": 2, "to": 3, "clip": "Source"},
           {"from": 3, "to": 4, "clip": "Source"}]}
GRAPH
for run in load describe; do
  status=0
  "$host" --edit --graph "$HOME/graph.json" --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1 || status=$?
  [ $status -ne 0 ] || fail "the run that met the plug-in crashing in its $run did not end by its crash"
done
settings="$HOME/Library/Application Support/Quenmark/Zelvo/settings.ini"
for size in 800x500 1910x1040 3840x2100; do
  # The window opens at the size it was left at.
  { grep -v "^windowWidth=\|^windowHeight=" "$settings" 2>/dev/null
    echo "windowWidth=${size%x*}"
    echo "windowHeight=${size#*x}"; } >"$HOME/settings.new"
  mv "$HOME/settings.new" "$settings" || exit 1
  shot=$HOME/footer-$size.png
  status=0
  "$host" --edit --graph "$HOME/graph.json" --size 320x180 --frames 10 --exit-after 30 --screenshot "$shot" \
    >"$out" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "at $size the editor's run ended with $status"
  python3 "$here/check_footer_screenshot.py" "$shot" "${size%x*}" "${size#*x}" || fail "at $size"
done
echo "beside plug-ins held back, Cancel and OK stood whole in windows 800, 1910 and 3840 wide"
