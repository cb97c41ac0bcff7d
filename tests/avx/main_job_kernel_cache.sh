#!/bin/sh
# The OpenCL runtime on the processor (PoCL) keeps compiled kernels, shared libraries it loads and
# runs later, in a cache folder. Whichever part of the host asks OpenCL first (--bench asks for the
# platforms before the engine is loaded; the main job's render starts it in the engine), no folder
# of that cache is made in, or reached through, a folder of another user's: a refused home whose
# .cache is their link, a shared sticky home where they made .cache, or an XDG_CACHE_HOME not yet
# made in a shared sticky folder, which the run must make itself, as the user's own.
# usage: main_job_kernel_cache.sh ZELVO_HOST
set -u
host=$1
. "$(dirname "$0")/main_job_work.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: planting another user's folders needs root (chown to uid 54321)"
  exit 77
fi
other=54321
unset POCL_CACHE_DIR XDG_CACHE_HOME ZELV_GPU
export ZELV_OPENCL_CPU=1
# The host runs the OpenCL runtime, whose compiler can leave a thread-local slot of a library it
# loaded stale: the leak checker, reading it at exit, then crashes. Not scanning those blocks can
# only report more leaks, never hide one (as the test programs that run OpenCL do).
export LSAN_OPTIONS="use_tls=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
chmod 755 "$work"

fresh() {
  rm -rf "$work/case"
  mkdir -m 755 "$work/case"
  mkdir -m 755 "$work/case/theirs"
  chown $other:$other "$work/case/theirs"
  mkdir -m 1777 "$work/case/shared" "$work/case/tmp"
}
# The cases: what is planted, and the environment the run gets.
plant() {
  case $1 in
  refused-home-link)
    mkdir -m 755 "$work/case/home"
    ln -s "$work/case/theirs" "$work/case/home/.cache"
    chown -h $other:$other "$work/case/home/.cache"
    chown $other:$other "$work/case/home"
    echo "HOME=$work/case/home" ;;
  their-cache-in-shared-home)
    mkdir -m 777 "$work/case/shared/.cache"
    chown $other:$other "$work/case/shared/.cache"
    echo "HOME=$work/case/shared" ;;
  xdg-not-yet-made)
    mkdir -m 700 "$work/case/home"
    echo "HOME=$work/case/home XDG_CACHE_HOME=$work/case/shared/xdg" ;;
  esac
}
# Runs the caller with the environment given; --bench is ended once its OpenCL query has run and it
# says what it renders on.
run() {
  caller=$1
  shift
  if [ "$caller" = bench ]; then
    # In a process group of its own, with the second process it starts for the CPU figures.
    setsid env "$@" TMPDIR="$work/case/tmp" "$host" --bench >"$work/printed" 2>&1 &
    pid=$!
    tries=0
    until grep -q "^benchmark, " "$work/printed" 2>/dev/null; do
      kill -0 $pid 2>/dev/null || break
      [ $tries -lt 600 ] || break
      sleep 0.2
      tries=$((tries + 1))
    done
    # Both processes end, and the next case's folders are made only once neither is left: the
    # second, ended alone, would go on writing into the folders the next case makes afresh.
    kill -9 -$pid 2>/dev/null
    wait $pid 2>/dev/null
    tries=0
    while kill -0 -$pid 2>/dev/null; do
      [ $tries -lt 600 ] || fail "$caller: the benchmark's processes did not end within a minute"
      sleep 0.1
      tries=$((tries + 1))
    done
    grep -q "^benchmark, .* built-ins on OpenCL" "$work/printed" || fail "$caller: no OpenCL device was found"
  else
    env "$@" TMPDIR="$work/case/tmp" "$host" --frames 1 --size 64x36 --out "$work/case/out" \
      >"$work/printed" 2>&1 || fail "$caller: the main job failed"
  fi
}

check() {
  what=$1
  [ -z "$(ls -A "$work/case/theirs")" ] || {
    find "$work/case/theirs" >>"$work/printed"
    fail "$what: the runtime's cache reached another user's folder"
  }
  if [ -d "$work/case/shared/.cache" ]; then
    [ -z "$(ls -A "$work/case/shared/.cache")" ] || fail "$what: the runtime wrote into another user's .cache"
  fi
  # Every folder the run made in the shared folder is the user's own, with no access for others.
  others=$(find "$work/case/shared" "$work/case/tmp" -mindepth 1 -maxdepth 3 -type d \
    \( ! -user "$(id -u)" -o -perm /077 \) ! -path "$work/case/shared/.cache")
  [ -z "$others" ] || fail "$what: folders made in a shared folder are not the user's alone: $others"
}

for caller in bench main-job; do
  for planted in refused-home-link their-cache-in-shared-home xdg-not-yet-made; do
    [ "$caller" = main-job ] && [ "$planted" != refused-home-link ] && continue
    fresh
    environment=$(plant "$planted")
    # shellcheck disable=SC2086
    run "$caller" $environment
    check "$caller, $planted"
  done
done
echo "no folder of the kernel cache is made in or through another user's folder"
