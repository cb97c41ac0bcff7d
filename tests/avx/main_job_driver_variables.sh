#!/bin/sh
# The OpenCL runtime and the editor window's GL driver load code of the environment's choosing:
# vendor folders and files, driver folders, manifests naming a library, the folders libraries are
# taken from by name, the folders PoCL's compiler driver finds its linker in. Planted there, code
# whose constructor writes a marker must never run, whichever part of the host starts them: the
# main job and --bench (OpenCL), --edit under xvfb-run (OpenGL, and OpenCL for the plug-ins' host).
# Each variable is tried as root with the planted folder and libraries of uid 65534's, and as that
# user with root's folder open to every user and with a third user's folder. The console says
# why, naming the variable; the main job still renders on the CPU (status 0), the editor does not
# open (status 1). With ZELV_GPU=0 the main job loads no library of OpenCL's at all. A plain
# program shows first that each kind of planted code is live: loaded where nothing judges it.
# "opencl" asks the main job and --bench, "opengl" --edit.
# usage: main_job_driver_variables.sh opencl|opengl ZELVO_HOST ZELVO_SHELL C_COMPILER
set -u
mode=$1
shift
host=$1 compiler=$3
. "$(dirname "$0")/main_job_work.sh"
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "planting another user's folders and running as a second user need root"
command -v setpriv >/dev/null 2>&1 || skip "setpriv is absent, so nothing can run as a second user"
if [ "$mode" = opengl ]; then
  command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is absent, so no window can open"
fi
unset POCL_CACHE_DIR XDG_CACHE_HOME MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR TMPDIR ZELV_GPU
export ZELV_OPENCL_CPU=1
# The OpenCL runtime's compiler can leave a thread-local slot of a library it loaded stale, which
# the leak checker reads at exit (as in the other scripts that run it).
export LSAN_OPTIONS="use_tls=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
chmod 755 "$work"

# The build tree may sit where the second user cannot enter: they run copies.
carry_host "$host" "$2"
host=$carried_host engine=$carried_shell
export ZELV_ENGINE_PATH="$engine"
setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$host" -a -r "$engine" ||
  skip "the work folder $work is out of reach of uid 65534 (its temporary folder is private)"

# The planted code: a library whose constructor leaves the marker, and a linker that does before
# it links. The marker's folder is open to every user, so that code run as either user could write.
mark="$work/marks/ran"
mkdir -m 1777 "$work/marks"
printf '#include <stdio.h>\n__attribute__((constructor)) static void planted(void) {\n  FILE* f = fopen("%s", "a");\n  if (f) { fputs("ran\\n", f); fclose(f); }\n}\n' \
  "$mark" >"$work/planted.c"
"$compiler" -shared -fPIC -o "$work/planted.so" "$work/planted.c" 2>"$work/printed" || fail "the planted library did not build"
printf '#!/bin/sh\necho ran >>"%s"\nexec /usr/bin/ld "$@"\n' "$mark" >"$work/planted-ld"

# plant DIR OWNER MODE: every kind of planted code in DIR, OWNER's, DIR itself with MODE.
plant() {
  p=$1
  mkdir -p "$p/vendors" "$p/dri" "$p/egl" "$p/vk" "$p/gbm" "$p/va" "$p/bin"
  for lib in lib.so libpocl.so.2.10.0 libd3d12.so libGLX_mesa.so.0 dri/swrast_dri.so egl/libEGL_x.so.0 \
    vk/libvk_x.so gbm/dri_gbm.so va/x_drv_video.so; do
    cp "$work/planted.so" "$p/$lib"
  done
  echo "$p/lib.so" >"$p/vendors/x.icd"
  echo "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"$p/egl/libEGL_x.so.0\"}}" >"$p/egl/10_x.json"
  echo "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"$p/vk/libvk_x.so\", \"api_version\": \"1.0.0\"}}" >"$p/vk/x.json"
  cp "$work/planted-ld" "$p/bin/ld"
  chmod -R a+rX "$p"
  chmod 755 "$p/bin/ld"
  chown -R "$2:$2" "$p"
  chmod "$3" "$p"
}

