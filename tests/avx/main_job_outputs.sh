#!/bin/sh
# The main job's frames take the place of what stands where they go and never write through it:
# a link planted as a frame (as another user may in a shared folder) is replaced while the file it
# points at keeps its bytes, and a run that cannot write its frames (a full disk; here the file
# size limit) fails and leaves the frames of the run before whole, with no piece of a new one.
# usage: main_job_outputs.sh ZELVO_HOST
set -u
host=$1
. "$(dirname "$0")/main_job_work.sh"
mkdir -p "$work/out" "$work/home"
head -c 1048576 /dev/zero | tr '\0' 'r' >"$work/owner-only.bin"
chmod 600 "$work/owner-only.bin"
cp "$work/owner-only.bin" "$work/expected.bin"
ln -s "$work/owner-only.bin" "$work/out/frame_0000.png"
# The CPU renders: an OpenCL runtime's own cache would meet the size limit below.
export ZELV_GPU=0
HOME="$work/home" "$host" --frames 2 --size 320x180 --out "$work/out" >"$work/printed" 2>&1 ||
  fail "zelvo-host failed"
[ ! -L "$work/out/frame_0000.png" ] || fail "the link planted as frame_0000.png is still there"
cmp -s "$work/owner-only.bin" "$work/expected.bin" || fail "the frame was written through the link"
[ "$(head -c 4 "$work/out/frame_0000.png" | tail -c 3)" = PNG ] || fail "frame_0000.png is no PNG"

mkdir "$work/before"
cp "$work/out/"* "$work/before/"
status=0
(
  trap '' XFSZ
  ulimit -f 1
  HOME="$work/home" exec "$host" --frames 2 --size 320x180 --out "$work/out"
) >"$work/printed" 2>&1 || status=$?
[ $status -eq 1 ] || fail "a run that could not write its frames ended with status $status, not 1"
grep -q "frame_000[01].png" "$work/printed" || fail "the failure does not name the frame"
for frame in frame_0000.png frame_0001.png; do
  cmp -s "$work/out/$frame" "$work/before/$frame" || fail "$frame of the run before is not whole"
done
[ "$(ls -A "$work/out" | tr '\n' ' ')" = "frame_0000.png frame_0001.png " ] || {
  ls -A "$work/out"
  fail "something beside the frames is left in the folder"
}
echo "a link in a frame's place is replaced, and frames that cannot be written leave the old ones whole"
