// Where the OpenGL driver of the editor's window keeps the shaders it compiles: in the kernels'
// checked folder, or nowhere, never in a folder another user controls. Each case runs in a child
// process, since it sets the environment the driver reads.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "engine/gpu/DriverShaderCache.h"
#include "tests/support/AnswerAs.h"

namespace nuvrel::gpu {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kDriverCacheOtherUser = 4243;

struct DriverVariables {
  std::string folder;     // MESA_SHADER_CACHE_DIR as the driver will read it
  std::string oldFolder;  // MESA_GLSL_CACHE_DIR
  std::string off;        // MESA_SHADER_CACHE_DISABLE
};

// Runs `setUp` and the choice in a child process with the driver's variables cleared, and returns
// what the driver would read there.
DriverVariables chosenInChild(const fs::path& kernels, bool kept, const std::function<void()>& setUp) {
  const std::string text = testsupport::answerAs(::geteuid(), [&] {
    for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE",
                             "MESA_GLSL_CACHE_DISABLE"})
      ::unsetenv(name);
    setUp();
    chooseDriverShaderCache(kernels, kept);
    std::string report;
    for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE"}) {
      const char* value = std::getenv(name);
      report += std::string(value ? value : "") + '\n';
    }
    return report;
  });
  DriverVariables got;
  std::string* fields[] = {&got.folder, &got.oldFolder, &got.off};
  std::size_t at = 0;
  for (std::string* field : fields) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    *field = text.substr(at, end - at);
    at = end + 1;
  }
  return got;
}

class DriverShaderCache : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelvo-driver-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    kernels_ = root_ / "kernels";
    ASSERT_EQ(::mkdir(kernels_.c_str(), 0700), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A folder of another user's beside ours, open to nobody else.
  fs::path theirFolder() {
    const fs::path folder = root_ / "theirs";
    if (::mkdir(folder.c_str(), 0755) != 0 ||
        ::chown(folder.c_str(), kDriverCacheOtherUser, kDriverCacheOtherUser) != 0)
      return {};
    return folder;
  }

  fs::path root_;
  fs::path kernels_;
};

TEST_F(DriverShaderCache, GoesIntoTheKernelsFolderWhenItIsKept) {
  const DriverVariables got = chosenInChild(kernels_, true, [] {});
  EXPECT_EQ(got.folder, kernels_.string());
  EXPECT_EQ(got.oldFolder, kernels_.string());
  EXPECT_EQ(got.off, "");
  struct stat st;
  ASSERT_EQ(::lstat((kernels_ / "mesa_shader_cache").c_str(), &st), 0) << "made before the driver makes it";
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u) << "private whatever the umask";
}

TEST_F(DriverShaderCache, IsTurnedOffWithKernelsThatAreNotKept) {
  const DriverVariables got = chosenInChild(kernels_, false, [] {});
  EXPECT_EQ(got.off, "true");
  EXPECT_EQ(got.folder, "");
  EXPECT_FALSE(fs::exists(kernels_ / "mesa_shader_cache"));
}

TEST_F(DriverShaderCache, AFolderTheUserChoseStaysWhenItIsTheUsersOwn) {
  const fs::path chosen = root_ / "mine";
  for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) {
    SCOPED_TRACE(name);
    const DriverVariables got = chosenInChild(kernels_, true, [&] { ::setenv(name, chosen.c_str(), 1); });
    EXPECT_EQ(std::string(name) == "MESA_SHADER_CACHE_DIR" ? got.folder : got.oldFolder, chosen.string());
    EXPECT_EQ(got.off, "");
    EXPECT_TRUE(fs::is_directory(chosen / "mesa_shader_cache"));
    EXPECT_FALSE(fs::exists(kernels_ / "mesa_shader_cache"));
  }
}

// The folders another user controls, whichever way the driver would be led there.
TEST_F(DriverShaderCache, NeverGoesIntoAFolderAnotherUserControls) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "planting another user's folder and link needs root (chown to uid 4243)";
  const fs::path theirs = theirFolder();
  ASSERT_FALSE(theirs.empty());
  const fs::path shared = root_ / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path theirLink = shared / "link";
  ASSERT_EQ(::symlink(theirs.c_str(), theirLink.c_str()), 0);
  ASSERT_EQ(::lchown(theirLink.c_str(), kDriverCacheOtherUser, kDriverCacheOtherUser), 0);
  const struct {
    const char* what;
    fs::path given;
  } cases[] = {
      {"their folder", theirs / "cache"},
      {"their link in a shared folder", theirLink / "cache"},
      {"the folder above their link's target, reached through it", theirLink / ".." / "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Chosen for the driver: our kernels' folder takes its place.
    DriverVariables got =
        chosenInChild(kernels_, true, [&] { ::setenv("MESA_SHADER_CACHE_DIR", c.given.c_str(), 1); });
    EXPECT_EQ(got.folder, kernels_.string());
    EXPECT_EQ(got.oldFolder, kernels_.string());
    // The kernels' folder itself there: no cache at all.
    got = chosenInChild(c.given, true, [] {});
    EXPECT_EQ(got.off, "true");
    EXPECT_EQ(got.folder, "");
    EXPECT_FALSE(fs::exists(theirs / "cache")) << "nothing is made in their folder";
    EXPECT_FALSE(fs::exists(theirs / "mesa_shader_cache"));
  }
}

}  // namespace
}  // namespace nuvrel::gpu