# The cases: which part asks, and the variables it runs with. @P@ stands for the planted folder,
# @M@ for a folder of the user's own holding the planted libraries: LD_LIBRARY_PATH naming the
# first keeps the engine itself from loading; the second passes for the engine, whose own needs
# are not among them, and leaves the drivers' bare names to find the planted ones.
cases() {
  if [ "$mode" = opengl ]; then
    echo "edit OCL_ICD_VENDORS=@P@/vendors"
    for v in "LIBGL_DRIVERS_PATH=@P@/dri" "LIBGL_DRIVERS_DIR=@P@/dri" "LD_LIBRARY_PATH=@P@" "LD_LIBRARY_PATH=@M@" \
      "__EGL_VENDOR_LIBRARY_DIRS=@P@/egl" "__EGL_VENDOR_LIBRARY_FILENAMES=@P@/egl/10_x.json" \
      "GBM_BACKENDS_PATH=@P@/gbm" "VK_ICD_FILENAMES=@P@/vk/x.json" "VK_LAYER_PATH=@P@/vk" "LIBVA_DRIVERS_PATH=@P@/va" \
      "MESA_LOADER_DRIVER_OVERRIDE=../../../../../../../..@P@/dri/swrast" \
      "__GLX_VENDOR_LIBRARY_NAME=../../../../../../../..@P@/x"; do
      echo "edit $v"
    done
    return
  fi
  for v in "OCL_ICD_VENDORS=@P@/vendors" "OCL_ICD_VENDORS=@P@/vendors/x.icd" "OCL_ICD_VENDORS=@P@/lib.so" \
    "OPENCL_VENDOR_PATH=@P@/vendors" "OPENCL_LAYERS=@P@/lib.so" "LD_LIBRARY_PATH=@P@" "LD_LIBRARY_PATH=@M@" \
    "COMPILER_PATH=@P@/bin" "PATH=@P@/bin:$PATH"; do
    echo "main $v"
  done
  echo "bench OCL_ICD_VENDORS=@P@/vendors"
  echo "bench LD_LIBRARY_PATH=@M@"
}

small="--frames 1 --size 64x36"
# ask ME CALLER SETTING: the caller run as ME with SETTING; the marker never written, the console
# naming the variable, the status as the caller's rule has it.
ask() {
  me=$1 caller=$2 setting=$3
  variable=${setting%%=*}
  what="$caller with $setting, as uid $me"
  rm -f "$mark"
  # A home of its own for each run: kernels an earlier run compiled and kept there would spare
  # this one its linker.
  rm -rf "$work/home-$me"
  mkdir -m 700 "$work/home-$me"
  chown "$me:$me" "$work/home-$me"
  status=0
  case $caller in
  main)
    as "$me" env "$setting" "$host" $small --out "$work/out-$me" >"$work/printed" 2>&1 || status=$?
    want=0 said="OpenCL is off: $variable names "
    ;;
  bench)
    # Ended once it says what it renders on: the OpenCL query is behind it by then.
    if [ "$me" -eq 0 ]; then
      until_printed "^benchmark, " env -C "$work" HOME="$work/home-$me" "$setting" "$host" --bench
    else
      until_printed "^benchmark, " env -C "$work" HOME="$work/home-$me" \
        setpriv --reuid="$me" --regid="$me" --clear-groups env "$setting" "$host" --bench
    fi
    grep -q "^benchmark, .* built-ins on the CPU" "$work/printed" || fail "$what: the benchmark did not go on on the CPU"
    want=0 said="OpenCL is off: $variable names "
    ;;
  edit)
    as "$me" xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" env "$setting" "$host" --edit --exit-after 3 $small \
      >"$work/printed" 2>&1 || status=$?
    case $variable in
    OCL_* | OPENCL_*) want=0 said="OpenCL is off: $variable names " ;;
    *) want=1 said="Zelvo window: no window could be opened (OpenGL is off: $variable names " ;;
    esac
    ;;
  esac
  # The engine itself is not loaded from another user's library folder: the host says so and ends.
  if [ "$setting" = "LD_LIBRARY_PATH=$planted" ]; then
    want=1 said="(LD_LIBRARY_PATH): $planted"
  fi
  [ ! -e "$mark" ] || fail "$what: the planted code ran"
  [ $status -eq $want ] || fail "$what: the run ended with status $status, not $want"
  grep -qF "$said" "$work/printed" || fail "$what: the console does not say \"$said…\""
}

