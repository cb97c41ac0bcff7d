#!/bin/sh
# A link is followed only where nobody but the user or root could have put anything the walk went
# through to reach it, whichever option or variable names the path. Root's link L in root's folder
# R leads to a private folder of the user's own; what stands on the way decides:
#   renamed  R stands in a folder that a group with another user in it may write to, and that user
#            renamed R away and another folder of root's, with its own L, into R's place (which
#            needs no right on either folder): refused
#   acl      R stands in a folder an access control list lets another user write to: refused
#   theirs   R stands in another user's folder: refused
#   sticky   R stands in another user's folder in a shared sticky folder: refused
#   ours     L stands in the user's own folder in a shared sticky folder, which keeps the user's
#            own entries where they are: followed
#   alone    L stands in a folder that a group holding nobody but the user or root may write to,
#            as where each user has a group of their own and a umask of 002: followed
#   shared   L stands in a folder that a group with another user in it may write to: refused
# Each is asked by every caller: --out, --graph, --effect blend, --edit's --save and --screenshot,
# the editor demo's --screenshot, HOME, XDG_CACHE_HOME, POCL_CACHE_DIR, TMPDIR and
# MESA_SHADER_CACHE_DIR; as root and as nobody. A refused one says so (the variables' own way) and
# leaves the private folder as it was; a followed one does there what the caller does. With
# "windows" only the callers that open a window are asked, with "files" the others.
# usage: main_job_link_walk.sh files|windows ZELVO_HOST ZELVO_SHELL [ZELVO_EDITOR_DEMO]
set -u
mode=$1 host=$2
. "$(dirname "$0")/main_job_work.sh"
. "$(dirname "$0")/../support/groups_of_users.sh"
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "root's folders and links and a second user need root"
command -v setpriv >/dev/null 2>&1 || skip "setpriv is absent, so nothing can run as nobody"
command -v setfacl >/dev/null 2>&1 || skip "setfacl (the acl package) is absent"
if [ "$mode" = windows ]; then
  command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is absent, so no window can open"
fi
export ZELV_GPU=0
unset POCL_CACHE_DIR XDG_CACHE_HOME MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR TMPDIR
other=54321
chmod 755 "$work"

# The build tree may sit where nobody cannot enter: they run copies of the host, the bundle beside
# it and the demo.
carry_host "$host" "$3" ${4:+"$4"}
host=$carried_host engine=$carried_shell
demo="$work/bin/$(basename "${4:-none}")"
export ZELV_ENGINE_PATH="$engine"
setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$host" -a -r "$engine" ||
  skip "the work folder $work is out of reach of nobody (its temporary folder is private)"

graph='{"format": "nuvrel.graph", "version": 1, "nodes": [
  {"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
  {"id": 2, "kind": "output", "name": "Output", "pos": [200, 0]}],
  "edges": [{"from": 1, "to": 2, "clip": "Source"}]}'
private="$work/private"
# The private folder of ME's own the links lead to: a frame of an earlier, longer run, a graph, and
# a kernel folder a process of ME's left in what would be its temporary folder.
plant_private() {
  rm -rf "$private"
  mkdir -m 700 "$private" "$private/Zelvo-OpenCL-abcdef"
  echo "kept" >"$private/frame_0007.png"
  echo "$graph" >"$private/graph.json"
  chown -R "$1:$1" "$private"
}
held() { (cd "$private" && find . | sort | while read -r f; do echo "$f $([ -f "$f" ] && cksum <"$f")"; done); }

follows() { [ "$1" = ours ] || [ "$1" = alone ]; }
# root_folder AT TO: root's folder AT holding root's link L to TO.
root_folder() {
  mkdir -m 755 "$1"
  ln -s "$2" "$1/L"
}
# place HOW ME: plants the way HOW for ME, in a fresh folder of ME's; sets `through`, the path that
# reaches the private folder, and `followed` (1 or 0).
place() {
  rm -rf "$work/w"
  mkdir -m 755 "$work/w"
  chown "$2:$2" "$work/w"
  w="$work/w" followed=0 through="$work/w/g/R/L"
  follows "$1" && followed=1
  case $1 in
  renamed)
    set -- "$(group_of others "$2")" "$2"
    mkdir -m 775 "$w/g"
    chown "$2:${1% *}" "$w/g"
    chmod 775 "$w/g"
    root_folder "$w/g/R" "$work/mine"
    root_folder "$w/g/R2" "$private"
    setpriv --reuid="${1#* }" --regid="${1% *}" --clear-groups sh -c "mv '$w/g/R' '$w/g/R.away' && mv '$w/g/R2' '$w/g/R'" ||
      fail "uid ${1#* } of group ${1% *} could not rename R"
    ;;
  acl)
    mkdir -m 755 "$w/g"
    chown "$2:$2" "$w/g"
    setfacl -m "u:$other:rwx" "$w/g" || fail "the access control list could not be set"
    root_folder "$w/g/R" "$private"
    ;;
  theirs)
    mkdir -m 755 "$w/g"
    chown "$other:$other" "$w/g"
    root_folder "$w/g/R" "$private"
    ;;
  sticky)
    mkdir -m 1777 "$w/s"
    chmod 1777 "$w/s"
    mkdir -m 755 "$w/s/g"
    chown "$other:$other" "$w/s/g"
    root_folder "$w/s/g/R" "$private"
    through="$w/s/g/R/L"
    ;;
  ours)
    mkdir -m 1777 "$w/s"
    chmod 1777 "$w/s"
    root_folder "$w/s/g" "$private"
    chown "$2:$2" "$w/s/g"
    through="$w/s/g/L"
    ;;
  alone | shared)
    if [ "$1" = alone ]; then
      group=$(group_of alone "$2")
    else
      group=$(group_of others "$2")
      group=${group% *}
    fi
    root_folder "$w/g" "$private"
    chown "$2:$group" "$w/g"
    chmod 775 "$w/g"
    through="$w/g/L"
    ;;
  esac
}

