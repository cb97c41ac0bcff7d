// The editor's window is made without the graphics driver's shader cache when the cache's disk is
// full: the driver maps its index there and a write into the mapping then ends the process
// (SIGBUS) at the first draw. The driver's own order of its variables says where the cache is; a
// disk of 64 KB, filled, stands for a full one. Each case runs in a child process of its own mount
// namespace, since it mounts that disk and sets the environment the driver reads.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/gpu/DriverShaderCache.h"
#include "platform/window/DriverCacheRoom.h"
#include "tests/support/AnswerAs.h"

namespace nuvrel::window {
namespace driver_cache_room_test {

namespace fs = std::filesystem;

struct RoomCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> variables;  // "{full}" and "{roomy}" stand for the disks
  std::string folder;  // the folder the window's line names, escaped; empty: no line, the cache is left on
  bool off;            // MESA_SHADER_CACHE_DISABLE afterwards
};

std::string placed(std::string text, const fs::path& full, const fs::path& roomy) {
  for (const auto& [mark, path] :
       {std::pair{std::string("{full}"), full}, std::pair{std::string("{roomy}"), roomy}})
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), path.string());
  return text;
}

// The line as a user reads it, for the disk of 64 KB the test fills.
std::string lineNaming(const std::string& shownFolder) {
  return "Zelvo window: the graphics driver's shader cache is off for this session: 0 KB are free on the "
         "disk of " +
         shownFolder + ", and it needs 32 MB";
}

TEST(DriverCacheRoom, TheCacheIsOffWhereItsDiskIsFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  const std::vector<RoomCase> cases = {
      {"the folder the driver is given, on the full disk",
       {{"MESA_SHADER_CACHE_DIR", "{full}/cache"}},
       "{full}/cache/mesa_shader_cache",
       true},
      // A folder's name is any bytes: a terminal shown this one raw would take a new title and
      // ring its bell.
      {"a folder whose name holds a terminal's title sequence and a tab",
       {{"MESA_SHADER_CACHE_DIR",
         "{full}/c\x1b]0;owned\x07"
         "a\tche"}},
       "{full}/c\\x1b]0;owned\\x07a\\x09che/mesa_shader_cache",
       true},
      {"the user's cache folder holding a line break and a byte that is no UTF-8",
       {{"XDG_CACHE_HOME", "{full}/line\nbreak\xff"}},
       "{full}/line\\x0abreak\\xff/mesa_shader_cache",
       true},
      {"the folder under its older name, on the full disk",
       {{"MESA_GLSL_CACHE_DIR", "{full}/cache"}},
       "{full}/cache/mesa_shader_cache",
       true},
      {"the user's cache folder, on the full disk",
       {{"XDG_CACHE_HOME", "{full}"}},
       "{full}/mesa_shader_cache",
       true},
      {"the folder the driver is given, on a disk with room",
       {{"MESA_SHADER_CACHE_DIR", "{roomy}"}},
       "",
       false},
      {"the given folder goes before the user's cache folder",
       {{"MESA_SHADER_CACHE_DIR", "{roomy}"}, {"XDG_CACHE_HOME", "{full}"}},
       "",
       false},
      {"a cache already off is left alone",
       {{"MESA_SHADER_CACHE_DIR", "{full}/cache"}, {"MESA_SHADER_CACHE_DISABLE", "true"}},
       "",
       true},
  };
  std::string pattern = (fs::temp_directory_path() / "zelvo-cache-room-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path roomy = pattern;
  const fs::path full = roomy / "full";
  fs::create_directory(full);
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = testsupport::answerAs(0, [&] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
        return std::string("no disk of its own");
      std::ofstream(full / "fill") << std::string(256 * 1024, 'x');
      for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE",
                               "MESA_GLSL_CACHE_DISABLE", "XDG_CACHE_HOME"})
        ::unsetenv(name);
      for (const auto& [name, value] : c.variables) ::setenv(name, placed(value, full, roomy).c_str(), 1);
      const std::optional<DriverCacheShortage> shortage = keepDriverCacheOffAFullDisk();
      const char* off = std::getenv("MESA_SHADER_CACHE_DISABLE");
      return (shortage ? gpu::driverCacheOffLine(shortage->folder, shortage->freeBytes, shortage->neededBytes)
                       : std::string()) +
             "\n" + (off ? off : "");
    });
    const std::size_t newline = answer.find('\n');
    ASSERT_NE(newline, std::string::npos) << answer;
    const std::string note = answer.substr(0, newline), off = answer.substr(newline + 1);
    EXPECT_EQ(note, c.folder.empty() ? "" : lineNaming(placed(c.folder, full, roomy)));
    EXPECT_EQ(off, c.off ? "true" : "");
  }
  std::error_code ignored;
  fs::remove_all(roomy, ignored);
}

}  // namespace driver_cache_room_test
}  // namespace nuvrel::window
