#!/bin/sh
# Another user racing the host in an --out folder that lets them rename entries (every user's,
# not sticky, or one their group may write to): they watch the folder (inotify) and, for every
# entry of the host's that appears in it under a hidden name, rename it to a name of their own and
# put a link of theirs at its name. Whatever they take, every frame is the
# host's own PNG with one name, the run ends with 0, and what they took of the host's is at most
# an empty private folder of its own. Then second names of a named pipe and a socket (root's own
# when root runs) at two frames' names: those two frames alone fail, each named with why, every
# other frame is written, and the run ends with 1. As root with nobody (65534) racing, and as
# nobody with uid 65533 racing.
# usage: main_job_open_out.sh ZELVO_HOST ZELVO_SHELL
set -eu
. "$(dirname "$0")/main_job_raced.sh"

frames=200
# The racer, as uid $1 watching $2: each hidden entry of another user's made in it is renamed to
# "theirs-N" and a link of theirs put at its name. It says on the pipe $3 once it watches, and ends
# when the entry ".racer-stop" appears, writing how many entries it took and what it could not do
# to $4.
race() {
  setpriv --reuid="$1" --regid="$1" --clear-groups "$python" - "$2" "$3" "$4" <<'EOF'
import ctypes, os, struct, sys
out, ready, report = sys.argv[1], sys.argv[2], sys.argv[3]
libc = ctypes.CDLL(None, use_errno=True)
IN_MOVED_TO, IN_CREATE = 0x80, 0x100
watch = libc.inotify_init1(os.O_CLOEXEC)
if watch < 0 or libc.inotify_add_watch(watch, out.encode(), IN_CREATE | IN_MOVED_TO) < 0:
    sys.exit("no watch: " + os.strerror(ctypes.get_errno()))
folder = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
with open(ready, "w") as said:
    said.write("watching\n")
me = os.getuid()
taken, failed = 0, []
while True:
    events = os.read(watch, 65536)
    at = 0
    while at < len(events):
        _, mask, _, length = struct.unpack_from("iIII", events, at)
        name = events[at + 16:at + 16 + length].rstrip(b"\0").decode()
        at += 16 + length
        if name == ".racer-stop":
            with open(report, "w") as f:
                f.write("%d taken\n%s" % (taken, "".join(line + "\n" for line in failed)))
            sys.exit(0)
        if not name.startswith("."):
            continue
        try:
            if os.lstat(name, dir_fd=folder).st_uid == me:
                continue
            os.rename(name, "theirs-%d" % taken, src_dir_fd=folder, dst_dir_fd=folder)
            taken += 1
            os.symlink("their-target", name, dir_fd=folder)
        except FileNotFoundError:
            pass  # gone before the racer got to it
        except OSError as e:
            failed.append("%s: %s" % (name, os.strerror(e.errno)))
EOF
}

# check_out FOLDER RUNNER RACER FRAMES [MISSING...]: every frame_NNNN.png below FRAMES in FOLDER but
# those MISSING is RUNNER's own PNG with one name, and beside them stand only the racer's entries
# and empty private folders of the host's (0700) that the racer renamed "theirs-N". Says what is
# wrong, if anything.
check_out() {
  "$python" - "$@" <<'EOF'
import os, stat, sys
folder, runner, racer, frames, missing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]
wrong = []
names = {"frame_%04d.png" % n for n in range(frames)} - set(missing)
for name in sorted(names):
    path = os.path.join(folder, name)
    try:
        st = os.lstat(path)
        with open(path, "rb") as f:
            signature = f.read(4) if stat.S_ISREG(st.st_mode) else b""
    except OSError as e:
        wrong.append("%s: %s" % (name, e.strerror))
        continue
    if not stat.S_ISREG(st.st_mode) or st.st_uid != runner or st.st_nlink != 1 or signature != b"\x89PNG":
        wrong.append("%s is not the host's own PNG with one name (mode %o, uid %d, %d names)" %
                     (name, st.st_mode, st.st_uid, st.st_nlink))
for name in sorted(set(os.listdir(folder)) - names - set(missing) - {".racer-stop"}):
    path = os.path.join(folder, name)
    st = os.lstat(path)
    if st.st_uid == racer:
        continue
    if not (name.startswith("theirs-") and stat.S_ISDIR(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o700 and
            not os.listdir(path)):
        wrong.append("the host left %s beside the frames (mode %o, uid %d)" % (name, st.st_mode, st.st_uid))
print("; ".join(wrong[:5]) + (" and %d more" % (len(wrong) - 5) if len(wrong) > 5 else ""))
EOF
}

