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
