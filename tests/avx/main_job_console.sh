#!/bin/sh
# What the main job prints is what a log keeps: written to a file or a pipe it holds whole lines
# only, no progress and no carriage returns; on a terminal the progress goes to standard error. A
# node that is not installed and that nothing the output shows comes from leaves every frame whole:
# the run succeeds, with the warning said once.
# usage: main_job_console.sh ZELVO_HOST
set -u
host=$1
. "$(dirname "$0")/main_job_work.sh"
mkdir -p "$work/home"
export ZELV_GPU=0 HOME="$work/home"
cat >"$work/aside.json" <<'GRAPH'
{"format": "nuvrel.graph", "version": 1,
 "nodes": [{"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
           {"id": 2, "kind": "effect", "name": "Blur", "params": {}, "pos": [200, 0],
            "plugin": {"id": "com.quenmark.Blur", "label": "Blur", "major": 1, "minor": 0}},
           {"id": 3, "kind": "output", "name": "Output", "pos": [400, 0]},
           {"id": 4, "kind": "effect", "name": "Lost", "params": {}, "pos": [200, 200],
            "plugin": {"id": "com.example.NotHere", "label": "Not Here", "major": 1, "minor": 0}}],
 "edges": [{"from": 1, "to": 2, "clip": "Source"}, {"from": 2, "to": 3, "clip": "Source"}]}
GRAPH

status=0
"$host" --graph "$work/aside.json" --frames 3 --size 320x180 --out "$work/out" \
  >"$work/printed" 2>"$work/errors" || status=$?
cat "$work/errors" >>"$work/printed"
[ $status -eq 0 ] || fail "a node aside from the output's picture ended the run with status $status, not 0"
[ "$(grep -c 'node 4 "Lost": Not installed' "$work/printed")" -eq 1 ] ||
  fail "the node aside is not warned of exactly once"
grep -q "rendered in part" "$work/printed" && fail "a frame is said to be rendered in part"
cr=$(printf '\r')
grep -q "$cr" "$work/printed" && fail "the output written to files holds carriage returns"
grep -q "rendering frame" "$work/printed" && fail "progress was written into a file"

# The same run on a terminal: standard output stays a file, standard error is the terminal, one
# that knows escape sequences.
TERM=xterm script -qec "'$host' --graph '$work/aside.json' --frames 3 --size 320x180 --out '$work/out' >'$work/printed'" \
  "$work/terminal" >/dev/null </dev/null || fail "the run on a terminal failed"
# Frames count from 0, as their files (frame_0000.png) and the reports ("frame 0 ...") do.
grep -q "rendering frame 2 of frames 0 to 2" "$work/terminal" || {
  cat "$work/terminal"
  fail "no progress counted from 0 was shown on the terminal"
}
grep -q "rendering frame 3" "$work/terminal" && fail "the progress named a frame past the last, frame 2"
grep -q "$cr" "$work/printed" && fail "the output file beside a terminal holds carriage returns"
esc=$(printf '\033')
grep -q "$esc\[K" "$work/terminal" || fail "the progress on a terminal that clears lines did not clear them"

# A terminal that may not know escape sequences gets the progress without them.
TERM=dumb script -qec "'$host' --graph '$work/aside.json' --frames 3 --size 320x180 --out '$work/out' >'$work/printed'" \
  "$work/dumb" >/dev/null </dev/null || fail "the run on a dumb terminal failed"
grep -q "rendering frame 2 of frames 0 to 2" "$work/dumb" || fail "no progress was shown on a dumb terminal"
grep -q "$esc" "$work/dumb" && fail "the progress on a dumb terminal holds an escape sequence"
echo "files get whole lines only, the terminal gets the progress, and a node aside only warns"
