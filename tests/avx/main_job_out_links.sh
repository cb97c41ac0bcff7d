#!/bin/sh
# Folders the host writes into are never reached through a link in a folder another user may write
# to (one every user may write to, sticky as /tmp or not, one their group may write to, or one of
# their own), whoever owns the link, whether or not the kernel's protected-symlinks rule is on, nor
# through ".." after such a link: another user's link planted there, root's own link moved there
# out of a folder their group may write to, or given a second name there whose first name then
# went. The run is refused with the reason, and the folder the link points at (here a private
# folder of the user's own, holding frames of its own) keeps every file. A link in a folder only
# the user may write to is followed, and the frames of an earlier, longer run go only from the
# folder really written. With a refused home whose Library is such a link, nothing is made through
# it, and a refused XDG_CACHE_HOME is named.
# usage: main_job_out_links.sh ZELVO_HOST
set -u
host=$1
. "$(dirname "$0")/main_job_work.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: planting another user's links needs root (chown to uid 54321)"
  exit 77
fi
export ZELV_GPU=0
unset POCL_CACHE_DIR XDG_CACHE_HOME
other=54321
chmod 755 "$work"
mkdir -m 1777 "$work/shared"
mkdir -m 755 "$work/theirs"
chown $other:$other "$work/theirs"
mkdir -m 777 "$work/open"
chmod 777 "$work/open"
mkdir -m 775 "$work/group"
chmod 775 "$work/group"
chown "$(id -u):$other" "$work/group"
mkdir -m 700 "$work/home"
mkdir -m 755 "$work/mine"

# A private folder of the user's own with frames in it; what it holds, file by file.
plant_private() {
  rm -rf "$work/private"
  mkdir -m 700 "$work/private"
  for frame in 0000 0009; do echo "kept $frame" >"$work/private/frame_$frame.png"; done
}
held() { (cd "$work/private" && ls -A | while read -r f; do echo "$f $(cksum <"$f")"; done); }
# link AT OWNER: a link at AT to the private folder, owned by OWNER.
link() {
  rm -rf "$1"
  ln -s "$work/private" "$1"
  chown -h "$2:$2" "$1"
}
# How the link at AT comes to stand there: planted by the other user ("theirs"), root's own moved
# there out of the folder the other user's group may write to ("moved"), or root's own given a
# second name there in the user's own folder, the first name then removed ("renamed").
how=theirs
place() {
  case $how in
  theirs) link "$1" $other ;;
  moved)
    link "$work/group/roots" 0
    rm -rf "$1"
    mv "$work/group/roots" "$1"
    ;;
  renamed)
    link "$work/mine/roots" 0
    rm -rf "$1"
    ln -P "$work/mine/roots" "$1"
    rm "$work/mine/roots"
    ;;
  esac
}
# What the refusal says of the link, by how it came there.
says() {
  if [ $how = theirs ]; then
    echo "is a link that another user (uid $other) owns in"
  else
    echo "is a link in a folder every user may write to: another user may have put it there"
  fi
}

# Each refused case: where the link goes, the folder the run runs in, and its arguments.
refused() {
  what="$1 ($how)" at=$2 dir=$3
  shift 3
  plant_private
  before=$(held)
  place "$at"
  status=0
  (cd "$dir" && HOME="$work/home" "$host" "$@") >"$work/printed" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "$what: the run ended with status $status, not 1"
  grep -qF "$(says)" "$work/printed" || fail "$what: the refusal does not name the link and why"
  [ "$(held)" = "$before" ] || fail "$what: the private folder the link points at was changed"
}
refused "the default out in a shared folder" "$work/shared/out" "$work/shared" --frames 2 --size 64x36
refused "--out in a shared folder" "$work/shared/out" "$work" --frames 2 --size 64x36 --out "$work/shared/out"
refused "the default out in a folder every user may write to, not sticky" "$work/open/out" "$work/open" --frames 2 --size 64x36
refused "the default out in a folder their group may write to" "$work/group/out" "$work/group" --frames 2 --size 64x36
refused "--out after \"..\" behind another user's link" "$work/shared/hop" "$work" --frames 2 --size 64x36 --out "$work/shared/hop/../out"
refused "--out in another user's folder" "$work/theirs/out" "$work" --frames 2 --size 64x36 --out "$work/theirs/out"
refused "--out below a link" "$work/shared/out" "$work" --frames 2 --size 64x36 --out "$work/shared/out/deeper"
refused "the blend effect's --out" "$work/shared/out" "$work" --effect blend --out "$work/shared/out"
refused "--save into a linked folder" "$work/shared/out" "$work" --edit --save "$work/shared/out/graph.json"
refused "--screenshot into a linked folder" "$work/shared/out" "$work" --edit --screenshot "$work/shared/out/shot.png"

