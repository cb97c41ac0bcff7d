#!/bin/sh
# Another user racing the host in a shared --out (sticky, as /tmp): while the host writes its
# frames, they keep putting a file, a link or a named pipe at each frame's name and taking it away
# again, checking before they take it that it is still theirs. However the race falls, no entry of
# theirs is replaced, every frame the host could not write is named on the console with why, every
# other frame is the host's PNG, nothing of the host's is left beside them, and the status is 1 when
# any frame was not written (0 when none). As root with nobody (65534) racing, and as nobody with
# uid 65533 racing.
# usage: main_job_shared_out.sh ZELVO_HOST ZELVO_SHELL
set -eu
. "$(dirname "$0")/main_job_raced.sh"
# The racer ends once the run has.
before_exit() {
  touch "$work/stop"
  wait
}

frames=24
# The racer: as uid $1, at each frame's name in $2 in turn, a file, a link or a pipe of theirs,
# taken away again once seen still to be theirs; a name the host holds is passed over. Whatever of
# theirs the host replaced is written to $3.
race() {
  setpriv --reuid="$1" --regid="$1" --clear-groups "$python" - "$2" "$3" "$frames" "$work/stop" <<'EOF'
import errno, os, sys
out, report, frames, stop = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
me = os.getuid()
replaced = []
turn = 0
while not os.path.exists(stop):
    for n in range(frames):
        path = os.path.join(out, "frame_%04d.png" % n)
        kind = (n + turn) % 3
        try:
            if kind == 0:
                os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
            elif kind == 1:
                os.symlink("their-target", path)
            else:
                os.mkfifo(path, 0o644)
        except FileExistsError:
            continue
        mine = os.lstat(path).st_ino
        for _ in range(turn % 50):
            os.lstat(path)
        try:
            now = os.lstat(path)
            if now.st_ino != mine or now.st_uid != me:
                replaced.append(path)
                continue
            os.unlink(path)
        except OSError as e:
            replaced.append("%s (%s)" % (path, os.strerror(e.errno)))
    turn += 1
with open(report, "w") as f:
    f.write("".join(p + "\n" for p in replaced))
EOF
}

# run RUNNER RACER: the host run as RUNNER into a sticky shared folder while RACER races it.
run() {
  runner=$1 racer=$2
  case_dir="$work/as-$runner"
  rm -rf "$case_dir" "$work/stop"
  mkdir -m 755 "$case_dir" "$case_dir/home"
  mkdir -m 1777 "$case_dir/shared"
  mkdir -m 700 "$case_dir/racer"
  chown "$runner:$runner" "$case_dir/home"
  chown "$racer:$racer" "$case_dir/racer"
  race "$racer" "$case_dir/shared" "$case_dir/racer/replaced" &
  racing=$!
  run_host "$runner" "$case_dir" "$case_dir/shared" $frames
  touch "$work/stop"
  wait "$racing" || fail "the racer as uid $racer failed"
  what="run as uid $runner, uid $racer racing"
  [ -f "$case_dir/racer/replaced" ] || fail "$what: the racer said nothing"
  [ ! -s "$case_dir/racer/replaced" ] ||
    fail "$what: the host replaced entries of theirs: $(cat "$case_dir/racer/replaced")"
  ! grep -q ': ;' "$case_dir/said" || fail "$what: a reason went missing: $(cat "$case_dir/said")"
  refused=0
  n=0
  while [ $n -lt $frames ]; do
    name=$(printf 'frame_%04d.png' $n)
    file="$case_dir/shared/$name"
    # Each frame not written is named on a line of its own, with why.
    if grep -q "^c[a-z ]*not write $case_dir/shared/$name[: (].*another user, uid $racer" "$case_dir/printed"; then
      refused=$((refused + 1))
    elif [ "$(stat -c %u "$file" 2>/dev/null)" != "$runner" ] ||
      [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" != '211PNG' ]; then
      fail "$what: $name is neither the host's PNG nor named as not written: $(ls -l "$file" 2>&1); $(cat "$case_dir/printed" "$case_dir/said")"
    fi
    n=$((n + 1))
  done
  leftover=$(find "$case_dir/shared" -name '.frame_*' -print)
  [ -z "$leftover" ] || fail "$what: the host left files beside the frames: $leftover"
  if [ $refused -gt 0 ]; then
    [ "$status" -eq 1 ] || fail "$what: $refused frames not written, but the status is $status"
    grep -q "^zelvo-host: $refused frame files\? w[a-z]* not written, for what stood at \(its name\|their names\) or came there" \
      "$case_dir/said" || fail "$what: the console does not say $refused frames were not written: $(cat "$case_dir/said")"
  else
    [ "$status" -eq 0 ] || fail "$what: every frame written, but the status is $status: $(cat "$case_dir/said")"
  fi
  echo "$what: $refused of $frames frames left to the racer, every other one written"
}

run 0 65534
run 65534 65533
