#!/bin/sh
# zelvo-editor-demo's command line as zelvo-host's: a value it does not take ends with status 2 and
# one line naming it, --help with status 0, and a screenshot that cannot be written with status 1.
# usage: demo_options.sh ZELVO_EDITOR_DEMO
set -u
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() {  # expect STATUS TEXT ARGS...: the status, and TEXT in what the program printed
  want=$1 text=$2
  shift 2
  "$demo" "$@" >"$work/printed" 2>&1
  got=$?
  if [ "$got" -ne "$want" ] || ! grep -qF -- "$text" "$work/printed"; then
    echo "zelvo-editor-demo $*: status $got (wanted $want), printed:"
    cat "$work/printed"
    failed=1
  fi
}
for frames in 0 -3 abc 12.5 99999999999; do
  expect 2 "--frames" --frames "$frames"
done
for size in 0x0 100000x100000 1280 1280x-720 x720; do
  expect 2 "--size" --size "$size"
done
expect 2 "--frobnicate" --frobnicate
expect 2 "--screenshot needs a value" --screenshot
expect 0 "--frames N" --help
if [ "$(wc -l <"$work/printed")" -lt 5 ]; then echo "--help says too little"; failed=1; fi
if command -v xvfb-run >/dev/null 2>&1; then
  shot="$work/missing/shot.png"
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$demo" --frames 2 --size 800x500 --screenshot "$shot" \
    >"$work/printed" 2>&1
  got=$?
  if [ "$got" -ne 1 ] || ! grep -qF "could not be written to $shot" "$work/printed"; then
    echo "an unwritable screenshot: status $got (wanted 1), printed:"
    cat "$work/printed"
    failed=1
  fi
fi
exit $failed