# Root's own link, moved into or given a second name in a shared sticky folder, is refused alike by
# every option that reaches a folder.
for how in moved renamed; do
  refused "the default out in a shared folder" "$work/shared/out" "$work/shared" --frames 2 --size 64x36
  refused "--out in a shared folder" "$work/shared/out" "$work" --frames 2 --size 64x36 --out "$work/shared/out"
  refused "--out below a link" "$work/shared/out" "$work" --frames 2 --size 64x36 --out "$work/shared/out/deeper"
  refused "the blend effect's --out" "$work/shared/out" "$work" --effect blend --out "$work/shared/out"
  refused "--save into a linked folder" "$work/shared/out" "$work" --edit --save "$work/shared/out/graph.json"
  refused "--screenshot into a linked folder" "$work/shared/out" "$work" --edit --screenshot "$work/shared/out/shot.png"
  refused "--graph through a linked folder" "$work/shared/out" "$work" --frames 1 --size 64x36 --out "$work/own-out" --graph "$work/shared/out/frame_0000.png"
done
how=theirs

# The user's own link in a folder only the user may write to is followed: the frames go where it
# points, and the earlier run's frame_0009.png goes from there, the folder really written.
plant_private
link "$work/mine/out" "$(id -u)"
(cd "$work/mine" && HOME="$work/home" "$host" --frames 2 --size 64x36) >"$work/printed" 2>&1 ||
  fail "a run through the user's own link failed"
[ "$(ls -A "$work/private" | tr '\n' ' ')" = "frame_0000.png frame_0001.png " ] || {
  ls -A "$work/private"
  fail "the frames did not go through the user's own link, or the earlier frame_0009.png stayed"
}
grep -q "removed frames of an earlier, longer run: frame_0009.png" "$work/printed" ||
  fail "the earlier frame removed is not named"

# A home shared by every user, where another user planted Library: the support folder is refused
# and nothing is made where the link points.
plant_private
rm -f "$work/private/"*
link "$work/shared/Library" $other
HOME="$work/shared" "$host" --frames 1 --size 64x36 --out "$work/own-out" >"$work/printed" 2>&1 ||
  fail "a run with a refused home failed"
grep -q "^avx.log: not kept: $work/shared/Library is a link that another user (uid $other) owns in a folder every user may write to" "$work/printed" ||
  fail "the refused home is not named as such"
[ -z "$(ls -A "$work/private")" ] || {
  ls -AR "$work/private"
  fail "folders were made through another user's Library link"
}

# The home and the kernel cache's folder named through root's link moved into a shared folder: the
# support folder is refused, nothing is made where the link points, and the refused XDG_CACHE_HOME
# is named on the console.
for how in moved renamed; do
  plant_private
  rm -f "$work/private/"*
  place "$work/shared/Library"
  HOME="$work/shared" XDG_CACHE_HOME="$work/shared/Library/cache" "$host" --frames 1 --size 64x36 \
    --out "$work/own-out" >"$work/printed" 2>&1 || fail "a run with a refused home failed ($how)"
  grep -qF "avx.log: not kept: $work/shared/Library $(says)" "$work/printed" ||
    fail "the refused home is not named as such ($how)"
  grep -qF "OpenCL kernels are not kept in $work/shared/Library/cache/pocl (from XDG_CACHE_HOME): $work/shared/Library $(says)" "$work/printed" ||
    fail "the refused XDG_CACHE_HOME is not named ($how)"
  [ -z "$(ls -A "$work/private")" ] || {
    ls -AR "$work/private"
    fail "folders were made through root's Library link ($how)"
  }
done
echo "no link in a folder another user may write to is followed to the folders the host writes, and the user's own in a folder of theirs alone are"
