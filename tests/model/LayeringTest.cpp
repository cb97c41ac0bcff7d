// The engine's folders depend only on the folders below them. The model is the ground floor: a type
// it needs (a 2-D point) lives in it, even when the picture operations use it most. Above it, the
// trust rules: what may be opened, loaded or written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// Every "<top>/<folder>" a folder's sources include, other than the folder itself.
std::set<std::string> includedFolders(const fs::path& folder) {
  static const std::regex include(R"(^\s*#\s*include\s*"((engine|platform|assets)/[A-Za-z0-9_]+)/)");
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, include)) found.insert(m[1]);
  }
  return found;
}

TEST(Layering, EngineFoldersIncludeOnlyTheFoldersBelowThem) {
  const fs::path root = ZELVO_SOURCE_DIR;
  const struct {
    const char* folder;
    std::set<std::string> allowed;
  } layers[] = {
      {"engine/model", {}},
      {"engine/trust", {"engine/model"}},
      {"engine/image", {"engine/model", "engine/trust"}},
      {"engine/gpu", {"engine/model", "engine/trust", "assets/kernels"}},
      {"engine/crashtrail", {"engine/model", "engine/trust"}},
  };
  for (const auto& layer : layers) {
    std::set<std::string> allowed = layer.allowed;
    allowed.insert(layer.folder);
    for (const std::string& used : includedFolders(root / layer.folder))
      EXPECT_TRUE(allowed.count(used)) << layer.folder << " includes " << used;
  }
}

}  // namespace
}  // namespace nuvrel
