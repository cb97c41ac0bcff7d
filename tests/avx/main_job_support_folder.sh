#!/bin/sh
# Where the main job says its log is, the log is. A user with no home keeps one folder below the
# temporary folder that every run (and every copy of the engine's code in the process) finds
# again, not new folders each run; a home whose support folder is refused keeps no log, and the
# run says so and why instead of naming a log that is never written.
# usage: main_job_support_folder.sh ZELVO_HOST
set -u
host=$1
. "$(dirname "$0")/main_job_work.sh"
export ZELV_GPU=0
run() {
  "$@" --frames 1 --size 64x36 --out "$work/tmp/out" >"$work/printed" 2>&1 || fail "zelvo-host failed"
}
# printed_log: the path the run printed as its avx.log.
printed_log() { sed -n 's/^avx.log: //p' "$work/printed"; }
chmod 755 "$work"
mkdir -m 1777 "$work/tmp"

mkdir -m 775 "$work/shared-home"
run env HOME="$work/shared-home" TMPDIR="$work/tmp" "$host"
grep -q "^avx.log: not kept: $work/shared-home is writable by the group" "$work/printed" ||
  fail "a refused support folder is not named as such"
[ ! -e "$work/shared-home/Library/Application Support/Quenmark/Zelvo/avx.log" ] || fail "a log was kept in a refused folder"

# A user the password database does not know, with no HOME: only root can become one.
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "skipped the user without a home: it needs root and setpriv"
  exit 0
fi
nohome() { setpriv --reuid=54321 --regid=54321 --clear-groups env -u HOME TMPDIR="$work/tmp" "$host" "$@"; }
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
echo "the printed avx.log is where the log is, and a refused folder is named as refused"
