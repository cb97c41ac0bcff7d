// What the shell's attach record puts into the application context.

#include <gtest/gtest.h>
#include <unistd.h>

#include "AvxTestSupport.h"
#include "engine/avx/EngineInfo.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/trust/SupportDirectory.h"

namespace {

using nuvrel::editor::AppContext;
using nuvrel::editor::appContext;

// Fills every field whatever `size` says, so a value absent from the context afterwards was held
// back by the size and not by an empty field.
ZelvShellInfo fullRecord(std::uint32_t size) {
  ZelvShellInfo shell{};
  shell.size = size;
  shell.shellApi = 1;
  shell.shellVersion = "2.1.0";
  shell.shellBuild = "17";
  shell.enginePath = "/never/read";
  shell.engineFolder = "0.31.0-90";
  shell.enginesDirectory = "/home/u/engines";
  shell.fallback = 3;
  shell.chosenFolder = "0.32.0-91";
  return shell;
}

TEST(Attach, WithoutAShellTheContextKeepsItsDefaults) {
  // Relies on a context no earlier test has attached to, which holds because each test of this
  // folder runs in its own process.
  const AppContext& context = appContext();
  EXPECT_EQ(context.hostKind, "standalone_editor");
  EXPECT_EQ(context.shellApi, 0);
  EXPECT_TRUE(context.shellVersion.empty() && context.shellBuild.empty() && context.engineFolder.empty() &&
              context.enginesDirectory.empty() && context.chosenFolder.empty());
  EXPECT_EQ(context.fallback, 0);
  // A null record is accepted and leaves the host kind as it was.
  zelv::attachShell(nullptr);
  EXPECT_EQ(appContext().hostKind, "standalone_editor");
}

TEST(Attach, CopiesOnlyTheGroupsTheSizeCovers) {
  // A group is copied only when the size covers it whole: the limits are 8, 24, 48 and 64 bytes.
  // At 23, one byte short, neither version text is taken; at 63, neither the fallback nor the
  // chosen folder. A size of 200, beyond the last limit, still copies all groups.
  const struct {
    std::uint32_t size;
    bool api, versions, folders, fallback;
  } cases[] = {
      {4, false, false, false, false}, {8, true, false, false, false}, {23, true, false, false, false},
      {24, true, true, false, false},  {48, true, true, true, false},  {63, true, true, true, false},
      {64, true, true, true, true},    {200, true, true, true, true},
  };
  for (const auto& c : cases) {
    // Attaching leaves uncovered groups alone, so without this reset the case of 200 could pass on
    // values left by the case of 64.
    appContext() = AppContext{};
    const ZelvShellInfo shell = fullRecord(c.size);
    zelv::attachShell(&shell);
    const AppContext& got = appContext();
    // The host kind depends on no group: a record of only 4 bytes already changes it.
    EXPECT_EQ(got.hostKind, "media_composer") << c.size;
    EXPECT_EQ(got.shellApi, c.api ? 1 : 0) << c.size;
    EXPECT_EQ(got.shellVersion, c.versions ? "2.1.0" : "") << c.size;
    EXPECT_EQ(got.shellBuild, c.versions ? "17" : "") << c.size;
    EXPECT_EQ(got.engineFolder, c.folders ? "0.31.0-90" : "") << c.size;
    EXPECT_EQ(got.enginesDirectory,
              c.folders ? std::filesystem::path("/home/u/engines") : std::filesystem::path())
        << c.size;
    EXPECT_EQ(got.fallback, c.fallback ? 3 : 0) << c.size;
    EXPECT_EQ(got.chosenFolder, c.fallback ? "0.32.0-91" : "") << c.size;
  }
}

TEST(Attach, NullTextsBecomeEmptyAndUncoveredGroupsKeepTheirValues) {
  appContext() = AppContext{};
  const ZelvShellInfo first = fullRecord(64);
  zelv::attachShell(&first);
  // 24 bytes reach just past the version texts: the null version replaces "2.1.0" with an empty
  // text, while the chosen folder lies beyond the size and stays.
  ZelvShellInfo second = fullRecord(24);
  second.shellVersion = nullptr;
  zelv::attachShell(&second);
  EXPECT_EQ(appContext().shellVersion, "");
  EXPECT_EQ(appContext().shellBuild, "17");
  EXPECT_EQ(appContext().chosenFolder, "0.32.0-91") << "not covered by the second record";
  ZelvShellInfo third = fullRecord(64);
  // At 64 bytes both folders are covered, so null clears the values the first record left instead
  // of keeping them.
  third.enginesDirectory = nullptr;
  third.chosenFolder = nullptr;
  zelv::attachShell(&third);
  EXPECT_TRUE(appContext().enginesDirectory.empty());
  EXPECT_TRUE(appContext().chosenFolder.empty());
}

}  // namespace

namespace {

class EngineIdentity : public avxtest::TempHome {};

TEST_F(EngineIdentity, TheCrashTrailRecordsTheVersionOfTheInfoRecord) {
  setenv("ZELV_NO_CRASH_HANDLER", "1", 1);
  // Comes before the trail is entered, since the identity is expected on the trail's first line.
  zelv::announceEngineIdentity();
  ASSERT_TRUE(nuvrel::crashtrail::enter("com.test.plugin", "", "OfxActionLoad"));
  nuvrel::crashtrail::leave();
  // The trail's file name carries the process id, so the path has to be built from this process's
  // own.
  const std::filesystem::path versions =
      nuvrel::quenmarkSupportDirectory() / ("crash-trail-" + std::to_string(::getpid()) + ".txt");
  std::ifstream in(versions);
  std::string first;
  std::getline(in, first);
  // The line is the name, a tab, then version and build taken from kInfo, so a new engine version
  // needs no change here.
  EXPECT_EQ(first, std::string("zelv\t") + zelv::kInfo.version + " build " + zelv::kInfo.build);
}

}  // namespace
