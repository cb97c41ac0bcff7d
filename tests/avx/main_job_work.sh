# Sourced by the main-job scripts: a work folder removed at exit, and `fail`, which names what went
# wrong, shows what the host printed (into "$work/printed") and ends the script.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The system's fixed folders are read below the work folder, empty, which a second user the script
# runs a program as reaches as they reach the real ones.
export ZELVO_SYSTEM_ROOT="$work/system-root"
fail() {
  echo "$1:"
  cat "$work/printed"
  exit 1
}
# carry_host HOST SHELL [MORE...]: copies of the host, of the bundle holding SHELL and of MORE in
# "$work/bin", for a user who can't enter the build tree (a clone in root's home, a private
# temporary folder), with every list the sanitizers' options name copied beside them; sets
# `carried_host` and `carried_shell` to the copies of HOST and SHELL.
carry_host() {
  carried_bundle=$(dirname "$(dirname "$(dirname "$2")")")
  carried_shell="$work/bin/$(basename "$carried_bundle")/Contents/$(basename "$(dirname "$2")")/$(basename "$2")"
  carried_host="$work/bin/$(basename "$1")"
  carried_from=$1
  shift 2
  mkdir -m 755 "$work/bin"
  for from in "$carried_from" "$carried_bundle" "$@"; do
    # Copies, never links: a link to a built file changes that file's status for every other run
    # that has judged it.
    cp -R --reflink=auto "$from" "$work/bin/" || fail "$from could not be copied"
  done
  . "$(dirname "$0")/../support/sanitizer_lists.sh"
  carry_sanitizer_lists "$work/bin" || fail "the sanitizers' lists could not be copied"
}
# until_printed PATTERN COMMAND...: runs COMMAND, what it prints going into "$work/printed", until
# a line of that matches PATTERN or it ends, and then ends it: for a run that goes on for long
# once it has said what is asked of it (--bench).
# COMMAND runs in a process group of its own, which ends whole, and the function returns only
# once no process of it is left: one it started (the benchmark's second process) would otherwise
# go on writing into the folders the next case makes afresh.
until_printed() {
  pattern=$1
  shift
  : >"$work/printed"
  setsid "$@" >"$work/printed" 2>&1 &
  pid=$!
  tries=0
  until grep -q "$pattern" "$work/printed" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || break
    [ $tries -lt 600 ] || break
    sleep 0.2
    tries=$((tries + 1))
  done
  kill -9 -$pid 2>/dev/null
  wait $pid 2>/dev/null
  tries=0
  while kill -0 -$pid 2>/dev/null; do
    [ $tries -lt 600 ] || fail "$*: its processes did not end within a minute"
    sleep 0.1
    tries=$((tries + 1))
  done
}
# as ME COMMAND...: COMMAND run as ME (through setpriv, for another user than root), in the work
# folder, with the home "$work/home-ME".
as() {
  who=$1
  shift
  if [ "$who" -eq 0 ]; then
    (cd "$work" && HOME="$work/home-$who" "$@")
  else
    (cd "$work" && HOME="$work/home-$who" setpriv --reuid="$who" --regid="$who" --clear-groups "$@")
  fi
}
