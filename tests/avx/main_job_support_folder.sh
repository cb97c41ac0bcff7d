#!/bin/sh
# Where the main job says its log is, the log is. A home whose support folder is refused keeps no
# log, and the run says so and why instead of naming a log that is never written ("refused"); a
# user with no home keeps one folder below the temporary folder that every run (and every copy of
# the engine's code in the process) finds again, not new folders each run ("no-home").
# usage: main_job_support_folder.sh refused|no-home ZELVO_HOST [ZELVO_BUNDLE_SHELL]
# Exits 77 (skipped) with the reason when the case cannot be set up here.
set -u
part=$1
host=$2
. "$(dirname "$0")/main_job_work.sh"
export ZELV_GPU=0
run() {
  "$@" --frames 1 --size 64x36 --out "$work/tmp/out" >"$work/printed" 2>&1 || fail "zelvo-host failed"
}
# printed_log: the path the run printed as its avx.log.
printed_log() { sed -n 's/^avx.log: //p' "$work/printed"; }
skip() {
  echo "skipped: $1"
  exit 77
}
chmod 755 "$work"
mkdir -m 1777 "$work/tmp"

if [ "$part" = refused ]; then
  . "$(dirname "$0")/../support/groups_of_users.sh"
  mkdir -m 775 "$work/shared-home"
  # A group of the user alone lets nobody else write: the home's is one another user is in.
  shared=$(group_of others "$(id -u)")
  [ -n "$shared" ] || skip "no group of this machine holds another user"
  chgrp "${shared% *}" "$work/shared-home" 2>/dev/null ||
    skip "the home can't be given a group another user is in (only root may give any)"
  chmod 775 "$work/shared-home"
  run env HOME="$work/shared-home" TMPDIR="$work/tmp" "$host"
  grep -q "^avx.log: not kept: $work/shared-home is writable by the group" "$work/printed" ||
    fail "a refused support folder is not named as such"
  [ ! -e "$work/shared-home/Library/Application Support/Quenmark/Zelvo/avx.log" ] || fail "a log was kept in a refused folder"
  echo "a refused support folder is named as refused and keeps no log"
  exit 0
fi

# A user the password database does not know, with no HOME: only root can become one.
[ "$(id -u)" -eq 0 ] || skip "a user without a home is made by changing to uid 54321, which only root may do"
command -v setpriv >/dev/null 2>&1 || skip "a user without a home is made with setpriv, which is absent"
# The build tree may sit where other users cannot enter (a clone in root's home, or in a private
# temporary folder): that user runs a copy of the host and of the bundle beside it, in the work
# folder, with the sanitizers' lists copied beside them too.
. "$(dirname "$0")/../support/sanitizer_lists.sh"
copy_for_others "$work/bin" "$host" "$3" || fail "the host and its bundle could not be copied"
shell=$copied_library
as_other() { setpriv --reuid=54321 --regid=54321 --clear-groups "$@"; }
as_other test -x "$work/bin/$(basename "$host")" -a -r "$shell" ||
  skip "the work folder $work is out of reach of uid 54321 (its temporary folder is private)"
nohome() {
  (cd "$work" && as_other env -u HOME TMPDIR="$work/tmp" ZELV_ENGINE_PATH="$shell" \
    "$work/bin/$(basename "$host")" "$@")
}
rm -rf "$work/tmp/out"
run nohome
first=$(printed_log)
run nohome
[ "$(printed_log)" = "$first" ] || fail "a second run names another log than $first"
[ "$first" = "$work/tmp/Quenmark/Zelvo/avx.log" ] || fail "the log of a user without a home is not in the temporary folder"
[ "$(grep -c "render mode: " "$first")" -eq 2 ] || fail "$first does not hold the lines of both runs"
[ "$(ls -A "$work/tmp" | tr '\n' ' ')" = "Quenmark out " ] || {
  ls -A "$work/tmp"
  fail "runs without a home left other folders"
}
echo "the printed avx.log of a user without a home is where the log is"
