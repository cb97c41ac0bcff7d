#!/bin/sh
# The main job as a user runs it, at a small size: zelvo-host writes one PNG per frame, each
# different from the source frame written beside it, and reports its speed.
# usage: main_job_frames.sh ZELVO_HOST
set -eu
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Frames of an earlier, longer run must not pass for this run's.
mkdir -p "$work/out"
echo earlier >"$work/out/frame_0005.png"
echo earlier >"$work/out/source_0003.png"
if ! HOME="$work/home" "$host" --frames 3 --size 640x360 --out "$work/out" --sources >"$work/printed" 2>&1; then
  cat "$work/printed"
  exit 1
fi
for n in 0000 0001 0002; do
  frame="$work/out/frame_$n.png"
  source="$work/out/source_$n.png"
  [ -s "$frame" ] || { echo "no $frame"; exit 1; }
  [ -s "$source" ] || { echo "no $source"; exit 1; }
  if cmp -s "$frame" "$source"; then echo "frame $n is its source unchanged"; exit 1; fi
  # 640 x 360 RGBA pixels are 921600 bytes: a compressed frame is far smaller.
  [ "$(wc -c <"$frame")" -lt 300000 ] || { echo "$frame is not compressed"; exit 1; }
done
[ ! -e "$work/out/frame_0003.png" ] || { echo "more frames than asked for"; exit 1; }
for left in frame_0005.png source_0003.png; do
  [ ! -e "$work/out/$left" ] || { echo "$left of an earlier run is still there"; exit 1; }
  grep -q "$left" "$work/printed" || { echo "$left removed without a word"; cat "$work/printed"; exit 1; }
done
grep -q "frames per second" "$work/printed" || { cat "$work/printed"; exit 1; }
