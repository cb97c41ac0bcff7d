#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "engine/image/AvidLuts.h"
#include "tests/image/LutFixtures.h"
#include "tests/support/GroupsOfUsers.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::writeFile;

// The clock the LUT code reads during these tests. It only moves forward, across tests too, so
// that cache entries left by one test never look newer than those of the next. Each reading
// first adds the step, which lets a test make every operation between two readings "slow".
std::atomic<Clock::rep> g_fakeTicks{Clock::now().time_since_epoch().count()};
std::atomic<Clock::rep> g_stepTicks{0};

Clock::time_point fakeClock() {
  const Clock::rep step = g_stepTicks.load();
  return Clock::time_point(Clock::duration(g_fakeTicks.fetch_add(step) + step));
}

void advance(Clock::duration by) { g_fakeTicks.fetch_add(by.count()); }

const std::string kIdentity = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
// The same number of bytes, but a table too short for its size.
const std::string kBroken = "LUT_3D_SIZE 3\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

class AvidLutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stepTicks = 0;
    setAvidLutClock(fakeClock);
    setAvidProject("", {});
    roots_.projectRoots = {projects_};
    roots_.systemRoots = {system_};
    roots_.sharedRoots = {shared_};
    roots_.projectsFile = temp_.path() / "settings" / "avid-projects.ini";
    setAvidLutRoots(roots_);
  }
  void TearDown() override {
    g_stepTicks = 0;
    setAvidProject("", {});
    resetAvidLutRoots();
    setAvidLutClock(nullptr);
  }

  void useRoots(const AvidLutRoots& roots) {
    roots_ = roots;
    setAvidLutRoots(roots);
  }

  // Every LUT of the scan as "scope:name", in the scan's order.
  static std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const AvidLut& lut : avidLuts()) out.push_back(lut.scope + ":" + lut.name);
    return out;
  }
  static std::set<std::string> listedSet() {
    const std::vector<std::string> all = listed();
    return {all.begin(), all.end()};
  }

  TempFolder temp_;
  ScopedEnv home_{"HOME", temp_.path().c_str()};
  fs::path projects_ = temp_.path() / "projects";
  fs::path system_ = temp_.path() / "system";
  fs::path shared_ = temp_.path() / "shared";
  AvidLutRoots roots_;
};

// ----------------------------------------------------------------------------------------------
// Roots

