#!/bin/sh
# edit_exit_after_under_xvfb.sh ZELVO_HOST: a scripted run of the stand-in host's editor
# (--exit-after, no OK pressed) must not be reported as OK: the report says how the window really
# closed (by the frame limit, neither OK nor Cancel, so the dialog writes the graph it holds into
# the effect and keeps it for next time), and --save writes what the effect holds afterwards.
. "$(dirname "$0")/host_window.sh"
under_xvfb "" "no window can be drawn" "$@"
host=$2
private_home
out=$HOME/host.out
saved=$HOME/saved.json

"$host" --edit --size 320x180 --frames 4 --exit-after 5 --save "$saved" >"$out" 2>&1 || {
  echo "zelvo-host failed:"
  cat "$out"
  exit 1
}
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
grep -q "^OK" "$out" && fail "a run that no one pressed OK in is reported as OK"
grep -q "^closed by a smoke test, neither OK nor Cancel: " "$out" || fail "the report does not say how the window closed"
grep -q "kept for next time" "$out" || fail "the report does not say that the edits were kept"
log="$HOME/Library/Application Support/Quenmark/Zelvo/avx.log"
grep -q "Zelvo window closed: closed by a smoke test (" "$log" || {
  echo "avx.log has no smoke-test closing line:"
  cat "$log"
  exit 1
}
# The default filter graph of three effects is what the effect holds after the dialog wrote it.
[ "$(grep -c '"kind": "effect"' "$saved")" -eq 3 ] || fail "--save did not write the three effects the effect holds"
grep -q "^saved the graph of 3 nodes as graph JSON in $saved" "$out" || fail "the save is not reported"
echo "a scripted exit is reported as the frame limit closed it, and --save wrote what the effect holds"
