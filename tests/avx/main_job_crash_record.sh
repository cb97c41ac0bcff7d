#!/bin/sh
# A plug-in that took the host down is named on the console at the start of the next run, before
# it runs again: from the trail the crashed run left, and from the crash list of earlier sessions.
# The host's own render still runs it, and the record stays for the editor to show.
# usage: main_job_crash_record.sh ZELVO_HOST BUNDLE_FOLDER
set -u
host=$1
. "$(dirname "$0")/main_job_work.sh"
. "$(dirname "$0")/../support/one_effect_graph.sh"
mkdir -p "$work/home"
export ZELV_GPU=0 HOME="$work/home" OFX_PLUGIN_PATH="$2/crashes"
# A crash is the point of these runs: the sanitizer's report of it is not a finding.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
graph() {
  one_effect_graph "com.zelvo.test.$1" "$work/$1.json"
}
run() {
  status=0
  "$host" --graph "$work/$1.json" --frames 1 --size 64x36 --out "$work/out" >"$work/printed" 2>&1 || status=$?
}
graph Segfault
graph Counted

# The first run dies in the plug-in's render, saying nothing of a crash before it.
run Segfault
[ $status -ne 0 ] || fail "the plug-in that raises SIGSEGV in its render did not end the run"
grep -q "crashed the host" "$work/printed" && fail "a crash was named before any had happened"
# The next run names it on the console first, and the host renders it again all the same.
run Segfault
[ $status -ne 0 ] || fail "the second run did not run the plug-in"
grep -q "com.zelvo.test.Segfault crashed the host in" "$work/printed" ||
  fail "the second run did not name the crash of the first on the console"

# A record only in the crash list (collected by another process) is named at the first render of
# a graph that holds the plug-in; the run renders it and succeeds.
printf 'com.zelvo.test.Counted\tOfxImageEffectActionRender\t2026-12-24 10:00:00\t\tclipGetImage Source\tt3\t1\t\t0.29.0\t1.0\t%s\n' \
  "$(($(date +%s) - 3600))" >"$work/home/Library/Application Support/Quenmark/Zelvo/crashes.txt"
run Counted
[ $status -eq 0 ] || fail "the run of a plug-in with a crash record failed with status $status"
[ "$(grep -c "com.zelvo.test.Counted crashed the host in OfxImageEffectActionRender" "$work/printed")" -eq 1 ] ||
  fail "the crash list's record was not named exactly once on the console"
[ -f "$work/out/frame_0000.png" ] || fail "the frame was not written"
grep -q "com.zelvo.test.Counted" "$work/home/Library/Application Support/Quenmark/Zelvo/crashes.txt" ||
  fail "the host's run cleared the record the editor shows"
echo "the crash of the run before and the crash list's record were named on the console"
