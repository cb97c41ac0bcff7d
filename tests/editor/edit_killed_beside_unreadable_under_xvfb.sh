#!/bin/sh
# edit_killed_beside_unreadable_under_xvfb.sh ZELVO_HOST: a session whose effect has one recovery
# slot cut short and another holding the record of a session killed before (offered back in the
# banner, which is left unanswered) still autosaves its work: three nodes added, then the host
# killed with SIGKILL, the work is on the disk in a slot of its own, the two other slots are
# byte for byte as they were, and the next opening offers that work back.
. "$(dirname "$0")/host_window.sh"
under_xvfb "xdotool" "no window can be typed into" "$@"
host=$2
private_home
support="$HOME/Library/Application Support/Quenmark/Zelvo"
recovery="$support/Recovery"
log="$support/avx.log"
out=$HOME/host.out

fail() {
  echo "$1:"
  cat "$out"
  [ -f "$log" ] && cat "$log"
  ls -la "$recovery"
  exit 1
}

# A scripted run leaves the record of the effect's session in its first slot: its name is the
# effect's, and its text the base of the two slots made here.
"$host" --edit --size 640x360 --frames 12 --exit-after 5 >"$out" 2>&1 || fail "zelvo-host failed"
first=$(ls "$recovery"/*.json 2>/dev/null | head -n 1)
[ -n "$first" ] || fail "the scripted run left no recovery record"
hash=$(basename "$first" .json)
cut="$recovery/$hash.json"
offered="$recovery/$hash-2.json"
# The killed session's record: the effect's graph with its Glow renamed, so that it differs from
# what the effect holds; the first slot, half of a record, as a crash leaves one.
sed 's/"name":"Glow"/"name":"Glow before the crash"/' "$first" >"$offered"
grep -q "Glow before the crash" "$offered" || fail "the record holds no node named Glow"
head -c $(($(wc -c <"$first") / 2)) "$first" >"$cut.half"
mv "$cut.half" "$cut"
cp "$cut" "$HOME/cut.before"
cp "$offered" "$HOME/offered.before"

open_editor_window "$host" "$out"
wait_shown "$out" 1
# Three Blurs through Add Node (the toolbar's first button, top left), the banner left unanswered;
# each is in the graph once an autosave holds it, and the last autosave holds the six effects.
for effects in 4 5 6; do
  xdotool mousemove --window "$window" 47 19 click 1
  xdotool type --delay 50 "Blur"
  xdotool key Return
  wait_record $effects "$recovery" "$hash-*.json" "$offered"
done
kill -9 $pid
wait $pid 2>/dev/null
cmp -s "$cut" "$HOME/cut.before" || fail "the slot cut short was written over"
cmp -s "$offered" "$HOME/offered.before" || fail "the offered slot was written over"
echo "killed after three nodes: the work is in $(basename "$record"), the two other slots as they were"

# The next opening offers the six effects back: a scripted run keeps the offer for later, and the
# graph its effect holds is the one it opened with (three effects).
"$host" --edit --size 640x360 --frames 12 --exit-after 5 --save "$HOME/after.json" >"$out" 2>&1 ||
  fail "zelvo-host failed at the next opening"
cmp -s "$cut" "$HOME/cut.before" || fail "the next opening wrote over the slot cut short"
grep -q '"nodes":6' "$record" || fail "the next opening lost the six effects"
[ "$(grep -c '"kind": "effect"' "$HOME/after.json")" -eq 3 ] || fail "the offer was taken without Restore"
echo "the next opening kept the six effects to offer and the slot cut short as it was"
