/*
 * Resolves a fixed system folder, either as given or below the root an environment variable names.
 */
#include "engine/trust/SystemFolders.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/model/PrintableText.h"

namespace nuvrel {

std::filesystem::path systemFolder(std::string_view absolute) {
  const std::filesystem::path folder(absolute);
  const char* root = ::secure_getenv(kSystemRootVariable);
  if (root == nullptr || root[0] == '\0') return folder;
  const std::filesystem::path rootPath(root);
  if (!rootPath.is_absolute()) {
    std::fprintf(stderr, "%s\n",
                 printableLine(std::string("Zelvo: ") + kSystemRootVariable + "=" + printablePath(rootPath) +
                               " is not used: it names no absolute folder, so the system's own " +
                               printablePath(folder) + " is read")
                     .c_str());
    return folder;
  }
  // Joining with an absolute right side would discard the root, so the leading slash goes first:
  // root /tmp/r and /usr/lib give /tmp/r/usr/lib.
  return rootPath / folder.relative_path();
}

}  // namespace nuvrel
