#!/bin/sh
# edit_save_under_xvfb.sh ZELVO_HOST: --save takes the place of what stands where the graph goes
# and never writes through it. A link planted there (as another user may in a shared folder) is
# replaced while the file it points at keeps its bytes; a save that cannot be written (a full
# disk; here the file size limit) fails and leaves the graph saved before whole, with no piece of
# the new one beside it. With a home whose support folder is refused, the dialog's end is reported
# as unknown, and why, not as a dialog that did not say how it ended.
. "$(dirname "$0")/host_window.sh"
under_xvfb "" "no window can be drawn" "$@"
host=$2
private_home
out=$HOME/host.out
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
edit() { "$host" --edit --size 320x180 --frames 4 --exit-after 5 "$@" >"$out" 2>&1; }
mkdir "$HOME/shared"
head -c 1048576 /dev/zero | tr '\0' 'r' >"$HOME/owner-only.bin"
chmod 600 "$HOME/owner-only.bin"
cp "$HOME/owner-only.bin" "$HOME/expected.bin"
saved=$HOME/shared/saved.json
ln -s "$HOME/owner-only.bin" "$saved"
edit --save "$saved" || fail "zelvo-host failed"
[ ! -L "$saved" ] || fail "the link planted as the saved graph is still there"
cmp -s "$HOME/owner-only.bin" "$HOME/expected.bin" || fail "the graph was written through the link"
[ "$(grep -c '"kind": "effect"' "$saved")" -eq 3 ] || fail "--save did not write the three effects the effect holds"

cp "$saved" "$HOME/before.json"
status=0
(
  trap '' XFSZ
  ulimit -f 1
  exec "$host" --edit --size 320x180 --frames 4 --exit-after 5 --save "$saved"
) >"$out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "a save that could not be written ended with status $status, not 1"
grep -q "saved.json" "$out" || fail "the failure does not name the file"
cmp -s "$saved" "$HOME/before.json" || fail "the graph saved before is not whole"
[ "$(ls -A "$HOME/shared")" = "saved.json" ] || fail "something beside the saved graph is left in its folder"

mkdir -m 775 "$HOME/shared-home"
# A group of the user alone lets nobody else write: the home's is one another user is in.
. "$(dirname "$0")/../support/groups_of_users.sh"
shared=$(group_of others "$(id -u)")
chgrp "${shared% *}" "$HOME/shared-home" 2>/dev/null || {
  echo "skipped: the home can't be given a group another user is in (only root may give any)"
  exit 77
}
chmod 775 "$HOME/shared-home"
HOME="$HOME/shared-home" "$host" --edit --size 320x180 --frames 4 --exit-after 5 >"$out" 2>&1 ||
  fail "zelvo-host failed with a refused home"
grep -q "without saying how" "$out" && fail "a refused support folder is reported as a dialog that did not say how it ended"
grep -q "how the dialog ended is not known: avx.log is not kept ($HOME/shared-home is writable by the group" "$out" ||
  fail "the report does not say why the dialog's end is not known"
echo "--save replaces a link and keeps the old graph when it cannot write; a refused folder is named"
