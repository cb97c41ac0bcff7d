#pragma once

// The OpenCL runtime and the window's OpenGL driver are libraries of the system's that load more
// code of their own choosing, and the environment tells them where to find it: a vendor folder for
// the OpenCL ICD loader, a driver folder for Mesa, a manifest naming a library for libglvnd's EGL,
// for GBM or for the Vulkan loader a driver may start, a folder to take libraries from by name
// (LD_LIBRARY_PATH, searched first by every bare name they load), and the folders where PoCL finds
// the linker it runs on each kernel it compiles. Whoever may write to one of those folders chooses
// code that runs in this process, as root too. So before either is started, every folder and
// file such a variable names is held to the rule for installed code (PathTrust::Installed of
// FolderReach.h): it belongs to the user or root, is writable by nobody else, and so is every
// folder on the way; a file in it of the kind the library loads from there is judged the same
// way, and so is each library a vendor file or manifest names by its path. A folder that does not
// exist passes when only the user or root could make it there. A name where a name is wanted (a
// driver's, a vendor's) must not be a path, which would lead out of the folders judged.
//
// What stays out of sight: a library that a library found this way loads by its own rules once it
// runs, what the host application's process loaded before this code ran, and LD_PRELOAD and
// LD_AUDIT, which the system's loader acts on as the process starts.

#include <optional>
#include <string>

namespace nuvrel {

// Why the OpenCL runtime may not be started in this process: a clause naming the variable, an
// excerpt of its value and the part at fault ("OCL_ICD_VENDORS names /tmp/x: /tmp/x belongs to
// another user (uid 54321)"); nothing when every variable the runtime reads passes.
std::optional<std::string> openClVariablesDistrust();

// The same for a window with an OpenGL context: GLFW, libglvnd's GLX and EGL, Mesa's drivers, and
// what a driver may start in turn (GBM, the Vulkan loader, VA-API).
std::optional<std::string> openGlVariablesDistrust();

}  // namespace nuvrel
