// The program's stored files are read within a bound each, never whole whatever their size: a file
// past it is refused with the reason, or, for a list that grows a line at a time, read as its
// newest whole lines within the bound.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "engine/model/FolderReach.h"
#include "engine/model/RecoveryRecord.h"
#include "engine/model/Settings.h"
#include "tests/model/ScratchFolder.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// Offsets of the lines of "abc\ndef\n": "abc\n" 0-3, "def\n" 4-7. The end of a file is the lines
// that start inside its last `limit` bytes, the first one whole only when the byte before it is a
// line end.
TEST(BoundedReads, TheEndOfAFileIsTheWholeLinesThatStartWithinTheBound) {
  const struct {
    const char* what;
    std::string text;
    std::size_t limit;
    std::string read;
    bool cut;
  } cases[] = {
      {"a file at the bound", "abc\ndef\n", 8, "abc\ndef\n", false},
      {"one byte past: the first line starts before", "abc\ndef\n", 7, "def\n", true},
      {"a line that starts right at the bound", "abc\ndef\n", 4, "def\n", true},
      {"the last line starts before the bound", "abc\ndef\n", 3, "", true},
      {"a last line with no line end", "a\nb\nc", 2, "c", true},
      {"one long line", std::string(20, 'x'), 10, "", true},
      {"an empty file", "", 0, "", false},
  };
  testing::ScratchFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::writeBytes(folder / "list", c.text);
    std::string text = "left over", why;
    bool cut = !c.cut;
    ASSERT_TRUE(readRegularFileEnd(folder / "list", c.limit, text, cut, &why)) << why;
    EXPECT_EQ(text, c.read);
    EXPECT_EQ(cut, c.cut);
  }
  std::string text, why;
  bool cut = false;
  EXPECT_FALSE(readRegularFileEnd(folder / "missing", 10, text, cut, &why));
  EXPECT_EQ(errno, ENOENT);
}

// Lines of `width` bytes, the last byte a line end, `bytes` in all (a multiple of `width`).
std::string sameLinesOf(std::size_t bytes, std::size_t width, char letter) {
  std::string line(width - 1, letter);
  line += '\n';
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text += line;
  return text;
}

// A file of its reader's bound is read; one byte more is refused with the bound in the reason,
// and what the reader gives then is what it gives for no file at all.
TEST(BoundedReads, EveryStoredFileOfTheModelIsRefusedPastItsBound) {
  struct Reader {
    const char* what;
    std::size_t limit;
    // Whether the file read; its reason when it did not.
    std::function<bool(const fs::path& file, std::string& why)> read;
  };
  const Reader readers[] = {
      {"settings", 65536,
       [](const fs::path& file, std::string& why) {
         const SettingsMap settings = readSettingsFile(file, &why);
         return why.empty() && settings.size() == 1;
       }},
      {"a recovery record", std::size_t(64) << 20,
       [](const fs::path& file, std::string& why) {
         std::string text;
         return readRecoveryFile(file, text, &why) && !text.empty();
       }},
  };
  testing::ScratchFolder folder;
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    const fs::path file = folder / "stored";
    // One setting, "k=" and a value that fills the file to the byte.
    for (const std::size_t size : {reader.limit, reader.limit + 1}) {
      testing::writeBytes(file, "k=" + sameLinesOf(size - 2, size - 2, 'v'));
      std::string why;
      const bool read = reader.read(file, why);
      EXPECT_EQ(read, size == reader.limit) << size << ": " << why;
      if (size > reader.limit) {
        EXPECT_NE(why.find("it is larger than " + std::to_string(reader.limit) + " bytes"), std::string::npos)
            << why;
      }
    }
    fs::remove(file);
  }
}

// A settings file past its bound is not one the program wrote: it is not read (the defaults hold,
// and the reason names the file) and not rewritten either, so that nothing of it is lost and a
// line of megabytes is not carried again at every save. Within the bound, an unknown line is kept
// byte for byte.
TEST(BoundedReads, ASettingsFilePastItsBoundIsLeftAsItIs) {
  testing::ScratchFolder folder;
  const fs::path file = folder / "settings.ini";
  const std::string huge = "windowWidth=640\nunknownKey=" + std::string(5u << 20, 'u') + "\n";
  testing::writeBytes(file, huge);
  std::string why;
  EXPECT_TRUE(readSettingsFile(file, &why).empty());
  EXPECT_NE(why.find("settings.ini"), std::string::npos) << why;
  EXPECT_NE(why.find("the default settings are used"), std::string::npos) << why;
  EXPECT_NE(why.find("it is larger than 65536 bytes"), std::string::npos) << why;
  why.clear();
  EXPECT_FALSE(updateSettingsFile(file, {{"windowWidth", "800"}}, &why));
  EXPECT_NE(why.find("it is larger than 65536 bytes"), std::string::npos) << why;
  EXPECT_EQ(testing::readBytes(file), huge);

  const std::string kept = "unknownKey=" + std::string(1000, 'u') + "\nwindowWidth=640\n";
  testing::writeBytes(file, kept);
  EXPECT_TRUE(updateSettingsFile(file, {{"windowWidth", "800"}}, &why)) << why;
  EXPECT_TRUE(why.empty()) << why;
  EXPECT_EQ(testing::readBytes(file), "unknownKey=" + std::string(1000, 'u') + "\nwindowWidth=800\n");
}

}  // namespace
}  // namespace nuvrel
