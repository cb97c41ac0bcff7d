/*
 * Pins how the shell decides which engine library to load. The first line of the active file names
 * a version folder below the engines folder, that folder's engine.json names the library, and
 * chooseEngine follows this path or falls back to the installer's engine with a reason. The tests
 * go the same way: manifest text first, then the active file, then whole engines folders built in
 * a scratch folder and spoiled in one respect at a time. Cases that need files of another user are
 * run only as root, since changing an owner takes that right.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/trust/SupportDirectory.h"
#include "engine/updates/EngineChoice.h"
#include "engine/updates/EngineStore.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/GroupsOfUsers.h"
#include "tests/updates/ForeignFolders.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::ScratchFolder;
using testing::writeBytes;

// Holds all seven members, in the order in which engineManifestJson writes them. The two raw
// strings are joined into one line.
constexpr const char* kGood =
    R"({"product": "zelvo", "version": "0.31.0", "build": 90, "commit": "abc1234", "platform": "linux", )"
    R"("shell_api": 1, "file": "Zelvo-engine.so"})";

struct RefusedCase {
  const char* name;
  std::string text;
};

// A refused text gives an empty optional, with no partial manifest. The rows with unknown keys
// show that even members nobody asks for must hold a text or a whole number.
TEST(EngineManifest, RefusesTextsOutsideTheFormat) {
  // The number rows guard the order of range check and narrowing: 4294967297 is 2^32 + 1 and would
  // become a valid 1 if it were cut to 32 bits first, and 2147483648 is one above the largest
  // signed 32-bit value. The 20-digit number stands under an unknown key, so a value that is then
  // skipped has to fit 64 bits too. The last row ends right after a backslash, where a reader must
  // not look for one more character.
  const std::vector<RefusedCase> cases = {
      {"empty text", ""},
      {"empty object", "{}"},
      {"empty object with white space", " \n{ \t\r\n }"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kGood)},
      {"ends after a comma", R"({"version": "1", "file": "e.so", "shell_api": 1,)"},
      {"trailing comma", R"({"version": "1", "file": "e.so", "shell_api": 1,})"},
      {"no closing brace", R"({"version": "1", "file": "e.so", "shell_api": 1)"},
      {"missing colon", R"({"version" "1", "file": "e.so", "shell_api": 1})"},
      {"unquoted key", R"({version: "1", "file": "e.so", "shell_api": 1})"},
      {"shell_api as a string", R"({"version": "1", "file": "e.so", "shell_api": "1"})"},
      {"version as a number", R"({"version": 1, "file": "e.so", "shell_api": 1})"},
      {"no version", R"({"file": "e.so", "shell_api": 1})"},
      {"empty file", R"({"version": "1", "file": "", "shell_api": 1})"},
      {"shell_api zero", R"({"version": "1", "file": "e.so", "shell_api": 0})"},
      {"shell_api negative", R"({"version": "1", "file": "e.so", "shell_api": -1})"},
      {"shell_api beyond 32 bits", R"({"version": "1", "file": "e.so", "shell_api": 4294967297})"},
      {"build beyond 32 bits", R"({"version": "1", "file": "e.so", "shell_api": 1, "build": 2147483648})"},
      {"number beyond 64 bits",
       R"({"version": "1", "file": "e.so", "shell_api": 1, "x": 99999999999999999999})"},
      {"plus sign", R"({"version": "1", "file": "e.so", "shell_api": +1})"},
      {"lone minus", R"({"version": "1", "file": "e.so", "shell_api": -})"},
      {"fraction", R"({"version": "1", "file": "e.so", "shell_api": 1.0})"},
      {"exponent", R"({"version": "1", "file": "e.so", "shell_api": 1e0})"},
      {"unknown key with true", R"({"version": "1", "file": "e.so", "shell_api": 1, "x": true})"},
      {"unknown key with null", R"({"version": "1", "file": "e.so", "shell_api": 1, "x": null})"},
      {"unknown key with an object", R"({"version": "1", "file": "e.so", "shell_api": 1, "x": {}})"},
      {"unknown key with an array", R"({"version": "1", "file": "e.so", "shell_api": 1, "x": [1]})"},
      {"unknown key with a fraction", R"({"version": "1", "file": "e.so", "shell_api": 1, "x": 0.5})"},
      {"escape above 7F", R"({"version": "\u00e9", "file": "e.so", "shell_api": 1})"},
      {"escape r", R"({"version": "1\r", "file": "e.so", "shell_api": 1})"},
      {"escape b", R"({"version": "1\b", "file": "e.so", "shell_api": 1})"},
      {"short u escape", R"({"version": "\u041", "file": "e.so", "shell_api": 1})"},
      {"unterminated string", R"({"version": "1, "file": "e.so", "shell_api": 1})"},
      {"escape at the end", "{\"version\": \"1\\"},
  };
  for (const RefusedCase& c : cases) EXPECT_FALSE(parseEngineManifest(c.text).has_value()) << c.name;
}

TEST(EngineManifest, ReadsEveryMemberOfAGoodManifest) {
  const std::optional<EngineManifest> m = parseEngineManifest(kGood);
  // ASSERT leaves the test here, because the lines below read through the optional, which is
  // undefined when it is empty.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->product, "zelvo");
  EXPECT_EQ(m->version, "0.31.0");
  EXPECT_EQ(m->build, 90);
  EXPECT_EQ(m->commit, "abc1234");
  EXPECT_EQ(m->platform, "linux");
  EXPECT_EQ(m->shellApi, 1);
  EXPECT_EQ(m->file, "Zelvo-engine.so");
}

// The version and build are what the parser must report. A build of 0 is expected where the text
// gives none or gives it as a string.
struct AcceptedCase {
  const char* name;
  std::string text;
  std::string version;
  std::int32_t build;
};

TEST(EngineManifest, AcceptsTheLenientParts) {
  // A value of the wrong kind is passed over for product and build, while the refusal table shows
  // that version and shell_api don't get away with it. Leading zeros don't mean octal: -0042 is
  // read as -42 and 01 as 1. The long negative number fits 64 bits though not 32, which is enough
  // under an unknown key. Reading ends at the closing brace, so the version "9" behind it has no
  // effect.
  const std::vector<AcceptedCase> cases = {
      {"only the required members", R"({"version": "1.0", "file": "e.so", "shell_api": 1})", "1.0", 0},
      {"white space everywhere", " \r\n\t{ \"version\" :\t\"1.0\" ,\n\"file\":\"e.so\",\"shell_api\"\r:1 } ",
       "1.0", 0},
      {"the later member wins", R"({"version": "1.0", "file": "e.so", "shell_api": 1, "version": "2.0"})",
       "2.0", 0},
      {"unknown keys with a text or a number",
       R"({"x": "y", "version": "1.0", "n": -12345678901234, "file": "e.so", "shell_api": 1})", "1.0", 0},
      {"a number for a text member is skipped",
       R"({"version": "1.0", "product": 5, "file": "e.so", "shell_api": 1})", "1.0", 0},
      {"a text for a number member is skipped",
       R"({"version": "1.0", "build": "7", "file": "e.so", "shell_api": 1})", "1.0", 0},
      {"leading zeros and negative builds",
       R"({"version": "1.0", "build": -0042, "file": "e.so", "shell_api": 01})", "1.0", -42},
      {"text after the closing brace",
       R"({"version": "1.0", "file": "e.so", "shell_api": 1} {"version": "9"} x)", "1.0", 0},
      {"escapes", R"({"version": "\u0041\"\/\\\n\t\u004a", "file": "e.so", "shell_api": 1})", "A\"/\\\n\tJ",
       0},
      {"raw UTF-8 and control bytes", "{\"version\": \"\xC3\xA9\x01\", \"file\": \"e.so\", \"shell_api\": 1}",
       "\xC3\xA9\x01", 0},
      {"escaped key", R"({"vers\u0069on": "3", "file": "e.so", "shell_api": 1})", "3", 0},
  };
  for (const AcceptedCase& c : cases) {
    const std::optional<EngineManifest> m = parseEngineManifest(c.text);
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(m->version, c.version) << c.name;
    EXPECT_EQ(m->build, c.build) << c.name;
  }
}

// "Platform" counts as an unknown key with a text, so the manifest is accepted but its platform
// stays empty. chooseEngine then turns such an engine down, as the "no platform" row further below
// shows.
TEST(EngineManifest, KeysAreCaseSensitive) {
  const std::optional<EngineManifest> m =
      parseEngineManifest(R"({"version": "1", "file": "e.so", "shell_api": 1, "Platform": "linux"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->platform, "");
}

// The writer drops the tab from the commit instead of escaping it, so "ab\tc" is written as "abc",
// while quotes and backslashes are escaped and survive. The exact line is compared first, since a
// round trip alone would also pass if writer and reader shared a mistake.
TEST(EngineManifest, WriterGivesTheCanonicalLineThatReadsBack) {
  EngineManifest m;
  m.product = "zelvo";
  m.version = "0.31.0";
  m.build = 90;
  m.commit = "ab\tc";
  m.platform = "linux";
  m.shellApi = 1;
  m.file = "my \"engine\"\\.so";
  EXPECT_EQ(engineManifestJson(m),
            R"({"product": "zelvo", "version": "0.31.0", "build": 90, "commit": "abc", "platform": "linux", )"
            R"("shell_api": 1, "file": "my \"engine\"\\.so"})"
            "\n");

  const std::optional<EngineManifest> back = parseEngineManifest(engineManifestJson(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->file, m.file);
  // Compared with the shortened text, not with m.commit, because the tab is lost for good.
  EXPECT_EQ(back->commit, "abc");
  EXPECT_EQ(back->build, m.build);
  EXPECT_EQ(back->shellApi, m.shellApi);
}

// Goes through three states of one folder: no engine.json, a good one, and one whose text the
// parser refuses. The first and the last give the same empty result, so a caller can't tell them
// apart by it.
TEST(EngineManifest, ReadFromAFolder) {
  ScratchFolder dir;
  EXPECT_FALSE(readEngineManifest(dir.path()).has_value());
  writeBytes(dir / "engine.json", kGood);
  const std::optional<EngineManifest> m = readEngineManifest(dir.path());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->file, "Zelvo-engine.so");
  writeBytes(dir / "engine.json", "{\"version\": 1}");
  EXPECT_FALSE(readEngineManifest(dir.path()).has_value());
}

// One form matters because the recorded installer tag is held against the running shell's tag as
// text. installerTag takes the build as text and engineFolderName as a number, yet both must give
// "0.30.0-b83". A negative build simply keeps its sign.
TEST(EngineNames, FolderNameAndInstallerTagShareOneForm) {
  EXPECT_EQ(engineFolderName("0.30.0", 83), "0.30.0-b83");
  EXPECT_EQ(installerTag("0.30.0", "83"), engineFolderName("0.30.0", 83));
  EXPECT_EQ(engineFolderName("1.2", -1), "1.2-b-1");
}

TEST(EngineFallbackText, EachValueHasItsFragment) {
  // Ties each number to its wording, so changing the order of the enumerators shows up here. 0 has
  // no fragment, and neither have 7 and -1, which lie outside the range that has texts.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, ""},
      {1, "its files are missing"},
      {2, "it needs a newer Zelvo installer"},
      {3, "it couldn't be loaded"},
      {4, "a newer installer was run since, and its version runs now"},
      {5, "another user could have changed its files"},
      {6, "its files can't be read"},
      {7, ""},
      {-1, ""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(engineFallbackText(EngineFallback(value)), text) << value;
}

// The folder and tag are the results expected from readActiveEngine and readActiveInstaller for
// the same content.
struct ActiveCase {
  const char* name;
  std::string content;
  std::string folder;
  std::string tag;
};

TEST(ActiveFile, ReadsTheFolderAndTheInstallerLine) {
  const std::vector<ActiveCase> cases = {
      {"empty file", "", "", ""},
      {"one empty line", "\n", "", ""},
      {"folder without a line feed", "0.31.0-b90", "0.31.0-b90", ""},
      {"folder and installer", "0.31.0-b90\ninstaller 0.30.0-b83\n", "0.31.0-b90", "0.30.0-b83"},
      {"carriage returns", "0.31.0-b90\r\ninstaller 0.30.0-b83\r\n", "0.31.0-b90", "0.30.0-b83"},
      {"trailing blanks", "0.31.0-b90 \t\r\ninstaller 0.30.0-b83\t \n", "0.31.0-b90", "0.30.0-b83"},
      {"the last installer line wins", "f\ninstaller a\njunk\ninstaller b\n", "f", "b"},
      {"installer without a space", "f\ninstaller\ninstallerx\n", "f", ""},
      {"installer with a space only", "f\ninstaller \n", "f", ""},
      {"installer on line 1 is a folder", "installer x\n", "installer x", ""},
      {"parent folder", "..\ninstaller t\n", "", "t"},
      {"this folder", ".\n", "", ""},
      {"a way up", "../x\n", "", ""},
      {"a slash", "a/b\n", "", ""},
      {"a colon", "c:d\n", "", ""},
      {"a backslash", "a\\b\n", "", ""},
      {"dots inside a name", "...\n", "...", ""},
  };
  for (const ActiveCase& c : cases) {
    ScratchFolder dir;
    writeBytes(dir / "active", c.content);
    EXPECT_EQ(readActiveEngine(dir.path()), c.folder) << c.name;
    EXPECT_EQ(readActiveInstaller(dir.path()), c.tag) << c.name;
  }
}

// A missing file and a missing folder both read as empty, with no error to handle.
TEST(ActiveFile, MissingFileIsNoChoice) {
  ScratchFolder dir;
  EXPECT_EQ(readActiveEngine(dir.path()), "");
  EXPECT_EQ(readActiveInstaller(dir / "nowhere"), "");
}

TEST(ActiveFile, WritesLinesThatReadBack) {
  ScratchFolder root;
  const fs::path dir = root / "a" / "engines";
  // Neither "a" nor "engines" exists yet, so the writer has to make both.
  ASSERT_TRUE(writeActiveEngine(dir, "0.31.0-b90", "0.30.0-b83"));
  EXPECT_EQ(readBytes(dir / "active"), "0.31.0-b90\ninstaller 0.30.0-b83\n");
  EXPECT_EQ(readActiveEngine(dir), "0.31.0-b90");
  EXPECT_EQ(readActiveInstaller(dir), "0.30.0-b83");

  // Without a tag the installer line is left out altogether.
  ASSERT_TRUE(writeActiveEngine(dir, "0.31.0-b90", ""));
  EXPECT_EQ(readBytes(dir / "active"), "0.31.0-b90\n");
  // Without a folder the tag is dropped as well: a lone line feed is how "no choice" is stored,
  // and it is also what chooseEngine leaves behind when it clears one.
  ASSERT_TRUE(writeActiveEngine(dir, "", "0.30.0-b83"));
  EXPECT_EQ(readBytes(dir / "active"), "\n");
  // Only the active file is left: a reader never meets a half-written temporary one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Both ways end in false: a plain file where the engines folder should be, and a folder that holds
// the place of the active file.
TEST(ActiveFile, WriteFailsWhereNoFileCanBeMade) {
  ScratchFolder root;
  writeBytes(root / "engines", "a file, not a folder");
  EXPECT_FALSE(writeActiveEngine(root / "engines", "x", "t"));
  fs::create_directories(root / "e" / "active");  // a folder where the file should go
  EXPECT_FALSE(writeActiveEngine(root / "e", "x", "t"));
}

// Whoever controls the engines folder decides what the shell loads: a folder another user controls
// gets no choice written into it, whether it holds one already or doesn't exist yet.
TEST(ActiveFile, NeverWrittenInAFolderOthersControl) {
  const std::string active = "0.31.0-b90\ninstaller 0.30.0-b83\n";
  // The second round leaves the engines folder out and spoils its parent, because a writer that
  // makes missing folders has to judge the nearest one that exists.
  for (const bool missing : {false, true}) {
    ScratchFolder root;
    const fs::path dir = root / "support" / "engines";
    fs::create_directories(missing ? dir.parent_path() : dir);
    std::vector<testing::ForeignCase> cases;
    if (missing)
      cases.push_back({"missing below a folder writable by every user",
                       [&] { fs::permissions(dir.parent_path(), fs::perms::all, fs::perm_options::replace); },
                       "Nothing is kept in " + dir.string() + " because " + dir.parent_path().string() +
                           " is writable by every user"});
    else
      cases = testing::foreignCases(dir);
    for (const testing::ForeignCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The case before may have changed owners, permissions or the folders themselves, so each
      // one starts from a newly built tree. The other round has a single case and needs no
      // rebuilding.
      if (!missing) {
        fs::remove_all(dir.parent_path());
        fs::create_directories(dir);
        writeBytes(dir / "active", active);
      }
      c.spoil();
      // Taken after the spoiling and before the call, so a difference can only come from
      // writeActiveEngine.
      const auto before = testing::snapshot(root.path());
      std::string error;
      EXPECT_FALSE(writeActiveEngine(dir, "1.0.0-b1", "0.30.0-b83", &error));
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // error begins with the expected words.
      EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
      // A refusal must leave no trace: neither a changed active file, nor a temporary one, nor a
      // newly made folder.
      EXPECT_EQ(testing::snapshot(root.path()), before);
    }
  }
}

// A link in the active file's place, or in the place of its temporary file, is replaced or passed
// by, never written through: here it points at a file only root may write.
TEST(ActiveFile, APlantedLinkIsNeverWrittenThrough) {
  ScratchFolder root;
  const fs::path dir = root / "engines";
  fs::create_directories(dir);
  // Large and uniform, so that both a truncation and a few bytes written through the link would
  // show in the comparison.
  const std::string megabyte(1 << 20, 'r');
  for (const char* name : {"active", "active.tmp"}) {
    const fs::path target = root / (std::string(name) + "-target");
    writeBytes(target, megabyte);
    // The user running the test may write to the target, so its permissions are not what keeps it
    // unchanged.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::create_symlink(target, dir / name);
  }
  ASSERT_TRUE(writeActiveEngine(dir, "0.31.0-b90", "0.30.0-b83"));
  EXPECT_EQ(readBytes(root / "active-target"), megabyte);
  EXPECT_EQ(readBytes(root / "active.tmp-target"), megabyte);
  // The link itself must have gone from this place. Reading the file alone would not tell a
  // regular file from a link to one.
  EXPECT_FALSE(fs::is_symlink(dir / "active"));
  EXPECT_EQ(readBytes(dir / "active"), "0.31.0-b90\ninstaller 0.30.0-b83\n");
}

// The folders made for the active file are the user's alone whatever the umask: a folder the
// group could write to would be refused the next time it is looked at.
TEST(ActiveFile, FoldersMadeForItArePrivateWhateverTheUmask) {
  ScratchFolder root;
  const fs::path dir = root / "a" / "engines";
  // With a umask of 0 nothing is masked away, so the folders get exactly the permissions the
  // writer asks for. The value belongs to the whole process and is put back before the first
  // ASSERT, which could otherwise leave the test with it still changed.
  const mode_t saved = ::umask(0);
  const bool written = writeActiveEngine(dir, "0.31.0-b90", "");
  ::umask(saved);
  ASSERT_TRUE(written);
  for (const fs::path& folder : {dir.parent_path(), dir}) {
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_EQ(untrustedPathReason(dir), std::nullopt);
  // Writes again into the folders just made: this call has to accept what the first one left
  // behind.
  EXPECT_TRUE(writeActiveEngine(dir, "0.32.0-b91", ""));
  EXPECT_EQ(readActiveEngine(dir), "0.32.0-b91");
}

// An engines directory laid out as the engine store leaves it.
class EngineDirectory : public ::testing::Test {
 protected:
  // Makes the engines folder on the way if it is missing. The library always gets the same name,
  // whatever file the manifest names, so a manifest can point past it. Its content is plain text:
  // the choice is made without loading anything.
  void install(const std::string& folder, const std::string& manifest, bool withLibrary = true) {
    fs::create_directories(dir() / folder);
    writeBytes(dir() / folder / "engine.json", manifest);
    if (withLibrary) writeBytes(dir() / folder / "Zelvo-engine.so", "library");
  }
  // Bypasses writeActiveEngine, so a test can also record stale or malformed choices that the
  // writer would not produce.
  void choose(const std::string& content) { writeBytes(dir() / "active", content); }
  // The default tag equals the one most tests record, so the installer counts as unchanged unless
  // a test says otherwise.
  EngineChoice run(const std::string& shellTag = "0.30.0-b83", int shellApi = 1) {
    return chooseEngine(dir(), installer_, shellApi, "linux", shellTag);
  }
  fs::path dir() const { return root_ / "engines"; }

  ScratchFolder root_;
  // Declared after root_ because members are initialized in that order and this path is built from
  // it. The file is never created: chooseEngine is expected to hand the path back as it was given.
  const fs::path installer_ = root_ / "Zelvo" / "Contents" / "Frameworks" / "Zelvo-engine.so";
};

// The text passed in follows a comma, so it must hold at least one member and must not end in a
// comma, or the parser would refuse the result.
std::string manifestWith(const std::string& members) {
  return R"({"product": "zelvo", "version": "0.31.0", "build": 90, )" + members + "}";
}
// Its version and build match the folder name "0.31.0-b90" under which the tests install it.
const std::string kUsable = manifestWith(R"("platform": "linux", "shell_api": 1, "file": "Zelvo-engine.so")");

// An empty manifest stands for a bare version folder: neither engine.json nor the library is
// written then, whatever withLibrary says.
struct ChoiceCase {
  const char* name;
  std::string manifest;
  bool withLibrary;
  EngineFallback expected;
};

TEST_F(EngineDirectory, RecordedEngineThatCannotRunFallsBackAndKeepsTheChoice) {
  // The file member must be a plain name within the folder, so "../Zelvo-engine.so",
  // "a:Zelvo-engine.so" and "." all count as missing files. A shell_api of 2 is above the 1 that
  // run() offers. Platforms are compared letter by letter, so "Linux" is not "linux", and an
  // absent platform is treated like a foreign one.
  const std::vector<ChoiceCase> cases = {
      {"library missing", kUsable, false, EngineFallback::FilesMissing},
      {"no manifest", "", true, EngineFallback::FilesMissing},
      {"file leads elsewhere",
       manifestWith(R"("platform": "linux", "shell_api": 1, "file": "../Zelvo-engine.so")"), true,
       EngineFallback::FilesMissing},
      {"file with a colon",
       manifestWith(R"("platform": "linux", "shell_api": 1, "file": "a:Zelvo-engine.so")"), true,
       EngineFallback::FilesMissing},
      {"file is a folder", manifestWith(R"("platform": "linux", "shell_api": 1, "file": ".")"), true,
       EngineFallback::FilesMissing},
      {"newer shell API", manifestWith(R"("platform": "linux", "shell_api": 2, "file": "Zelvo-engine.so")"),
       true, EngineFallback::NeedsNewerInstaller},
      {"other platform", manifestWith(R"("platform": "Linux", "shell_api": 1, "file": "Zelvo-engine.so")"),
       true, EngineFallback::NeedsNewerInstaller},
      {"no platform", manifestWith(R"("shell_api": 1, "file": "Zelvo-engine.so")"), true,
       EngineFallback::NeedsNewerInstaller},
  };
  for (const ChoiceCase& c : cases) {
    fs::remove_all(dir());
    if (!c.manifest.empty())
      install("0.31.0-b90", c.manifest, c.withLibrary);
    else
      fs::create_directories(dir() / "0.31.0-b90");
    const std::string active = "0.31.0-b90\ninstaller 0.30.0-b83\n";
    choose(active);
    const EngineChoice choice = run();
    EXPECT_EQ(choice.path, installer_) << c.name;
    // Empty means that no recorded engine runs; chosenFolder below names the one that was passed
    // over, so the user can be told which it was.
    EXPECT_EQ(choice.folder, "") << c.name;
    EXPECT_EQ(choice.fallback, c.expected) << c.name;
    EXPECT_EQ(choice.chosenFolder, "0.31.0-b90") << c.name;
    // The record stays as it was, byte for byte, so the same engine is tried again once its files
    // are back or the installer is new enough.
    EXPECT_EQ(readBytes(dir() / "active"), active) << c.name;
  }
}

// Holds with a matching installer tag and with none at all: a record without a tag is not taken
// for one from another installer.
TEST_F(EngineDirectory, UsableRecordedEngineIsChosen) {
  install("0.31.0-b90", kUsable);
  for (const std::string active : {"0.31.0-b90\ninstaller 0.30.0-b83\n", "0.31.0-b90\n"}) {
    choose(active);
    const EngineChoice choice = run();
    EXPECT_EQ(choice.path, dir() / "0.31.0-b90" / "Zelvo-engine.so");
    EXPECT_EQ(choice.folder, "0.31.0-b90");
    EXPECT_EQ(choice.fallback, EngineFallback::None);
    // Filled only when a recorded choice is passed over, so it is empty although a choice was
    // recorded and used.
    EXPECT_EQ(choice.chosenFolder, "");
  }
  // An engine that needs an older shell API than the one offered still runs.
  EXPECT_EQ(run("0.30.0-b83", 3).folder, "0.31.0-b90");
}

// The link is followed to what it leads to. Once the target is removed, the link is still there
// but counts as a missing library.
TEST_F(EngineDirectory, SymbolicLinkToALibraryCounts) {
  install("0.31.0-b90", kUsable, false);
  writeBytes(root_ / "real.so", "library");
  fs::create_symlink(root_ / "real.so", dir() / "0.31.0-b90" / "Zelvo-engine.so");
  choose("0.31.0-b90\n");
  EXPECT_EQ(run().fallback, EngineFallback::None);
  fs::remove(root_ / "real.so");
  EXPECT_EQ(run().fallback, EngineFallback::FilesMissing);
}

// The function gets the version folder and the library's path and spoils one of the files around
// them; the text is a part that the reason must contain.
struct DistrustCase {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& library)> spoil;
  std::string says;
};

// The engines folder being the user's own says nothing of the version folder (which may be a link
// out of it), of the library, or of the active file and the manifest that name it: another user who
// can change any of them runs code as this user.
TEST_F(EngineDirectory, AFolderOrLibraryOthersControlIsNeverLoaded) {
  // The number also stands in the expected texts below as "(uid 4242)", so the two must be changed
  // together.
  constexpr uid_t kOther = 4242;
  // Returns a function that is run later in the loop, so the permissions are captured by value.
  // They are added to those the folder has, which leaves the owner's own rights in place.
  const auto addToFolder = [](fs::perms perms) {
    return [perms](const fs::path& folder, const fs::path&) {
      fs::permissions(folder, perms, fs::perm_options::add);
      // Rows for the group also put the folder through shareWithAnotherUsersGroup; a right given
      // to every user needs no group.
      if ((perms & fs::perms::group_write) != fs::perms::none)
        nuvrel::testsupport::shareWithAnotherUsersGroup(folder);
    };
  };
  const auto addToLibrary = [](fs::perms perms) {
    return [perms](const fs::path&, const fs::path& library) {
      fs::permissions(library, perms, fs::perm_options::add);
      if ((perms & fs::perms::group_write) != fs::perms::none)
        nuvrel::testsupport::shareWithAnotherUsersGroup(library);
    };
  };
  std::vector<DistrustCase> cases = {
      {"folder writable by every user", addToFolder(fs::perms::others_write), "writable by every user"},
      {"folder writable by the group", addToFolder(fs::perms::group_write), "writable by the group"},
      {"library writable by every user", addToLibrary(fs::perms::others_write), "writable by every user"},
      {"library writable by the group", addToLibrary(fs::perms::group_write), "writable by the group"},
      {"active file writable by the group",
       [](const fs::path& folder, const fs::path&) {
         // The parent of the version folder is the engines folder, where the active file lies.
         fs::permissions(folder.parent_path() / "active", fs::perms::group_write, fs::perm_options::add);
         nuvrel::testsupport::shareWithAnotherUsersGroup(folder.parent_path() / "active");
       },
       "engines/active is writable by the group"},
      {"active file writable by every user",
       [](const fs::path& folder, const fs::path&) {
         fs::permissions(folder.parent_path() / "active", fs::perms::others_write, fs::perm_options::add);
       },
       "engines/active is writable by every user"},
      {"manifest writable by the group",
       [](const fs::path& folder, const fs::path&) {
         fs::permissions(folder / "engine.json", fs::perms::group_write, fs::perm_options::add);
         nuvrel::testsupport::shareWithAnotherUsersGroup(folder / "engine.json");
       },
       "0.31.0-b90/engine.json is writable by the group"},
  };
  if (::geteuid() == 0) {
    // Changes a link itself rather than its target. The ASSERT works here because the lambda
    // returns nothing; when it fails it leaves the lambda, not the test.
    const auto giveAway = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0); };
    cases.push_back({"folder owned by another user",
                     [&](const fs::path& folder, const fs::path&) { giveAway(folder); },
                     "belongs to another user"});
    cases.push_back({"library owned by another user",
                     [&](const fs::path&, const fs::path& library) { giveAway(library); },
                     "belongs to another user"});
    cases.push_back(
        {"active file owned by another user",
         [&](const fs::path& folder, const fs::path&) { giveAway(folder.parent_path() / "active"); },
         "engines/active belongs to another user (uid 4242)"});
    cases.push_back({"manifest owned by another user",
                     [&](const fs::path& folder, const fs::path&) { giveAway(folder / "engine.json"); },
                     "0.31.0-b90/engine.json belongs to another user (uid 4242)"});
    cases.push_back({"folder a link into another user's folder",
                     [&](const fs::path& folder, const fs::path&) {
                       const fs::path theirs = root_ / "theirs";
                       fs::create_directories(theirs);
                       // The whole version folder moves below "theirs" first, then all of it is
                       // given away, and last a link takes its old place. The link stays the
                       // running user's own, so the refusal has to come from where it leads.
                       fs::rename(folder, theirs / folder.filename());
                       for (const fs::path& p :
                            {theirs, theirs / folder.filename(), theirs / folder.filename() / "engine.json",
                             theirs / folder.filename() / "Zelvo-engine.so"})
                         giveAway(p);
                       fs::create_directory_symlink(theirs / folder.filename(), folder);
                     },
                     "belongs to another user"});
  }
  for (const DistrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    // This folder lies outside the engines folder, so removing that one doesn't take it along.
    fs::remove_all(root_ / "theirs");
    install("0.31.0-b90", kUsable);
    const std::string active = "0.31.0-b90\ninstaller 0.30.0-b83\n";
    choose(active);
    // Comes last, since several rows change the active file or the manifest and these must exist
    // by then.
    c.spoil(dir() / "0.31.0-b90", dir() / "0.31.0-b90" / "Zelvo-engine.so");
    const EngineChoice choice = run();
    EXPECT_EQ(choice.path, installer_);
    EXPECT_EQ(choice.folder, "");
    EXPECT_EQ(choice.fallback, EngineFallback::NotTrusted);
    // The passed-over folder is named even when the active file itself is the distrusted one,
    // unlike in readActiveEngine below, which then reports nothing.
    EXPECT_EQ(choice.chosenFolder, "0.31.0-b90");
    EXPECT_NE(choice.reason.find(c.says), std::string::npos) << choice.reason;
    EXPECT_EQ(readBytes(dir() / "active"), active) << "tried again at the next launch";
    // What the versions panel is told: a choice others could have made is none.
    const bool activeSpoiled = std::string(c.name).starts_with("active file");
    EXPECT_EQ(readActiveEngine(dir()), activeSpoiled ? "" : "0.31.0-b90");
    EXPECT_EQ(readActiveInstaller(dir()), activeSpoiled ? "" : "0.30.0-b83");
    // The manifest's own reader refuses it too, so callers that skip chooseEngine don't get its
    // content either. These checks go by the start of the row's name, so renaming a row can switch
    // them off.
    if (std::string(c.name).starts_with("manifest")) {
      EXPECT_FALSE(readEngineManifest(dir() / "0.31.0-b90").has_value());
    }
  }
}

// The function itself puts something in the active file's place, as these tests don't call
// choose().
struct UnreadChoiceCase {
  const char* name;
  std::function<void(const fs::path& enginesDir)> spoil;
  std::string chosenFolder;  // what the choice is known by
  std::string says;          // the reason, below the engines folder
};

// An active file that is there but is not read (a link, even the user's own: the program never
// makes one there; a named pipe, which would have the choice wait for a writer; a folder) is no
// silent "nothing chosen": the installer's engine runs with the reason. Nothing is cleared: the
// choice is tried again at the next launch. What a link leads to is never read, not even to name
// the choice: its first line could be that of any file the user may read, a private one too.
TEST_F(EngineDirectory, AnActiveFileThatIsNotReadSaysWhyTheChoiceWasNotUsed) {
  const std::vector<UnreadChoiceCase> cases = {
      {"the user's own link to a record of the choice",
       [this](const fs::path& engines) {
         // The content is a valid choice of an installed engine, so the refusal can only be due to
         // the link.
         writeBytes(root_ / "kept-choice", "0.31.0-b90\n");
         fs::create_symlink(root_ / "kept-choice", engines / "active");
       },
       "", "/active is a link, not a regular file"},
      {"a link to a private file whose first line reads as a folder's name",
       [this](const fs::path& engines) {
         writeBytes(root_ / "kept-choice", "s3cret-Passw0rd\nmore\n");
         // Readable by the running user, so nothing but the rule against following the link keeps
         // its first line out of the result.
         fs::permissions(root_ / "kept-choice", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(root_ / "kept-choice", engines / "active");
       },
       "", "/active is a link, not a regular file"},
      {"a named pipe",
       [](const fs::path& engines) { ASSERT_EQ(::mkfifo((engines / "active").c_str(), 0600), 0); }, "",
       "/active is a named pipe, not a regular file"},
      {"a folder", [](const fs::path& engines) { fs::create_directory(engines / "active"); }, "",
       "/active is a folder, not a regular file"},
  };
  for (const UnreadChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    // Lies beside the engines folder and would otherwise stay from the row before.
    fs::remove_all(root_ / "kept-choice");
    // A usable engine is in place, so falling back can't be put down to missing files.
    install("0.31.0-b90", kUsable);
    c.spoil(dir());
    const EngineChoice choice = run();
    EXPECT_EQ(choice.path, installer_);
    EXPECT_EQ(choice.folder, "");
    EXPECT_EQ(choice.fallback, EngineFallback::FilesUnreadable);
    EXPECT_EQ(choice.chosenFolder, c.chosenFolder);
    // The whole reason is compared, not a part of it, so nothing may be added to it either.
    EXPECT_EQ(choice.reason, dir().string() + c.says);
    EXPECT_EQ(choice.reason.find("s3cret"), std::string::npos) << "nothing the link leads to is told";
    EXPECT_EQ(readActiveEngine(dir()), "") << "the versions panel is told of no choice to obey";
    // Looks at the entry itself without following a link, so it tells whether the link, pipe or
    // folder is still there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir() / "active"))) << "tried again at the next launch";
  }
  // The counterpart: with an engines folder but no active file the same call is silent, which sets
  // "nothing chosen" apart from "chosen but not read".
  fs::remove_all(dir());
  fs::create_directories(dir());
  const EngineChoice none = run();
  EXPECT_EQ(none.fallback, EngineFallback::None) << "no active file at all is no choice";
  EXPECT_EQ(none.reason, "");
}

// The function is given the version folder. Rows that change an owner set needsRoot and are
// skipped for other users.
struct FolderFilesCase {
  const char* name;
  std::function<void(const fs::path& folder)> spoil;
  EngineFallback fallback;  // None: the engine is used
  std::string says;         // a part of the reason; empty: none is given
  bool needsRoot;
};

// One judgement of an engine folder's files for the engine the shell loads and for the versions
// the store lists: a version is listed exactly when it would be loaded, and a manifest or library
// that is there but is not read says why. A table over both.
TEST_F(EngineDirectory, TheStoreListsExactlyTheEnginesTheShellWouldLoad) {
  constexpr uid_t kOther = 4242;
  // Moves the file out of the version folder up to the scratch folder as "moved-" plus its name,
  // then lets the second function put something else in its place. The good file is kept, so a
  // link can still lead to it.
  const auto replaceWith = [](const char* name, const std::function<void(const fs::path&)>& make) {
    return [name, make](const fs::path& folder) {
      fs::rename(folder / name, folder.parent_path().parent_path() / (std::string("moved-") + name));
      make(folder / name);
    };
  };
  const auto linkToMoved = [](const char* name) {
    return [name](const fs::path& at) {
      // Here the path is that of the file and not of its folder, so it takes three steps up to
      // reach the scratch folder instead of two.
      fs::create_symlink(at.parent_path().parent_path().parent_path() / (std::string("moved-") + name), at);
    };
  };
  const auto pipe = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  const auto folder = [](const fs::path& at) { fs::create_directory(at); };
  // Library and manifest follow different rules for links: a link of the user's to the library is
  // used, while the same link in the manifest's place makes the files unreadable. FilesMissing
  // comes with a reason for a manifest that is there but refused, and without one for a library
  // link that leads to nothing.
  const std::vector<FolderFilesCase> cases = {
      {"as installed", [](const fs::path&) {}, EngineFallback::None, "", false},
      {"the library a link of the user's to a file of theirs",
       replaceWith("Zelvo-engine.so", linkToMoved("Zelvo-engine.so")), EngineFallback::None, "", false},
      {"the library a named pipe", replaceWith("Zelvo-engine.so", pipe), EngineFallback::FilesUnreadable,
       "0.31.0-b90/Zelvo-engine.so is a named pipe, not a regular file", false},
      {"the library a folder", replaceWith("Zelvo-engine.so", folder), EngineFallback::FilesUnreadable,
       "0.31.0-b90/Zelvo-engine.so is a folder, not a regular file", false},
      {"the library a link to nothing",
       [](const fs::path& f) {
         fs::remove(f / "Zelvo-engine.so");
         fs::create_symlink(f / "gone.so", f / "Zelvo-engine.so");
       },
       EngineFallback::FilesMissing, "", false},
      {"the library writable by the group",
       [](const fs::path& f) {
         fs::permissions(f / "Zelvo-engine.so", fs::perms::group_write, fs::perm_options::add);
         nuvrel::testsupport::shareWithAnotherUsersGroup(f / "Zelvo-engine.so");
       },
       EngineFallback::NotTrusted, "0.31.0-b90/Zelvo-engine.so is writable by the group", false},
      {"the manifest a link of the user's", replaceWith("engine.json", linkToMoved("engine.json")),
       EngineFallback::FilesUnreadable, "0.31.0-b90/engine.json is a link, not a regular file", false},
      {"the manifest a named pipe", replaceWith("engine.json", pipe), EngineFallback::FilesUnreadable,
       "0.31.0-b90/engine.json is a named pipe, not a regular file", false},
      {"the manifest refused by its reader", [](const fs::path& f) { writeBytes(f / "engine.json", "{}"); },
       EngineFallback::FilesMissing, "0.31.0-b90/engine.json is no manifest Zelvo reads", false},
      {"the library a link of another user's in a folder every user may write to",
       [](const fs::path& f) {
         const fs::path shared = f.parent_path().parent_path() / "shared";
         fs::create_directory(shared);
         // Every user may write here, but the sticky bit lets users remove or rename just their
         // own entries, as in /tmp.
         fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
         fs::rename(f / "Zelvo-engine.so", shared / "real.so");
         // Builds a chain: the library is a link of the user's to theirs.so, which is a link of
         // another user's to real.so, the user's own file. Both ends look fine, so each link on
         // the way has to be judged, not just the first one or the final target.
         fs::create_symlink(shared / "real.so", shared / "theirs.so");
         ASSERT_EQ(::lchown((shared / "theirs.so").c_str(), kOther, kOther), 0);
         fs::create_symlink(shared / "theirs.so", f / "Zelvo-engine.so");
       },
       EngineFallback::NotTrusted, "shared/theirs.so is a link that another user (uid 4242) owns", true},
  };
  for (const FolderFilesCase& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    // The rows before may have left these beside the engines folder; a leftover "shared" folder
    // would hold links from an earlier run of the row.
    for (const char* leftover : {"moved-engine.json", "moved-Zelvo-engine.so", "shared"})
      fs::remove_all(root_ / leftover);
    install("0.31.0-b90", kUsable);
    choose("0.31.0-b90\n");
    c.spoil(dir() / "0.31.0-b90");
    const EngineChoice choice = run();
    EXPECT_EQ(choice.fallback, c.fallback);
    EXPECT_EQ(choice.path,
              c.fallback == EngineFallback::None ? dir() / "0.31.0-b90" / "Zelvo-engine.so" : installer_);
    // A row without a text demands an empty reason. Searching for an empty text would succeed in
    // any reason and prove nothing.
    if (c.says.empty())
      EXPECT_EQ(choice.reason, "");
    else
      EXPECT_NE(choice.reason.find(c.says), std::string::npos) << choice.reason;
    std::vector<std::string> listed;
    // The store looks at the same spoiled folder as chooseEngine just did, and its list must hold
    // the one engine or nothing.
    for (const InstalledEngine& engine : EngineStore(dir(), kEngineSigningKey).installed("linux"))
      listed.push_back(engine.folder);
    EXPECT_EQ(listed, c.fallback == EngineFallback::None ? std::vector<std::string>{"0.31.0-b90"}
                                                         : std::vector<std::string>{});
    // Asks by version and build instead of by folder name; 0.31.0 and 90 lead to the folder
    // "0.31.0-b90".
    EXPECT_EQ(EngineStore(dir(), kEngineSigningKey).isInstalled("0.31.0", 90),
              c.fallback == EngineFallback::None);
  }
}

TEST_F(EngineDirectory, NoChoiceMeansTheInstallersEngine) {
  // The last content has a tag that differs from the shell's but no valid folder. With nothing
  // chosen there is nothing to clear, so it is neither reported as a change of installer nor
  // rewritten.
  for (const std::string active : {"", "\n", "..\ninstaller 0.29.0-b1\n"}) {
    fs::create_directories(dir());
    choose(active);
    const EngineChoice choice = run();
    EXPECT_EQ(choice.path, installer_);
    EXPECT_EQ(choice.fallback, EngineFallback::None);
    EXPECT_EQ(choice.chosenFolder, "");
    EXPECT_EQ(readBytes(dir() / "active"), active) << "nothing to clear";
  }
  // Even without an engines folder the installer's engine is the plain answer.
  fs::remove_all(dir());
  EXPECT_EQ(run().path, installer_);
}

// The recorded tag 0.29.0-b70 differs from the shell's 0.30.0-b83, so the choice is dropped
// although its engine could run. Unlike the other fallbacks this one rewrites the active file, so
// it is reported once and the next launch finds no choice.
TEST_F(EngineDirectory, ANewerInstallerClearsTheChoice) {
  // Even a missing library is reported as the installer change: that is what the user did last.
  for (const bool withLibrary : {true, false}) {
    // The first round has emptied the active file, so the second needs a new one.
    fs::remove_all(dir());
    install("0.31.0-b90", kUsable, withLibrary);
    choose("0.31.0-b90\ninstaller 0.29.0-b70\n");
    const EngineChoice choice = run("0.30.0-b83");
    EXPECT_EQ(choice.path, installer_);
    EXPECT_EQ(choice.folder, "");
    EXPECT_EQ(choice.fallback, EngineFallback::InstallerChanged);
    // Still names the choice that has just been cleared, since the file can no longer tell.
    EXPECT_EQ(choice.chosenFolder, "0.31.0-b90");
    EXPECT_EQ(readBytes(dir() / "active"), "\n");
  }
}

// The recorded tag is as stale as in the test above, but a shell that doesn't know its own tag
// can't tell that the installer has changed. The engine runs and the record keeps its old tag.
TEST_F(EngineDirectory, AnEmptyShellTagNeverClearsTheChoice) {
  install("0.31.0-b90", kUsable);
  choose("0.31.0-b90\ninstaller 0.29.0-b70\n");
  EXPECT_EQ(run("").folder, "0.31.0-b90");
  EXPECT_EQ(readActiveInstaller(dir()), "0.29.0-b70");
}

}  // namespace
}  // namespace nuvrel
