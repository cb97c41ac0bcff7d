#pragma once

// A scratch world for the rules on whose code may run in this process: below a fresh folder of
// the user's, "mine" (the user's), "shared" (every user's, sticky, as /tmp), "group" (the user's,
// writable by the other user's group) and "theirs" (another user's), removed afterwards. Planting
// another user's files takes root (chown).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel::testsupport {

class PluginTrustWorld {
 public:
  static constexpr uid_t kOtherUser = 54321;

  explicit PluginTrustWorld(uid_t me) : me_(me) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-plugin-trust-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    own(root_, me, 0755);
    folder("mine", me, 0755);
    folder("shared", 0, 01777);
    folder("group", me, 0775);
    EXPECT_EQ(::chown((root_ / "group").c_str(), me, kOtherUser), 0);
    folder("theirs", kOtherUser, 0755);
  }
  ~PluginTrustWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PluginTrustWorld(const PluginTrustWorld&) = delete;
  PluginTrustWorld& operator=(const PluginTrustWorld&) = delete;

  const std::filesystem::path& root() const { return root_; }
  uid_t me() const { return me_; }

  // A copy of the test bundle `source` at `at` (below the root), everything in it `owner`'s, its
  // binary named after the copy.
  std::filesystem::path bundle(const std::filesystem::path& at, uid_t owner,
                               const std::filesystem::path& source) const {
    namespace fs = std::filesystem;
    const fs::path made = root_ / at;
    fs::create_directories(made);
    fs::copy(source, made, fs::copy_options::recursive);
    fs::rename(bundleBinaryPath(made).parent_path() / bundleBinaryPath(source).filename(),
               bundleBinaryPath(made));
    own(made, owner, 0755);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(made))
      own(entry.path(), owner, entry.is_directory() ? 0755 : 0644);
    return made;
  }
  void link(const std::filesystem::path& at, const std::filesystem::path& to, uid_t owner) const {
    std::filesystem::create_directory_symlink(root_ / to, root_ / at);
    EXPECT_EQ(::lchown((root_ / at).c_str(), owner, owner), 0);
  }
  static void own(const std::filesystem::path& path, uid_t owner, mode_t mode) {
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

 private:
  void folder(const char* name, uid_t owner, mode_t mode) const {
    EXPECT_EQ(::mkdir((root_ / name).c_str(), 0700), 0) << name;
    own(root_ / name, owner, mode);
  }
  uid_t me_;
  std::filesystem::path root_;
};

}  // namespace nuvrel::testsupport