TEST(AvidLutRootsTest, DefaultsComeFromHomeThenUserProfileAndTheSharedOnesFromTheSystemRoot) {
  struct Case {
    const char* home;
    const char* userProfile;
    const char* personalRoot;  // null: none
  };
  const Case cases[] = {
      {"/Users/ann", nullptr, "/Users/ann/Documents/Avid Projects"},
      {"/Users/ann", "/Users/bob", "/Users/ann/Documents/Avid Projects"},
      {"", "/Users/bob", "/Users/bob/Documents/Avid Projects"},
      {nullptr, "/Users/bob", "/Users/bob/Documents/Avid Projects"},
      {"", "", nullptr},
      {nullptr, nullptr, nullptr},
  };
  // The machine's own folders, and the same below a root the test names.
  for (const char* root : {static_cast<const char*>(nullptr), "/machine", "/machine/"}) {
    ScopedEnv systemRoot("ZELVO_SYSTEM_ROOT", root);
    const std::string below = root == nullptr ? "" : "/machine";
    for (const Case& c : cases) {
      ScopedEnv home("HOME", c.home);
      ScopedEnv profile("USERPROFILE", c.userProfile);
      const AvidLutRoots roots = defaultAvidLutRoots();
      std::vector<fs::path> expected;
      if (c.personalRoot != nullptr) expected.emplace_back(c.personalRoot);
      expected.emplace_back(below + "/Users/Shared/AvidMediaComposer/Shared Avid Projects");
      const std::string shown =
          std::string(c.home ? c.home : "(unset)") + ", root " + (root ? root : "(unset)");
      EXPECT_EQ(roots.projectRoots, expected) << shown;
      EXPECT_EQ(roots.sharedRoots, std::vector<fs::path>{below + "/Users/Shared/AvidMediaComposer"}) << shown;
      EXPECT_EQ(roots.systemRoots,
                std::vector<fs::path>{below + "/Library/Application Support/Avid/ColorManagement/LUTs"})
          << shown;
      EXPECT_TRUE(roots.projectsFile.empty());
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Walks

TEST_F(AvidLutsTest, WalksStopAtTheirDepthAndSkipTheHostsOwnFoldersUnderSharedRoots) {
  for (const char* file : {"top.cube", "UPPER.CUBE", "grade.3dl", "notes.txt", "a/b/c/deep3.cube",
                           "a/b/c/d/deep4.cube", "Avid MediaFiles/media.cube", "Attic/attic.cube"})
    writeFile(system_ / file, kIdentity);
  for (const char* file : {"a/b/c/d/e/deep5.cube", "a/b/c/d/e/f/deep6.cube", "Avid MediaFiles/skipped1.cube",
                           "avid attic/skipped2.cube", "ATTIC/skipped3.cube", "Avid Projects/skipped4.cube",
                           "OMFI MediaFiles/skipped5.cube", "Shared Avid Projects/P/LUTs/skipped6.cube",
                           "nested/Avid MediaFiles/skipped7.cube", "nested/kept.cube"})
    writeFile(shared_ / file, kIdentity);
  fs::create_directories(system_ / "folder.cube");  // a folder with a LUT's name is no LUT

  const std::set<std::string> expected = {"System:top",   "System:UPPER", "System:grade", "System:deep3",
                                          "System:media", "System:attic", "Shared:deep5", "Shared:kept"};
  EXPECT_EQ(listedSet(), expected);
  const std::vector<std::pair<std::string, fs::path>> folders = {{"System", system_}, {"Shared", shared_}};
  EXPECT_EQ(avidLutFolders(), folders);
}

TEST_F(AvidLutsTest, LinksToFilesCountButLinksToFoldersAreNotEntered) {
  TempFolder outside;
  writeFile(outside.path() / "elsewhere.cube", kIdentity);
  writeFile(system_ / "real.cube", kIdentity);
  fs::create_symlink(outside.path() / "elsewhere.cube", system_ / "linked.cube");
  fs::create_directory_symlink(outside.path(), system_ / "outside");
  fs::create_directory_symlink(system_, system_ / "loop");
  EXPECT_EQ(listedSet(), (std::set<std::string>{"System:linked", "System:real"}));
}

TEST_F(AvidLutsTest, AFileReachedByTwoWalksKeepsTheFirstScope) {
  writeFile(projects_ / "P" / "LUTs" / "mine.cube", kIdentity);
  writeFile(system_ / "sys.cube", kIdentity);
  AvidLutRoots roots = roots_;
  roots.systemRoots = {system_, system_ / ".", projects_ / "P" / "LUTs"};
  roots.sharedRoots = {system_};
  useRoots(roots);
  setAvidProject("P", {});
  EXPECT_EQ(listed(), (std::vector<std::string>{"Project:mine", "System:sys"}));
}

TEST_F(AvidLutsTest, TheEntryBudgetIsSharedByTheWholeScan) {
  // Walks run in order: the first system root eats the budget, the second comes after it.
  const fs::path big = temp_.path() / "big", after = temp_.path() / "after";
  fs::create_directories(big);
  for (int i = 0; i < 49999; ++i) touch(big / ("f" + std::to_string(i)));
  writeFile(after / "Edge.cube", kIdentity);
  writeFile(shared_ / "Shared.cube", kIdentity);
  AvidLutRoots roots = roots_;
  roots.systemRoots = {big, after};
  useRoots(roots);
  // 49,999 entries, then the LUT as the 50,000th: found.
  EXPECT_EQ(listed(), std::vector<std::string>{"System:Edge"});

  touch(big / "one-more");
  rescanAvidLuts();
  EXPECT_TRUE(listed().empty());
  // The folders that the budget left unwalked are still listed.
  const std::vector<std::pair<std::string, fs::path>> folders = {
      {"System", big}, {"System", after}, {"Shared", shared_}};
  EXPECT_EQ(avidLutFolders(), folders);
}

// ----------------------------------------------------------------------------------------------
// The project and its folders

TEST_F(AvidLutsTest, TheProjectFolderIsTheFirstRootThatHoldsIt) {
  const fs::path firstRoot = temp_.path() / "first";
  fs::create_directories(firstRoot);
  writeFile(projects_ / "Promo" / "LUTs" / "promo.cube", kIdentity);
  writeFile(projects_ / "Lower" / "luts" / "lower.cube", kIdentity);
  writeFile(system_ / "sys.cube", kIdentity);
  AvidLutRoots roots = roots_;
  roots.projectRoots = {firstRoot, projects_};
  useRoots(roots);

  setAvidProject("Promo", {});
  EXPECT_EQ(avidProjectFolder(), projects_ / "Promo");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Project:promo", "System:sys"}));

  // A project whose LUT folder is spelt in lower case.
  setAvidProject("Lower", {});
  EXPECT_EQ(avidProjectFolder(), projects_ / "Lower");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Project:lower", "System:sys"}));

  // A folder given with the name wins over the roots.
  writeFile(temp_.path() / "given" / "LUTs" / "given.cube", kIdentity);
  setAvidProject("Promo", temp_.path() / "given");
  EXPECT_EQ(avidProjectFolder(), temp_.path() / "given");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Project:given", "System:sys"}));
}

TEST_F(AvidLutsTest, ProjectNamesThatLeaveTheRootsHaveNoFolder) {
  // Each name would reach a LUT folder if it were joined to the project root.
  writeFile(projects_ / "a" / "b" / "LUTs" / "nested.cube", kIdentity);
  writeFile(temp_.path() / "LUTs" / "parent.cube", kIdentity);
  writeFile(projects_ / "LUTs" / "self.cube", kIdentity);
  writeFile(projects_ / "a\\b" / "LUTs" / "backslash.cube", kIdentity);
  writeFile(system_ / "sys.cube", kIdentity);
  writeFile(shared_ / "shared.cube", kIdentity);
  for (const char* name : {"a/b", "..", ".", "", "a\\b"}) {
    setAvidProject(name, {});
    EXPECT_EQ(avidProjectFolder(), fs::path()) << name;
    EXPECT_EQ(listed(), (std::vector<std::string>{"Shared:shared", "System:sys"})) << name;
  }
}

TEST_F(AvidLutsTest, RememberedFoldersAreFoundAndWrittenInOrder) {
  const fs::path promo = temp_.path() / "Volumes" / "X" / "Promo";
  writeFile(promo / "LUTs" / "promo.cube", kIdentity);
  rememberAvidProjectFolder("Promo", promo / "LUTs");
  EXPECT_EQ(readFile(roots_.projectsFile),
            "# Zelvo: where Avid project folders live when they aren't in a usual place (project name, tab, "
            "folder)\nPromo\t" +
                promo.string() + "\n");
  setAvidProject("Promo", {});
  EXPECT_EQ(avidProjectFolder(), promo);
  EXPECT_EQ(listed(), std::vector<std::string>{"Project:promo"});

  // A trailing separator on the LUT folder is the same folder.
  rememberAvidProjectFolder("Trail", promo.string() + "/LUTs/");
  rememberAvidProjectFolder("Alpha", temp_.path() / "alpha");
  EXPECT_EQ(readFile(roots_.projectsFile),
            "# Zelvo: where Avid project folders live when they aren't in a usual place (project name, tab, "
            "folder)\nAlpha\t" +
                (temp_.path() / "alpha").string() + "\nPromo\t" + promo.string() + "\nTrail\t" +
                promo.string() + "\n");
}

TEST_F(AvidLutsTest, TheProjectsFileIsReadLineByLine) {
  const fs::path a = temp_.path() / "a", b = temp_.path() / "b";
  writeFile(a / "LUTs" / "from-a.cube", kIdentity);
  writeFile(b / "LUTs" / "from-b.cube", kIdentity);
  writeFile(projects_ / "Empty" / "LUTs" / "from-root.cube", kIdentity);
  writeFile(roots_.projectsFile, "# comment\r\nP\t" + a.string() + "\r\n\nP\t" + b.string() + "\n\t" +
                                     a.string() + "\nEmpty\t\nNoTab " + a.string() + "\nGone\t" +
                                     (temp_.path() / "missing").string() + "\n");
  struct Case {
    const char* project;
    fs::path folder;
  };
  const Case cases[] = {
      {"P", b},                        // the later line wins
      {"p", b},                        // names match ignoring case
      {"Empty", projects_ / "Empty"},  // an empty folder sends the search to the roots
      {"Gone", fs::path()},            // so does a folder that does not exist
      {"NoTab", fs::path()},
  };
  for (const Case& c : cases) {
    setAvidProject(c.project, {});
    EXPECT_EQ(avidProjectFolder(), c.folder) << c.project;
  }
}

TEST_F(AvidLutsTest, RememberingReplacesTheFileWholeAndNeverLosesIt) {
  rememberAvidProjectFolder("First", temp_.path() / "first");
  const std::string before = readFile(roots_.projectsFile);
  // A second name for the old file: writing in place would change what it sees too.
  const fs::path oldCopy = temp_.path() / "old-copy";
  fs::create_hard_link(roots_.projectsFile, oldCopy);
  rememberAvidProjectFolder("Second", temp_.path() / "second");
  EXPECT_EQ(readFile(oldCopy), before);
  EXPECT_NE(readFile(roots_.projectsFile), before);
  // Nothing but the file itself is left in its folder.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(roots_.projectsFile.parent_path()))
    left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{roots_.projectsFile});

  // Values that would not read back are refused, and the file stays as it was.
  const std::string kept = readFile(roots_.projectsFile);
  for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{{"Tab\tName", "/x"},
                                                                                     {"Line\nName", "/x"},
                                                                                     {"Return\r", "/x"},
                                                                                     {"#Hash", "/x"},
                                                                                     {"Fine", "/x\ny"},
                                                                                     {"Fine", "/x\tz"},
                                                                                     {"", "/x"},
                                                                                     {"Fine", ""}}) {
    rememberAvidProjectFolder(name, folder);
    EXPECT_EQ(readFile(roots_.projectsFile), kept) << name << " " << folder;
  }

  // A file too large to be read is not overwritten with what could be read of it (nothing).
  fs::resize_file(roots_.projectsFile, std::uintmax_t(8) << 20);
  rememberAvidProjectFolder("Third", temp_.path() / "third");
  EXPECT_EQ(fs::file_size(roots_.projectsFile), std::uintmax_t(8) << 20);
  std::string start(kept.size(), '\0');
  std::ifstream(roots_.projectsFile, std::ios::binary).read(start.data(), std::streamsize(start.size()));
  EXPECT_EQ(start, kept);
}

TEST_F(AvidLutsTest, TheProjectsFileLivesInTheSupportDirectoryByDefault) {
  AvidLutRoots roots = roots_;
  roots.projectsFile.clear();
  useRoots(roots);
  rememberAvidProjectFolder("Promo", "/Volumes/X/Promo");
  const fs::path file =
      temp_.path() / "Library" / "Application Support" / "Quenmark" / "Zelvo" / "avid-projects.ini";
  EXPECT_NE(readFile(file).find("\nPromo\t/Volumes/X/Promo\n"), std::string::npos);
}

// A support folder other users can write to is used for nothing, and a link planted in the
// file's place is neither read nor written through: the remembered folder is not found and the
// file (or what the link points to) stays as it was.
TEST_F(AvidLutsTest, AnUntrustedSupportFolderOrALinkInTheFilesPlaceIsNotUsed) {
  struct Case {
    const char* what;
    fs::perms mode;
    bool link;     // avid-projects.ini is a link to a file elsewhere naming the project
    bool planted;  // avid-projects.ini names the project
  };
  const Case cases[] = {
      {"folder writable by all, no file", fs::perms::owner_all | fs::perms::others_all, false, false},
      {"folder writable by all, a file", fs::perms::owner_all | fs::perms::others_all, false, true},
      {"folder writable by the group", fs::perms::owner_all | fs::perms::group_all, false, true},
      {"a link in a private folder", fs::perms::owner_all, true, false},
  };
  const fs::path promo = temp_.path() / "Volumes" / "X" / "Promo";
  writeFile(promo / "LUTs" / "promo.cube", kIdentity);
  const std::string naming = "Promo\t" + promo.string() + "\n";
  AvidLutRoots roots = roots_;
  roots.projectsFile.clear();
  useRoots(roots);
  int index = 0;
  for (const Case& c : cases) {
    const fs::path home = temp_.path() / ("home" + std::to_string(index++));
    ScopedEnv setHome("HOME", home.c_str());
    const fs::path folder = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    fs::create_directories(folder);
    for (fs::path p = folder; p != temp_.path(); p = p.parent_path())
      fs::permissions(p, fs::perms::owner_all);
    fs::permissions(folder, c.mode);
    if ((c.mode & fs::perms::group_write) != fs::perms::none)
      nuvrel::testsupport::shareWithAnotherUsersGroup(folder);
    const fs::path file = folder / "avid-projects.ini", target = home / "elsewhere.ini";
    writeFile(target, naming);
    if (c.link) fs::create_symlink(target, file);
    if (c.planted) writeFile(file, naming);

    setAvidProject("Promo", {});
    EXPECT_EQ(avidProjectFolder(), fs::path()) << c.what;
    rememberAvidProjectFolder("Other", temp_.path() / "other");
    EXPECT_EQ(readFile(target), naming) << c.what;
    if (c.link)
      EXPECT_TRUE(fs::is_symlink(file)) << c.what;
    else if (c.planted)
      EXPECT_EQ(readFile(file), naming) << c.what;
    else
      EXPECT_FALSE(fs::exists(file)) << c.what;
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// ----------------------------------------------------------------------------------------------
// Names, order and lookup

TEST_F(AvidLutsTest, DescriptorsBesideTheFileNameTheLut) {
  const std::string named = "<LUT><DisplayName> Film Look </DisplayName></LUT>";
  writeFile(system_ / "FL_01.cube", kIdentity);
  writeFile(system_ / "FL_01.xml", named);
  writeFile(system_ / "Upper.cube", kIdentity);
  writeFile(system_ / "Upper.XML", "<lut name=\"Upper Name\"/>");
  writeFile(system_ / "Whole.3dl", "0 0 0\n");
  writeFile(system_ / "Whole.3dl.xml", "<lut><title>Whole Name</title></lut>");
  // A descriptor without a name sends the search on to the next candidate.
  writeFile(system_ / "Next.cube", kIdentity);
  writeFile(system_ / "Next.xml", "<lut><note>none</note></lut>");
  writeFile(system_ / "Next.cube.xml", "<lut><label>Next Name</label></lut>");
  writeFile(system_ / "Plain.cube", kIdentity);
  fs::create_directories(system_ / "Plain.xml");
  // Only the first mebibyte of a descriptor is looked at.
  const std::string padding(std::size_t(1) << 20, 'x');
  writeFile(system_ / "Early.cube", kIdentity);
  writeFile(system_ / "Early.xml", "<lut><displayName>Early Name</displayName></lut><!--" + padding + "-->");
  writeFile(system_ / "Late.cube", kIdentity);
  writeFile(system_ / "Late.xml", "<!--" + padding + "--><lut><displayName>Late Name</displayName></lut>");

  EXPECT_EQ(listedSet(),
            (std::set<std::string>{"System:Film Look", "System:Upper Name", "System:Whole Name",
                                   "System:Next Name", "System:Plain", "System:Early Name", "System:Late"}));
  const std::optional<AvidLut> byStem = findAvidLut("", "fl_01");
  ASSERT_TRUE(byStem);
  EXPECT_EQ(byStem->name, "Film Look");
  EXPECT_EQ(byStem->file, system_ / "FL_01.cube");
}

// In a LUT folder every user may write to, another user may plant links to files only the user
// may read: a LUT or a descriptor behind such a link is not read, and the LUT names why.
TEST_F(AvidLutsTest, AnotherUsersLinksInASharedFolderAreNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root (chown to uid 4242)";
  TempFolder outside;
  writeFile(outside.path() / "private.cube", kIdentity);
  writeFile(outside.path() / "named.xml", "<lut><displayName>Planted</displayName></lut>");
  writeFile(shared_ / "Mine.cube", kIdentity);
  ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
  const fs::path theirs = shared_ / "Theirs.cube";
  fs::create_symlink(outside.path() / "private.cube", theirs);
  fs::create_symlink(outside.path() / "named.xml", shared_ / "Mine.xml");
  for (const fs::path& link : {theirs, shared_ / "Mine.xml"})
    ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);

  EXPECT_EQ(listedSet(), (std::set<std::string>{"Shared:Mine", "Shared:Theirs"}));
  EXPECT_EQ(useAvidLut("Shared", "Theirs").problem,
            "LUT can't be read: Theirs (Shared) - cannot open " + theirs.string() + ": " + theirs.string() +
                " is a link that another user (uid 4242) owns in a folder every user may write to, so it is "
                "not followed");
  EXPECT_TRUE(useAvidLut("Shared", "Mine").lut);
}

TEST_F(AvidLutsTest, LutsAreOrderedByScopeNameAndCubeFirst) {
  writeFile(projects_ / "P" / "LUTs" / "look.cube", kIdentity);
  writeFile(system_ / "Look.cube", kIdentity);
  writeFile(system_ / "b.cube", kIdentity);
  writeFile(system_ / "A2.cube", kIdentity);
  writeFile(system_ / "a.3dl", "0 0 0\n");
  writeFile(system_ / "_u.cube", kIdentity);
  writeFile(shared_ / "warm.3dl", "0 0 0\n");
  writeFile(shared_ / "Warm.cube", kIdentity);
  writeFile(shared_ / "Z.cube", kIdentity);
  setAvidProject("P", {});
  // Folded names compare byte by byte: "_" (0x5F) sorts before letters, a prefix first.
  const std::vector<std::string> expected = {"Project:look", "Shared:Warm", "Shared:warm",
                                             "Shared:Z",     "System:_u",   "System:a",
                                             "System:A2",    "System:b",    "System:Look"};
  EXPECT_EQ(listed(), expected);
  EXPECT_EQ(avidLuts()[1].file, shared_ / "Warm.cube");
}

TEST_F(AvidLutsTest, LookupsMatchScopeThenNameThenFileStem) {
  writeFile(shared_ / "Warm.cube", kIdentity);
  writeFile(system_ / "Cool.cube", kIdentity);
  writeFile(system_ / "one.cube", kIdentity);
  writeFile(system_ / "one.xml", "<lut displayName=\"mix\"/>");
  writeFile(system_ / "two.cube", kIdentity);
  writeFile(system_ / "two.xml", "<lut displayName=\"Mix\"/>");
  struct Case {
    const char* scope;
    const char* name;
    const char* file;  // null: nothing found
  };
  const Case cases[] = {
      {"", "Warm", "Warm.cube"},   {"shared", "warm", "Warm.cube"}, {"SYSTEM", "cool", "Cool.cube"},
      {"System", "Warm", nullptr}, {"Project", "Cool", nullptr},    {"", "mix", "one.cube"},
      {"", "Mix", "two.cube"},     {"", "TWO", "two.cube"},         {"", "", nullptr},
      {"", "Missing", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<AvidLut> found = findAvidLut(c.scope, c.name);
    if (c.file == nullptr) {
      EXPECT_FALSE(found) << c.scope << "/" << c.name;
    } else {
      ASSERT_TRUE(found) << c.scope << "/" << c.name;
      EXPECT_EQ(found->file.filename(), c.file) << c.scope << "/" << c.name;
    }
  }
}

// ----------------------------------------------------------------------------------------------
// When the scan is made again

TEST_F(AvidLutsTest, AMissRescansAtMostOnceInTenSeconds) {
  writeFile(system_ / "First.cube", kIdentity);
  EXPECT_EQ(listed(), std::vector<std::string>{"System:First"});
  writeFile(system_ / "Late.cube", kIdentity);
  EXPECT_FALSE(findAvidLut("", "Late"));
  advance(9999ms);
  EXPECT_FALSE(findAvidLut("", "Late"));
  advance(1ms);
  EXPECT_TRUE(findAvidLut("", "Late"));

  // That rescan starts the interval again, for every caller.
  writeFile(system_ / "Later.cube", kIdentity);
  EXPECT_FALSE(findAvidLut("System", "Later"));
  EXPECT_FALSE(findAvidLut("", "Later"));
  advance(10s);
  EXPECT_TRUE(findAvidLut("", "Later"));
  // A hit never rescans.
  writeFile(system_ / "Latest.cube", kIdentity);
  advance(20s);
  EXPECT_TRUE(findAvidLut("", "First"));
  EXPECT_EQ(listed().size(), 3u);
}

TEST_F(AvidLutsTest, ASlowScanIsNotRepeatedByTheCallersThatWaitedForIt) {
  writeFile(system_ / "First.cube", kIdentity);
  EXPECT_EQ(listed().size(), 1u);
  advance(11s);
  // A miss rescans, and everything in this call takes 15 s.
  g_stepTicks = Clock::duration(15s).count();
  EXPECT_FALSE(findAvidLut("", "Missing"));
  g_stepTicks = 0;
  // A caller that was waiting for that scan comes straight after it: the scan it waited for is
  // new, however long ago it began.
  writeFile(system_ / "Late.cube", kIdentity);
  EXPECT_FALSE(findAvidLut("", "Late"));
  advance(10s);
  EXPECT_TRUE(findAvidLut("", "Late"));
}

TEST_F(AvidLutsTest, TheScanIsDroppedOnlyWhenSomethingChanged) {
  writeFile(system_ / "First.cube", kIdentity);
  EXPECT_EQ(listed().size(), 1u);
  writeFile(system_ / "Second.cube", kIdentity);
  setAvidProject("", {});
  EXPECT_EQ(listed().size(), 1u);
  setAvidProject("Other", {});
  EXPECT_EQ(avidProjectName(), "Other");
  EXPECT_EQ(listed().size(), 2u);
  writeFile(system_ / "Third.cube", kIdentity);
  rescanAvidLuts();
  EXPECT_EQ(listed().size(), 3u);
  writeFile(system_ / "Fourth.cube", kIdentity);
  rememberAvidProjectFolder("Other", temp_.path());
  EXPECT_EQ(listed().size(), 4u);
}

// ----------------------------------------------------------------------------------------------
// Loading

TEST_F(AvidLutsTest, AFileIsParsedOnceAndCheckedAgainAfterTwoSeconds) {
  const fs::path file = system_ / "A.cube";
  writeFile(file, kIdentity);
  const std::shared_ptr<const CubeLut> first = loadAvidLutFile(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 2);
  // Within 2 s the file is not looked at: a new content is not seen yet.
  writeFile(file, "LUT_3D_SIZE 2\n" + std::string(8, '\n') +
                      std::string("0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 0.5\n"));
  advance(1999ms);
  EXPECT_EQ(loadAvidLutFile(file), first);
  EXPECT_EQ(loadAvidLutFile(system_ / "." / "A.cube"), first);
  advance(1ms);
  const std::shared_ptr<const CubeLut> second = loadAvidLutFile(file);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->table.back(), 0.5f);
  // Unchanged after another 2 s: the same LUT, not parsed again.
  advance(2s);
  EXPECT_EQ(loadAvidLutFile(file), second);

  // The same size but a new write time: parsed again.
  const fs::file_time_type stamp = fs::last_write_time(file);
  std::string sameSize = readFile(file);
  sameSize[sameSize.size() - 8] = '0';  // the last entry's red
  writeFile(file, sameSize);
  fs::last_write_time(file, stamp + 5s);
  advance(2s);
  const std::shared_ptr<const CubeLut> third = loadAvidLutFile(file);
  ASSERT_TRUE(third);
  EXPECT_NE(third, second);
  EXPECT_EQ(third->table[third->table.size() - 3], 0.0f);

  // Deleted: the cached LUT for under 2 s, then the reason, and the entry is gone.
  fs::remove(file);
  advance(1s);
  EXPECT_EQ(loadAvidLutFile(file), third);
  advance(2s);
  std::string error;
  EXPECT_FALSE(loadAvidLutFile(file, &error));
  EXPECT_EQ(error, "cannot open " + file.string());
  writeFile(file, sameSize);
  fs::last_write_time(file, stamp + 5s);
  const std::shared_ptr<const CubeLut> fourth = loadAvidLutFile(file);
  EXPECT_TRUE(fourth);
  EXPECT_NE(fourth, third);
}

TEST_F(AvidLutsTest, AFileThatFailedIsNotParsedAgainUntilItChanges) {
  const fs::path file = system_ / "Bad.cube";
  writeFile(file, kBroken);
  const fs::file_time_type stamp = fs::last_write_time(file);
  std::string error;
  EXPECT_FALSE(loadAvidLutFile(file, &error));
  EXPECT_EQ(error, file.string() + ": line 1: LUT_3D_SIZE 3 calls for 27 entries, found 8");
  // A good table of the same length with the old write time looks unchanged.
  writeFile(file, kIdentity);
  fs::last_write_time(file, stamp);
  advance(3s);
  error.clear();
  EXPECT_FALSE(loadAvidLutFile(file, &error));
  EXPECT_EQ(error, file.string() + ": line 1: LUT_3D_SIZE 3 calls for 27 entries, found 8");
  fs::last_write_time(file, stamp + 1s);
  advance(3s);
  error = "untouched";
  EXPECT_TRUE(loadAvidLutFile(file, &error));
  EXPECT_EQ(error, "untouched");
}

TEST_F(AvidLutsTest, TheCacheKeepsTheSixteenMostRecentlyUsedFiles) {
  std::vector<fs::path> files;
  std::vector<std::shared_ptr<const CubeLut>> luts;
  for (int i = 0; i < 17; ++i) {
    files.push_back(system_ / ("f" + std::to_string(i) + ".cube"));
    writeFile(files.back(), kIdentity);
    advance(1ms);
    luts.push_back(loadAvidLutFile(files.back()));
    ASSERT_TRUE(luts.back());
  }
  // The 17th load pushed out f0, the one handed out longest ago; f1 stays.
  advance(1ms);
  EXPECT_EQ(loadAvidLutFile(files[1]), luts[1]);
  advance(1ms);
  EXPECT_NE(loadAvidLutFile(files[0]), luts[0]);
  // Loading f0 again pushed out f2 (f1 was handed out since).
  advance(1ms);
  EXPECT_EQ(loadAvidLutFile(files[3]), luts[3]);
  advance(1ms);
  EXPECT_NE(loadAvidLutFile(files[2]), luts[2]);
}

TEST_F(AvidLutsTest, UseAvidLutSaysWhatIsWrong) {
  writeFile(system_ / "Good.cube", kIdentity);
  writeFile(system_ / "Good.xml", "<lut><displayName>Nice</displayName></lut>");
  writeFile(system_ / "Bad.cube", kBroken);
  writeFile(system_ / "Gone.cube", kIdentity);
  writeFile(shared_ / "Big.cube", "LUT_3D_SIZE 2\n");
  fs::resize_file(shared_ / "Big.cube", kMaxLutFileBytes + 1);
  // Named as LUTs but no files: a folder (with a LUT inside, which is found), a pipe, and a
  // folder named as a LUT that is found by that name.
  writeFile(system_ / "Folder.cube" / "Inner.cube", kIdentity);
  ASSERT_EQ(::mkfifo((shared_ / "Pipe.3dl").c_str(), 0600), 0);
  fs::create_directories(shared_ / "Nice.cube");
  EXPECT_EQ(listed().size(), 5u);
  fs::remove(system_ / "Gone.cube");

  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"", ""}, "No LUT chosen"},
      {{"Shared", ""}, "No LUT chosen"},
      {{"", "Warm"}, "LUT not found: Warm"},
      {{"Shared", "Warm"}, "LUT not found: Warm (Shared)"},
      // What is wrong is said with the file it is in.
      {{"System", "bad"},
       "LUT can't be read: bad (System) - " + (system_ / "Bad.cube").string() +
           ": line 1: LUT_3D_SIZE 3 calls for 27 entries, found 8"},
      {{"", "Gone"}, "LUT can't be read: Gone - cannot open " + (system_ / "Gone.cube").string()},
      {{"", "folder"},
       "LUT can't be read: folder - cannot open " + (system_ / "Folder.cube").string() +
           ": it is a folder, not a regular file"},
      {{"Shared", "pipe"},
       "LUT can't be read: pipe (Shared) - cannot open " + (shared_ / "Pipe.3dl").string() +
           ": it is a named pipe, not a regular file"},
      {{"System", "Pipe"}, "LUT not found: Pipe (System)"},
      {{"", "Inner"}, ""},
      {{"shared", "big"},
       "LUT can't be read: big (shared) - " + (shared_ / "Big.cube").string() +
           ": the file is too large to be a LUT"},
      {{"", "nice"}, ""},
      {{"System", "good"}, ""},
  };
  for (const auto& [query, problem] : cases) {
    const auto [scope, name] = query;
    const AvidLutChoice choice = useAvidLut(scope, name);
    EXPECT_EQ(choice.problem, problem) << scope << "/" << name;
    EXPECT_EQ(bool(choice.lut), problem.empty()) << scope << "/" << name;
    EXPECT_EQ(avidLutProblem(scope, name), problem) << scope << "/" << name;
  }
  EXPECT_EQ(useAvidLut("", "Nice").lut->title, "Good");
}

TEST_F(AvidLutsTest, RenderThreadsShareOneScanAndOneCache) {
  writeFile(system_ / "Good.cube", kIdentity);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const bool missing = (i + t) % 3 == 0;
        const AvidLutChoice choice = useAvidLut("System", missing ? "Absent" : "Good");
        const bool right = missing ? choice.problem == "LUT not found: Absent (System)"
                                   : choice.problem.empty() && choice.lut && choice.lut->size == 2;
        if (!right) ++wrong;
        advance(1s);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace nuvrel
