#!/bin/sh
# A bundle whose library starts a thread of its own that crashes in the middle of a job (in its own
# code, or in a C library call it makes), while the plug-in renders on the main thread: the job
# that loaded it ends with the crash, and the record names the bundle, its library and what ran
# beside it. Every run after it leaves the bundle out, says so on the console, and writes every
# frame: the node passes its input on, named, and the run ends with 1 for it, while a graph
# without it renders in full. A plug-in that crashes on the main thread in its render is named by
# its own record and run again by the host, as before.
# usage: main_job_own_code_crash.sh ZELVO_HOST BUNDLE_FOLDER
set -u
host=$1
bundles=$2
. "$(dirname "$0")/main_job_work.sh"
. "$(dirname "$0")/../support/one_effect_graph.sh"
export ZELV_GPU=0
# A crash is the point of these runs: the sanitizer's report of it is not a finding,
# and the fault is left to the program's own handler, which names the bundle as it does for users.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:handle_segv=0:allow_user_segv_handler=1"
graph() {
  one_effect_graph "com.zelvo.test.$1" "$work/$1.json"
}
# run ARGUMENTS...: the job, its status in `status`, what it printed in "$work/printed".
run() {
  status=0
  rm -rf "$work/out"
  "$host" "$@" --frames 6 --size 64x36 --out "$work/out" >"$work/printed" 2>&1 || status=$?
}
for plugin in LaterCrash LaterLibcCrash; do
  folder=$(echo "$plugin" | tr '[:upper:]' '[:lower:]')
  bundle="$bundles/$folder/$plugin.ofx.bundle"
  export HOME="$work/home-$plugin" OFX_PLUGIN_PATH="$bundles/$folder"
  mkdir -p "$HOME"
  list="$HOME/Library/Application Support/Quenmark/Zelvo/crashes.txt"
  graph "$plugin"
  run --graph "$work/$plugin.json"
  # 128 + 11: the thread's SIGSEGV took the process down, as the system's default action does.
  [ $status -eq 139 ] || fail "$plugin: the job whose bundle's thread crashed ended with $status, not by SIGSEGV"
  grep -q "crashed the host" "$work/printed" && fail "$plugin: a crash was named before any had happened"
  run --graph "$work/$plugin.json"
  [ $status -eq 1 ] || fail "$plugin: the job after the crash ended with $status"
  grep -q "^Zelvo: OpenFX plug-in search: $bundle: left out: its library crashed the host less than an hour ago (.*), in its own code, outside plug-in actions, with Zelvo " "$work/printed" ||
    fail "$plugin: the job after the crash does not say the bundle is left out for it"
  grep -q "^Zelvo: crash record from an earlier session: the plug-in bundle $bundle (its library: device [0-9]*, inode [0-9]*, [0-9]* bytes, modified .*) crashed the host in its own code, outside plug-in actions on .*; also running: t1 com.zelvo.test.$plugin Render$" "$work/printed" ||
    fail "$plugin: the crash record does not name the bundle and what ran beside it"
  for frame in 0 1 2 3 4 5; do
    [ -s "$work/out/frame_000$frame.png" ] || fail "$plugin: the job after the crash did not write frame $frame"
    grep -q "^frame $frame rendered in part: node 2 \"Probe\": Left out of the plug-in search: com.zelvo.test.$plugin v1.0 in $bundle: its library crashed the host" "$work/printed" ||
      fail "$plugin: frame $frame does not name the node left out"
  done
  [ "$(cut -f4 "$list")" = "$bundle" ] || fail "$plugin: the crash list does not hold the bundle's record alone"
  # Whatever does not use the bundle renders as ever.
  run
  [ $status -eq 0 ] || fail "$plugin: the demo graph's job ended with $status beside the bundle left out"
done

# The main thread's crash in a plug-in's render names that plug-in; the host runs it again.
export HOME="$work/home-Segfault" OFX_PLUGIN_PATH="$bundles/crashes"
mkdir -p "$HOME"
graph Segfault
run --graph "$work/Segfault.json"
[ $status -eq 139 ] || fail "the job whose plug-in crashed in its render ended with $status"
run --graph "$work/Segfault.json"
[ $status -eq 139 ] || fail "the host's render did not run the plug-in that crashed in its render again"
grep -q "^Zelvo: crash record from an earlier session: com.zelvo.test.Segfault crashed the host in OfxImageEffectActionRender on " "$work/printed" ||
  fail "the render crash of the run before is not named on the console"
echo "a bundle's own thread that crashed a job was named, recorded and left out of the next jobs"
