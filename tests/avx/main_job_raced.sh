# Sourced by the main-job scripts in which another user races the host, after `set -eu`, with the
# host and the bundle's shell as $1 and $2: a work folder removed at exit (a script that started
# processes of its own first ends them in `before_exit`), `skip` and `fail`, the system's python3
# as `python`, and copies of the host and the bundle that uid 65534 can run (`host`,
# ZELV_ENGINE_PATH). Exits 77 (skipped), saying why, where that can't be set up here.
host=$1
work=$(mktemp -d)
before_exit() { :; }
trap 'before_exit; rm -rf "$work"' EXIT
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "another user racing the host needs root (setpriv to uid 65534 and 65533)"
command -v setpriv >/dev/null 2>&1 || skip "setpriv is absent, so nothing can run as another user"
# The system's own, which every user reaches (a python3 first on PATH may be root's alone).
python=/usr/bin/python3
[ -x "$python" ] || skip "$python is absent, so no one races the host"
export ZELV_GPU=0
# The system's fixed folders are read below the work folder, empty.
export ZELVO_SYSTEM_ROOT="$work/system-root"
unset POCL_CACHE_DIR XDG_CACHE_HOME MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR TMPDIR
chmod 755 "$work"

# The build tree may sit where nobody cannot enter: they run a copy of the host and the bundle.
. "$(dirname "$0")/../support/sanitizer_lists.sh"
copy_for_others "$work/bin" "$host" "$2" || fail "the host and its bundle could not be copied"
host=$copied_host
export ZELV_ENGINE_PATH="$copied_library"
setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$host" -a -r "$ZELV_ENGINE_PATH" ||
  skip "the work folder $work is out of reach of nobody (its temporary folder is private)"

# run_host RUNNER CASE OUT FRAMES: the host run as RUNNER in the folder CASE with the home CASE/home,
# writing FRAMES frames of 160x90 into OUT; what it prints goes to CASE/printed and CASE/said, and
# its status to `status`.
run_host() {
  status=0
  (cd "$2" && HOME="$2/home" setpriv --reuid="$1" --regid="$1" --clear-groups \
    "$host" --frames "$4" --size 160x90 --out "$3" >"$2/printed" 2>"$2/said") || status=$?
}
