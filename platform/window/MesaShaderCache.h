#pragma once

#include <cstdlib>
#include <string>

// The variables through which the OpenGL driver (Mesa) is told where it keeps the shaders it
// compiles, or that it keeps none, and the folder it makes for them. Both the choice of that
// folder and the check of its disk's room set them, and the driver reads them as the window's
// display opens.
namespace nuvrel::window::mesa {

// The driver reads the first of each pair that is set; the second is its older name.
inline constexpr const char* kFolderVariables[] = {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"};
inline constexpr const char* kOffVariables[] = {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"};
// The folder the driver makes in the one it is given (or in the user's cache folder) and writes into.
inline constexpr const char* kDriverFolder = "mesa_shader_cache";

// A variable's value as the driver reads it: unset reads as empty.
inline std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The driver keeps no cache in this process from the next display it opens on.
inline void turnShaderCacheOff() {
  for (const char* name : kOffVariables) ::setenv(name, "true", 1);
}

}  // namespace nuvrel::window::mesa
