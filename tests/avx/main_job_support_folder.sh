#!/bin/sh
# Where the main job says its log is, the log is. A home whose support folder is refused keeps no
# log, and the run says so and why instead of naming a log that is never written ("refused"); a
# user with no home keeps one folder below the temporary folder that every run (and every copy of
# the engine's code in the process) finds again, not new folders each run ("no-home").
# A Quenmark folder left open to others, in which another user renamed the support folder away,
# is closed by the host's very first call that names the support folder (it reads its GPU setting
# long before the engine starts), and what that found is in the new support folder's avx.log: the
# folder closed, and the old support folder named among the user's own folders ("open-quenmark").
# usage: main_job_support_folder.sh refused|no-home|open-quenmark ZELVO_HOST [ZELVO_BUNDLE_SHELL]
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

if [ "$part" = open-quenmark ]; then
  [ "$(id -u)" -eq 0 ] || skip "another user renaming the support folder needs root (setpriv to uid 65534 and 65533)"
  command -v setpriv >/dev/null 2>&1 || skip "setpriv is absent, so nothing can run as another user"
  carry_host "$host" "$3"
  as_user() {
    who=$1
    shift
    if [ "$who" -eq 0 ]; then "$@"; else setpriv --reuid="$who" --regid="$who" --clear-groups "$@"; fi
  }
  for pair in "0 65534" "65534 65533"; do
    runner=${pair% *} other=${pair#* }
    home="$work/home-$runner"
    quenmark="$home/Library/Application Support/Quenmark"
    mkdir -p "$quenmark/Zelvo"
    echo "a crash record" >"$quenmark/Zelvo/crashes.txt"
    chown -R "$runner:$runner" "$home"
    chmod 755 "$home" "$home/Library" "$home/Library/Application Support"
    chmod 700 "$quenmark/Zelvo"
    chmod 777 "$quenmark"
    setpriv --reuid="$other" --regid="$other" --clear-groups mv "$quenmark/Zelvo" "$quenmark/Zelvo-was" ||
      fail "uid $other could not rename the support folder away"
    rm -rf "$work/tmp/out"
    (cd "$work" && HOME="$home" ZELV_ENGINE_PATH="$carried_shell" as_user "$runner" "$carried_host" \
      --frames 1 --size 64x36 --out "$work/tmp/out") >"$work/printed" 2>&1 || fail "zelvo-host failed as uid $runner"
    log="$quenmark/Zelvo/avx.log"
    [ "$(printed_log)" = "$log" ] || fail "the run does not name $log"
    grep -q "^[0-9-]* [0-9:]*  $quenmark was open to other users (mode 0777); it is the user's alone now (0700)$" \
      "$log" || fail "run as uid $runner, $log does not say the Quenmark folder was closed: $(cat "$log")"
    grep -q "^[0-9-]* [0-9:]*  $quenmark was open to other users, who could rename what it holds, and $quenmark/Zelvo is not there: .* one of which may be the old one: Zelvo-was$" \
      "$log" || fail "run as uid $runner, $log does not name the renamed support folder: $(cat "$log")"
    [ "$(stat -c %a "$quenmark")" = 700 ] || fail "the Quenmark folder was left open"
    [ "$(cat "$quenmark/Zelvo-was/crashes.txt")" = "a crash record" ] || fail "the old support folder lost its records"
    echo "run as uid $runner, uid $other renaming: the closed Quenmark folder and the old support folder are in the log"
  done
  exit 0
fi

# A user the password database does not know, with no HOME: only root can become one.
[ "$(id -u)" -eq 0 ] || skip "a user without a home is made by changing to uid 54321, which only root may do"
command -v setpriv >/dev/null 2>&1 || skip "a user without a home is made with setpriv, which is absent"
# The build tree may sit where other users cannot enter (a clone in root's home, or in a private
# temporary folder): that user runs copies of the host and of the bundle beside it.
carry_host "$host" "$3"
shell=$carried_shell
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