# raced RUNNER RACER MODE GROUP: the host run as RUNNER into a folder of MODE whose group is GROUP
# while RACER races it.
raced() {
  runner=$1 racer=$2
  case_dir="$work/raced-$runner-$3"
  what="run as uid $runner into a $3 folder (group $4), uid $racer racing"
  mkdir -m 755 "$case_dir" "$case_dir/home"
  mkdir -m 700 "$case_dir/racer"
  mkdir "$case_dir/out"
  chown "$runner:$4" "$case_dir/out"
  chmod "$3" "$case_dir/out"
  chown "$runner:$runner" "$case_dir/home"
  chown "$racer:$racer" "$case_dir/racer"
  mkfifo -m 600 "$case_dir/racer/ready"
  chown "$racer:$racer" "$case_dir/racer/ready"
  race "$racer" "$case_dir/out" "$case_dir/racer/ready" "$case_dir/racer/report" &
  racing=$!
  read -r watching <"$case_dir/racer/ready" || fail "$what: the racer could not watch the folder"
  run_host "$runner" "$case_dir" "$case_dir/out" $frames
  touch "$case_dir/out/.racer-stop"
  wait "$racing" || fail "$what: the racer failed"
  [ "$status" -eq 0 ] || fail "$what: the status is $status: $(cat "$case_dir/said")"
  wrong=$(check_out "$case_dir/out" "$runner" "$racer" $frames)
  [ -z "$wrong" ] || fail "$what: $wrong"
  taken=$(head -n 1 "$case_dir/racer/report" | cut -d' ' -f1)
  [ "$taken" -gt 0 ] || fail "$what: the racer took nothing, so nothing was raced: $(cat "$case_dir/racer/report")"
  echo "$what: every frame is the host's own; the racer renamed $taken of its private folders"
}

# named RUNNER MODE: a second name of a named pipe and of a socket of RUNNER's at two frames' names.
named() {
  runner=$1
  case_dir="$work/named-$runner-$2"
  what="run as uid $runner into a $2 folder holding second names of a pipe and a socket"
  mkdir -m 755 "$case_dir" "$case_dir/home" "$case_dir/elsewhere"
  mkdir "$case_dir/out"
  chmod "$2" "$case_dir/out"
  chown "$runner:$runner" "$case_dir/home" "$case_dir/elsewhere"
  mkfifo "$case_dir/elsewhere/pipe"
  "$python" -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$case_dir/elsewhere/socket"
  chown "$runner:$runner" "$case_dir/elsewhere/pipe" "$case_dir/elsewhere/socket"
  ln "$case_dir/elsewhere/pipe" "$case_dir/out/frame_0003.png"
  ln "$case_dir/elsewhere/socket" "$case_dir/out/frame_0005.png"
  run_host "$runner" "$case_dir" "$case_dir/out" 8
  [ "$status" -eq 1 ] || fail "$what: the status is $status, not 1: $(cat "$case_dir/said")"
  grep -q "^zelvo-host: 2 frame files were not written, for what stood at their names or came there" \
    "$case_dir/said" || fail "$what: the end does not count the two frames: $(cat "$case_dir/said")"
  for frame in 0003 0005; do
    grep -q "^$case_dir/out/frame_$frame.png is neither a file nor a link, so it was not replaced$" \
      "$case_dir/printed" || fail "$what: frame $frame is not named with why: $(cat "$case_dir/printed")"
  done
  [ -p "$case_dir/out/frame_0003.png" ] && [ -S "$case_dir/out/frame_0005.png" ] &&
    [ "$(stat -c %h "$case_dir/elsewhere/pipe") $(stat -c %h "$case_dir/elsewhere/socket")" = "2 2" ] ||
    fail "$what: the pipe or the socket lost a name"
  wrong=$(check_out "$case_dir/out" "$runner" -1 8 frame_0003.png frame_0005.png)
  [ -z "$wrong" ] || fail "$what: $wrong"
  echo "$what: those two frames alone failed, named with why"
}

raced 0 65534 777 0
raced 65534 65533 777 65534
raced 0 65534 775 65534
raced 65534 65533 775 65533
named 0 777
named 65534 1777
