#pragma once

#include <optional>
#include <string>

namespace nuvrel::gpu {

// Gives the processor's OpenCL runtime (PoCL) a folder for the kernels it compiles before OpenCL
// starts in this process. It sets the environment, so it is called before any thread starts and
// before any OpenCL call: by the engine's entry points and by every program's own main (the host,
// the editor demo, the benchmarks and the tests), never from a thread that renders; only the first
// call does anything. It first removes the private folders (below) that processes of this user's
// which died left in the temporary folder, whatever folder it then chooses. Left to itself the
// runtime makes and writes below $XDG_CACHE_HOME or $HOME/.cache, following whatever links it meets
// there, and would run what it later finds there as compiled kernels. A folder the user chose
// (POCL_CACHE_DIR) stays, and so does the runtime's own, when it passes the support folder's trust
// check once its missing folders are made here (without a link another user could have placed) and checked
// again; otherwise the runtime is sent to a folder in the support folder, or, where that is refused too, to a
// private temporary folder that keeps no kernels and goes when the process ends (or, when the process was
// killed, at the next start). A library that made such a folder stays loaded until the process ends (the
// runtime keeps writing there whatever becomes of the library), so loading it again makes no second folder.
// The editor's OpenGL driver is given the same folder for its shaders (see chooseDriverShaderCache).
void chooseOpenClKernelCache();

// Whether chooseOpenClKernelCache has run in this program (or this library). OpenCL is not started
// until it has: a thread that finds it not run must not set the environment itself, as other
// threads may be reading it.
bool openClKernelCacheChosen();

// Once chooseOpenClKernelCache has run: the sentence saying that the folder the user's environment
// named for the kernels (POCL_CACHE_DIR, or the runtime's own below XDG_CACHE_HOME or HOME) was not
// used, why, and where the kernels go instead; nothing when it was used or none was named. Handed
// out once, to the caller that tells the user (the host's log, or a program's error output).
std::optional<std::string> takeOpenClKernelCacheNote();

}  // namespace nuvrel::gpu
