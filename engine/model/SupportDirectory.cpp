#include "engine/model/SupportDirectory.h"

#include <cstdlib>
#include <system_error>

namespace nuvrel {

std::filesystem::path quenmarkSupportDirectory() {
  std::filesystem::path path;
  // An empty HOME counts as unset: it would otherwise name a folder relative to whatever
  // working folder the host process happens to have.
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    path = std::filesystem::path(home) / "Library" / "Application Support" / "Quenmark" / "Zelvo";
  if (path.empty()) path = std::filesystem::temp_directory_path() / "Quenmark" / "Zelvo";
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return path;
}

}  // namespace nuvrel
