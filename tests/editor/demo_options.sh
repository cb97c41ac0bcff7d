#!/bin/sh
# zelvo-editor-demo's command line as zelvo-host's: a value it does not take ends with status 2 and
# one line naming it, --help with status 0, and a screenshot that cannot be written with status 1.
# With --second-user, the screenshot's file as another user could have placed it instead: run as
# root, with "nobody" as the other user, from a copy of the demo that user can reach (the build
# tree may sit in a folder only root can enter); status 77 says why it could not run here.
# usage: demo_options.sh ZELVO_EDITOR_DEMO [--second-user]
set -u
demo=$1
mode=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
skip() {
  echo "skipped: $*"
  exit 77
}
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
if [ "$mode" != --second-user ]; then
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
fi

# A file already at FILE is never removed first, nor taken for the new screenshot: through another
# user's link in a shared sticky folder, or a second name of root's link there, nothing in the
# private folder it leads to is written or removed; and where the screenshot can't be written, a
# PNG left from before does not pass for it.
command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is absent, so no window can open"
command -v setpriv >/dev/null 2>&1 || skip "setpriv is absent, so nothing can run as nobody"
[ "$(id -u)" -eq 0 ] || skip "only root may run programs as nobody"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
chmod 755 "$work"
# The system's fixed folders are read below the work folder, empty, which nobody reaches as they
# reach the real ones.
export ZELVO_SYSTEM_ROOT="$work/system-root"
mkdir -m 755 "$work/bin"
cp "$demo" "$work/bin/zelvo-editor-demo"
demo="$work/bin/zelvo-editor-demo"
. "$(dirname "$0")/../support/sanitizer_lists.sh"
carry_sanitizer_lists "$work/bin" || {
  echo "the sanitizers' lists could not be copied into $work/bin"
  exit 1
}
as_nobody test -x "$demo" || skip "nobody cannot reach $work (its temporary folder is private)"
mkdir -m 1777 "$work/shared"
mkdir -m 0700 "$work/private"
printf 'kept\n' >"$work/private/shot.png"
chmod 755 "$work"
as_nobody ln -s "$work/private" "$work/shared/theirs"
ln -s "$work/private" "$work/roots"
ln "$work/roots" "$work/shared/second"
for link in theirs second; do
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$demo" --frames 2 --size 800x500 \
    --screenshot "$work/shared/$link/shot.png" >"$work/printed" 2>&1
  got=$?
  if [ "$got" -ne 1 ] || [ "$(cat "$work/private/shot.png")" != kept ]; then
    echo "a screenshot through $link in a shared folder: status $got (wanted 1), the private file now:"
    ls -l "$work/private"
    cat "$work/printed"
    failed=1
  fi
done
mkdir -m 0755 "$work/nobodys" "$work/nobodys/home"
printf '\211PNG\r\n\032\n\0\0\0\0IEND\256B`\202' >"$work/nobodys/shot.png"
chown 65534:65534 "$work/nobodys" "$work/nobodys/home" "$work/nobodys/shot.png"
chmod 0555 "$work/nobodys"
as_nobody env HOME="$work/nobodys/home" xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$demo" --frames 2 \
  --size 800x500 --screenshot "$work/nobodys/shot.png" >"$work/printed" 2>&1
got=$?
if [ "$got" -ne 1 ] || ! grep -qF "could not be written to $work/nobodys/shot.png" "$work/printed"; then
  echo "a screenshot that can't replace a whole PNG from before: status $got (wanted 1), printed:"
  cat "$work/printed"
  failed=1
fi
chmod 0755 "$work/nobodys"
exit $failed
