#!/bin/sh
# edit_output_failures_under_xvfb.sh ZELVO_HOST: --save and --screenshot, each aimed at a place it
# cannot write: a pipe, a full disk (here the file size limit), a folder in the file's place, a
# folder that does not exist. Every run ends with status 1 and prints why, naming the file, and
# what stood in the file's place stays as it was.
. "$(dirname "$0")/host_window.sh"
under_xvfb "" "no window can be drawn" "$@"
host=$2
private_home
out=$HOME/host.out
fail() {
  echo "$1:"
  cat "$out"
  exit 1
}
# One run of the editor that writes FLAG's file at TARGET; under the file size limit when LIMIT is
# "full" (a write past one block fails as on a full disk, with "File too large").
run() {
  status=0
  (
    if [ "$3" = full ]; then
      trap '' XFSZ
      ulimit -f 1
    fi
    exec "$host" --edit --size 320x180 --frames 4 --exit-after 5 "$1" "$2" </dev/null
  ) >"$out" 2>&1 || status=$?
}
# Each case: the flag, what stands in the file's place, and what the output must say about it.
while read -r flag place reason; do
  case=$flag/$place
  dir=$HOME/case-$(echo "$case" | tr -c 'a-z\n' '-')
  mkdir "$dir"
  target=$dir/out-file
  limit=""
  case $place in
    pipe) mkfifo "$target" ;;
    full-disk)
      echo "the file from before" >"$target"
      limit=full
      ;;
    folder) mkdir "$target" ;;
    missing-folder) target=$dir/missing/out-file ;;
  esac
  run "$flag" "$target" "$limit"
  [ $status -eq 1 ] || fail "$case: ended with status $status, not 1"
  grep -q "$target" "$out" || fail "$case: the output does not name $target"
  grep -q "$reason" "$out" || fail "$case: the output does not say \"$reason\""
  case $place in
    pipe) [ -p "$target" ] || fail "$case: the pipe is gone" ;;
    full-disk) [ "$(cat "$target")" = "the file from before" ] || fail "$case: the file from before is not whole" ;;
    folder) [ -d "$target" ] && [ -z "$(ls -A "$target")" ] || fail "$case: the folder changed" ;;
    missing-folder) [ ! -e "$dir/missing" ] || fail "$case: the missing folder was made" ;;
  esac
  leftovers=$(ls -A "$dir" | grep -v '^out-file$' || true)
  [ -z "$leftovers" ] || fail "$case: left beside the file: $leftovers"
done <<'CASES'
--save pipe neither a file nor a link
--save full-disk File too large
--save folder is a folder
--save missing-folder does not exist
--screenshot pipe neither a file nor a link
--screenshot full-disk File too large
--screenshot folder is a folder
--screenshot missing-folder does not exist
CASES
echo "--save and --screenshot end with status 1 and the reason wherever their file cannot be written"
