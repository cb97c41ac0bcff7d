// Where the program finds the system's fixed folders: the folders themselves, or the same paths
// below the root ZELVO_SYSTEM_ROOT names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/trust/SystemFolders.h"
#include "tests/support/ScopedEnv.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

TEST(SystemFolders, TheFoldersStandBelowTheRootTheVariableNames) {
  struct Case {
    const char* root;  // null: unset
    const char* folder;
    const char* found;
    bool said;  // whether the console says the root is not used
  };
  const Case cases[] = {
      {nullptr, "/usr/OFX/Plugins", "/usr/OFX/Plugins", false},
      {"", "/usr/OFX/Plugins", "/usr/OFX/Plugins", false},
      {"/tmp/machine", "/usr/OFX/Plugins", "/tmp/machine/usr/OFX/Plugins", false},
      {"/tmp/machine/", "/Users/Shared/AvidMediaComposer", "/tmp/machine/Users/Shared/AvidMediaComposer",
       false},
      {"/", "/Library/Application Support/Avid/ColorManagement/LUTs",
       "/Library/Application Support/Avid/ColorManagement/LUTs", false},
      // A relative root would move the folders with the working folder: the real ones are read.
      {"machine", "/usr/OFX/Plugins", "/usr/OFX/Plugins", true},
      {"./machine", "/Users/Shared/AvidMediaComposer", "/Users/Shared/AvidMediaComposer", true},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv root(kSystemRootVariable, c.root);
    ::testing::internal::CaptureStderr();
    const fs::path found = systemFolder(c.folder);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string shown = std::string("root ") + (c.root ? c.root : "(unset)") + ", " + c.folder;
    EXPECT_EQ(found, fs::path(c.found)) << shown;
    const std::string said = c.said ? std::string("Zelvo: ZELVO_SYSTEM_ROOT=") + c.root +
                                          " is not used: it names no absolute folder, so the system's own " +
                                          c.folder + " is read\n"
                                    : "";
    EXPECT_EQ(printed, said) << shown;
  }
}

}  // namespace
}  // namespace nuvrel