for me in 0 65534; do
  [ -n "$(group_of others $me)" ] && [ -n "$(group_of alone $me)" ] ||
    skip "this machine's lists of groups hold no group with another user in it, or none without"
  mkdir -m 700 "$work/home-$me" "$work/out-$me"
  chown "$me:$me" "$work/home-$me" "$work/out-$me"
done
mkdir -m 755 "$work/mine"

# ask HOW ME CALLER: the caller asked through the way HOW as ME, checked.
ask() {
  how=$1 me=$2 caller=$3
  what="$caller through $how, as uid $me"
  plant_private "$me"
  place "$how" "$me"
  before=$(held)
  t=$through own="$work/out-$me" small="--frames 2 --size 64x36"
  refusal="is a link" status=0 want=1
  [ $followed -eq 1 ] && want=0
  case $caller in
  --out) as "$me" "$host" $small --out "$t" >"$work/printed" 2>&1 || status=$? ;;
  --graph) as "$me" "$host" $small --out "$own" --graph "$t/graph.json" >"$work/printed" 2>&1 || status=$? ;;
  --effect) as "$me" "$host" --effect blend --out "$t" >"$work/printed" 2>&1 || status=$? ;;
  --save | --screenshot)
    if [ $followed -eq 1 ]; then
      as "$me" xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$host" --edit --exit-after 3 --save "$t/graph.json" \
        --screenshot "$t/shot.png" $small >"$work/printed" 2>&1 || status=$?
    else
      as "$me" "$host" --edit "$caller" "$t/file" $small >"$work/printed" 2>&1 || status=$?
    fi
    ;;
  demo)
    # The editor demo's screenshot, and the driver's shader cache it names, through the same way.
    as "$me" env MESA_SHADER_CACHE_DIR="$t" xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$demo" \
      --frames 2 --size 800x500 --screenshot "$t/shot.png" >"$work/printed" 2>&1 || status=$?
    refusal="could not be written to $t/shot.png"
    ;;
  *)
    # A variable: the run itself goes on, and what it names is not used.
    value=$t
    [ "$caller" = POCL_CACHE_DIR ] && value="$t/pocl"
    as "$me" env "$caller=$value" "$host" $small --out "$own" >"$work/printed" 2>&1 || status=$?
    want=0
    case $caller in
    HOME) refusal="avx.log: not kept: " ;;
    XDG_CACHE_HOME) refusal="OpenCL kernels are not kept in $t/pocl (from XDG_CACHE_HOME): " ;;
    POCL_CACHE_DIR) refusal="OpenCL kernels are not kept in $t/pocl (from POCL_CACHE_DIR): " ;;
    *) refusal="" ;;
    esac
    ;;
  esac
  [ $status -eq $want ] || fail "$what: the run ended with status $status, not $want"
  if [ $followed -eq 0 ]; then
    grep -qF "$refusal" "$work/printed" || fail "$what: the refusal does not say \"$refusal\""
    case $caller in
    --out | --graph | --effect | --save | --screenshot)
      grep -qF "$through is a link reached through" "$work/printed" ||
        grep -qF "$through is a link in a folder" "$work/printed" || fail "$what: the link is not named with why"
      ;;
    esac
    [ "$(held)" = "$before" ] || fail "$what: the private folder the link leads to was changed"
    return
  fi
  case $caller in
  --out) [ "$(ls -A "$private" | tr '\n' ' ')" = "Zelvo-OpenCL-abcdef frame_0000.png frame_0001.png graph.json " ] ;;
  --graph) true ;; # the status: a graph that was not read ends the run with 1
  --effect) [ -f "$private/blend-rgba8-progressive.png" ] ;;
  --save | --screenshot) [ -f "$private/shot.png" ] && grep -q '"nodes"' "$private/graph.json" &&
    [ "$(cksum <"$private/graph.json")" != "$(echo "$graph" | cksum)" ] ;;
  demo) [ -f "$private/shot.png" ] && [ -d "$private/mesa_shader_cache" ] ;;
  HOME) [ -d "$private/Library/Application Support/Quenmark/Zelvo" ] ;;
  XDG_CACHE_HOME | POCL_CACHE_DIR) [ -d "$private/pocl" ] ;;
  TMPDIR) [ ! -e "$private/Zelvo-OpenCL-abcdef" ] ;;
  MESA_SHADER_CACHE_DIR) [ -d "$private/mesa_shader_cache" ] ;;
  esac || {
    ls -AR "$private"
    fail "$what: the link was not followed to the private folder"
  }
}

callers="--out --graph --effect --save --screenshot HOME XDG_CACHE_HOME POCL_CACHE_DIR TMPDIR MESA_SHADER_CACHE_DIR"
[ "$mode" = windows ] && callers="demo --save"
asked=0
for me in 0 65534; do
  for how in renamed acl theirs sticky ours alone shared; do
    for caller in $callers; do
      # --save and --screenshot are refused before any window opens, and asked with the files; where
      # they are followed, one window writes both.
      case $mode:$caller in
      windows:--save) follows "$how" || continue ;;
      files:--save | files:--screenshot) follows "$how" && continue ;;
      esac
      ask "$how" "$me" "$caller"
      asked=$((asked + 1))
    done
  done
done
echo "$asked cases: no link is followed past a folder another user may rename entries of, and those past none are"
