// A sentence about a path names it once: a folder that turns out to be a file is "it" the second
// time, whichever reach of the folder says so.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "tests/model/ScratchFolder.h"

namespace nuvrel {
namespace {

// Resumes one character past each match, so overlapping occurrences count too: "aa" is found twice
// in "aaa".
std::size_t timesIn(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(NamedOnce, AFolderThatIsAFileIsNamedOnce) {
  testing::ScratchFolder scratch;
  const std::filesystem::path file = scratch.path() / "plain";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // helper meets it.
  std::ofstream(file) << "not a folder";
  std::string opened, replaced, appended;
  // Cleared so that the ENOTDIR checked below can't be left over from an earlier call.
  errno = 0;
  EXPECT_FALSE(openFolder(file, MissingFolders::Refuse, 0700, &opened));
  EXPECT_EQ(errno, ENOTDIR);
  // Both remaining calls name a file below the plain file, so they fail at its parent and must
  // word that as openFolder does.
  EXPECT_FALSE(replaceFileAlongPath(file / "slot.json", "{}", &replaced));
  EXPECT_FALSE(appendToFile(file / "avx.log", "line\n", 1024, &appended));
  const struct {
    const char* what;
    std::string said;
    std::string text;
  } cases[] = {
      {"the folder reached", opened, "cannot reach the folder " + file.string() + ": it is not a folder"},
      {"a file replaced in it", replaced,
       "Could not write " + (file / "slot.json").string() + ": cannot reach the folder " + file.string() +
           ": it is not a folder."},
      {"a file added to in it", appended,
       "cannot reach the folder " + file.string() + ": it is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.said.find(c.text), std::string::npos) << c.said;
    // The character after the path tells the namings apart: a space would begin a second "<path>
    // is not a folder", while the colon ends the single allowed one. In the replaced case
    // "plain/slot.json:" adds nothing to either count, as a slash follows "plain" there.
    EXPECT_EQ(timesIn(c.said, file.string() + " "), 0u) << c.said;
    EXPECT_EQ(timesIn(c.said, file.string() + ":"), 1u) << c.said;
  }
}

}  // namespace
}  // namespace nuvrel