for me in 0 65534; do
  mkdir -m 700 "$work/home-$me" "$work/out-$me"
  chown "$me:$me" "$work/home-$me" "$work/out-$me"
done

# Live where nothing judges it: a plain OpenCL program loads the planted vendor, and a plain GLFW
# window the planted GL driver.
printf '#include <CL/cl.h>\nint main(void) { cl_uint n = 0; clGetPlatformIDs(0, 0, &n); return 0; }\n' >"$work/cl.c"
printf '#include <GLFW/glfw3.h>\nint main(void) { if (!glfwInit()) return 1; glfwCreateWindow(64, 64, "", 0, 0); return 0; }\n' >"$work/gl.c"
mkdir -m 755 "$work/live"
plant "$work/live/p" 65534 755
if [ "$mode" = opencl ] && "$compiler" -o "$work/cl" "$work/cl.c" -lOpenCL 2>>"$work/printed"; then
  rm -f "$mark"
  OCL_ICD_VENDORS="$work/live/p/vendors" "$work/cl" >>"$work/printed" 2>&1
  [ -e "$mark" ] || fail "the planted vendor does not run even where nothing judges it"
fi
if [ "$mode" = opengl ] && "$compiler" -o "$work/gl" "$work/gl.c" -lglfw 2>>"$work/printed"; then
  rm -f "$mark"
  xvfb-run -a -s "-noreset" env LIBGL_DRIVERS_PATH="$work/live/p/dri" "$work/gl" >>"$work/printed" 2>&1
  [ -e "$mark" ] || fail "the planted GL driver does not run even where nothing judges it"
fi

# Root with uid 65534's folder; uid 65534 with root's folder open to every user, and with a third
# user's.
for world in "0 65534 755" "65534 0 777" "65534 54321 755"; do
  set -- $world
  me=$1 planted="$work/w/planted" mine="$work/w/mine"
  rm -rf "$work/w"
  mkdir -m 755 "$work/w"
  plant "$planted" "$2" "$3"
  plant "$mine" "$2" 755
  chown "$me:$me" "$mine"
  cases | while read -r caller setting; do
    # Root's own libraries in the user's folder are no planted code.
    case "$setting" in *@M@*) [ "$2" -eq 0 ] && continue ;; esac
    ask "$me" "$caller" "$(echo "$setting" | sed "s|@P@|$planted|g; s|@M@|$mine|g")"
  done || exit 1
done

[ "$mode" = opencl ] || {
  echo "no planted driver ran, and each refusal was said"
  exit 0
}
# ZELV_GPU=0: the main job starts no OpenCL at all, so nothing the variable names is loaded, nor
# the system's own vendor.
rm -f "$mark"
plant "$work/off" 65534 755
as 0 env ZELV_GPU=0 OCL_ICD_VENDORS="$work/off/vendors" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loaded" \
  "$host" $small --out "$work/out-0" >"$work/printed" 2>&1 || fail "the main job with ZELV_GPU=0 failed"
[ ! -e "$mark" ] || fail "with ZELV_GPU=0, the planted vendor ran"
loaded=$(cat "$work"/loaded.* | grep -E "dynamically loaded by .*libOpenCL|libpocl" || true)
[ -z "$loaded" ] || {
  echo "$loaded" >>"$work/printed"
  fail "with ZELV_GPU=0, the main job loaded OpenCL's libraries"
}
grep -q "OpenCL is off" "$work/printed" && fail "with ZELV_GPU=0 the console speaks of OpenCL, which was never asked"
echo "no planted vendor or linker ran, each refusal was said, and ZELV_GPU=0 loaded none of OpenCL"
