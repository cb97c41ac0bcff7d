# Sourced by the main-job scripts: a work folder removed at exit, and `fail`, which names what went
# wrong, shows what the host printed (into "$work/printed") and ends the script.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$1:"
  cat "$work/printed"
  exit 1
}
