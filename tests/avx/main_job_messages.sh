#!/bin/sh
# What the main job prints stays short and in order, whatever the graph and the paths hold: a
# plug-in of a 5 MB identifier, label and node name is named by a short start of each on every
# frame, and avx.log stays within its 512 KiB; the summary on standard error comes after the
# frames it sums up; a folder whose name holds a terminal's escape sequence is shown escaped; a
# bypassed node whose plug-in is missing leaves every frame whole.
# usage: main_job_messages.sh ZELVO_HOST
set -u
host=$1
. "$(dirname "$0")/main_job_work.sh"
mkdir -p "$work/home"
export ZELV_GPU=0 HOME="$work/home"
: >"$work/printed"
log="$work/home/Library/Application Support/Quenmark/Zelvo/avx.log"

# graph ID LABEL NAME BYPASS: a source, one effect node, the output.
graph() {
  printf '{"format": "nuvrel.graph", "version": 1, "nodes": [
    {"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
    {"id": 2, "kind": "effect", "name": "%s", "params": {}, "pos": [200, 0], "bypass": %s,
     "plugin": {"id": "%s", "label": "%s", "major": 1, "minor": 0}},
    {"id": 3, "kind": "output", "name": "Output", "pos": [400, 0]}],
   "edges": [{"from": 1, "to": 2, "clip": "Source"}, {"from": 2, "to": 3, "clip": "Source"}]}\n' \
    "$3" "$4" "$1" "$2"
}
big=$(head -c 5242880 /dev/zero | tr '\0' x)
graph "com.example.$big" "L$big" "N$big" false >"$work/big.json"
unset big

status=0
"$host" --graph "$work/big.json" --frames 3 --size 320x180 --out "$work/out" >"$work/printed" 2>&1 || status=$?
[ $status -eq 1 ] || fail "a missing plug-in's frames ended the run with status $status, not 1"
# Three frame lines of a few hundred bytes each, and the lines after them.
bytes=$(wc -c <"$work/printed")
[ "$bytes" -lt 8192 ] || fail "the run printed $bytes bytes"
[ "$(grep -c '^frame [012] rendered in part: node 2 "Nxxx.*" (5242881 bytes): Not installed: Lxxx.* (5242881 bytes) (com.example.xxx.* (5242892 bytes)) v1.0$' "$work/printed")" -eq 3 ] ||
  fail "the frames do not name the node by the start of its name, label and identifier with their lengths"
size=$(wc -c <"$log")
[ "$size" -le 524288 ] || fail "avx.log grew to $size bytes"
# With both outputs in one file the frames come first, their summary last.
head -n 1 "$work/printed" | grep -q '^frame 0 ' || fail "the first line is not the first frame's"
tail -n 1 "$work/printed" | grep -q '^zelvo-host: 3 of 3 frames were not rendered in full' ||
  fail "the last line is not the summary"

# A bypassed node is not rendered: its plug-in missing leaves every frame whole.
graph com.example.NotHere "Not Here" Lost true >"$work/bypassed.json"
status=0
"$host" --graph "$work/bypassed.json" --frames 3 --size 320x180 --out "$work/out" >"$work/printed" 2>&1 ||
  status=$?
[ $status -eq 0 ] || fail "a bypassed node whose plug-in is missing ended the run with status $status, not 0"
grep -q "rendered in part" "$work/printed" && fail "a frame is said to be rendered in part for a bypassed node"

# A folder named with a window-title sequence and a typed-out escape: shown, never acted on, and
# told apart from the byte.
esc=$(printf '\033')
bel=$(printf '\007')
out="$work/o${esc}]0;owned${bel}\\x1b"
status=0
"$host" --frames 1 --size 320x180 --out "$out" >"$work/printed" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the run into an odd folder ended with status $status"
grep -q "$esc" "$work/printed" && fail "an escape character reached the output"
grep -q "$bel" "$work/printed" && fail "a bell reached the output"
grep -qF 'o\x1b]0;owned\x07\\x1b/frame_NNNN.png' "$work/printed" || fail "the folder is not shown escaped"
echo "long names are cut with their lengths, avx.log keeps its limit, the summary comes last, paths show escaped, a bypassed node leaves frames whole"
