// The program's stored files are read within a bound each, never whole whatever their size: a file
// past it is refused with the reason, or, for a list that grows a line at a time, read as its
// newest whole lines within the bound.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>

#include "engine/trust/FolderReach.h"
#include "engine/model/RecoveryRecord.h"
#include "engine/model/Settings.h"
#include "engine/trust/StoredFiles.h"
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

// A write that would take the file past its bound is refused: written, the next read would refuse
// the file and drop every setting in it. Nothing on disk changes, the settings read back as they
// were, and the reason says what happened. The file's size after a write is counted by hand: an
// appended key adds "key=value\n" to a file that ends with a line end.
TEST(BoundedReads, ASettingsWriteThatWouldPassTheBoundIsRefusedAndTheFileKept) {
  // 65500 bytes: two settings and a comment that fills the rest.
  const std::string settings = "confirmCancel=0\nwindowWidth=1280\n";
  const std::string comment = "# " + std::string(65500 - settings.size() - 3, 'c') + "\n";
  const std::string near = settings + comment;
  ASSERT_EQ(near.size(), 65500u);
  const struct {
    const char* what;
    std::string old;  // empty: no file at first
    SettingsMap updates;
    std::size_t sizeAfter;  // 0: refused
  } cases[] = {
      {"a new key that fills the file to the byte", near, {{"k", std::string(33, 'v')}}, 65536},
      {"a new key one byte longer", near, {{"k", std::string(34, 'v')}}, 0},
      {"a short key well within the bound", near, {{"fitGraphOnResize", "0"}}, 65500 + 19},
      {"an old key's value grown past the bound", near, {{"windowWidth", std::string(41, '9')}}, 0},
      {"two keys that pass it only together",
       near,
       {{"a", std::string(20, 'v')}, {"b", std::string(20, 'v')}},
       0},
      {"one huge value into no file", "", {{"scopesType", std::string(70000, '1')}}, 0},
  };
  testing::ScratchFolder folder;
  const fs::path file = folder / "settings.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (!c.old.empty()) testing::writeBytes(file, c.old);
    const SettingsMap before = readSettingsFile(file);
    std::string why;
    const bool written = updateSettingsFile(file, c.updates, &why);
    EXPECT_EQ(written, c.sizeAfter != 0) << why;
    if (c.sizeAfter != 0) {
      EXPECT_TRUE(why.empty()) << why;
      EXPECT_EQ(fs::file_size(file), c.sizeAfter);
      std::string readWhy;
      SettingsMap after = readSettingsFile(file, &readWhy);
      EXPECT_TRUE(readWhy.empty()) << readWhy;
      for (const auto& [key, value] : c.updates) EXPECT_EQ(after[key], value) << key;
      for (const auto& [key, value] : before) {
        if (c.updates.count(key) == 0) {
          EXPECT_EQ(after[key], value) << key;
        }
      }
      continue;
    }
    EXPECT_EQ(fs::exists(file), !c.old.empty());
    if (!c.old.empty()) {
      EXPECT_TRUE(testing::readBytes(file) == c.old) << "the file is as it was, to the byte";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
              c.old.empty() ? 0 : 1)
        << "no temporary file is left";
    std::string readWhy;
    EXPECT_EQ(readSettingsFile(file, &readWhy), before) << "every setting reads back as it was";
    EXPECT_TRUE(readWhy.empty()) << readWhy;
    EXPECT_NE(
        why.find(file.string() + " is not rewritten, so these changes are not saved: with them it would be "
                                 "larger than 65536 bytes, and a settings file that large is not read (it "
                                 "is left as it is; shorten it or move it away)"),
        std::string::npos)
        << why;
  }
}

}  // namespace
}  // namespace nuvrel
