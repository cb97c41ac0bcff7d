// The crash list keeps a record per plug-in version, and records of bundles whose library crashed
// the host before it named any plug-in: which fresh record replaces which, what a query for one
// version finds, what a clear removes and when it takes effect, and lines of the older form.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "engine/crashtrail/BundleRecord.h"
#include "engine/crashtrail/Collection.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/crashtrail/VersionRecord.h"
#include "tests/crashtrail/TestSupport.h"

namespace nuvrel::crashtrail::testing {
namespace {

class RecordKinds : public TempHome {
 protected:
  void TearDown() override {
    applyClearedReports();
    TempHome::TearDown();
  }
  fs::path file() const { return support() / "crashes.txt"; }
  // Puts `crashes` in the list and in the program's view of it.
  void store(const std::vector<Crash>& crashes) {
    ASSERT_TRUE(writeCrashes(file(), crashes));
    applyClearedReports();
  }
};

// A plug-in's certain record of version `version` ("" names none), crashed in `action`.
Crash pluginCrash(const std::string& id, const std::string& version,
                  const std::string& action = "OfxActionLoad", std::int64_t age = 600) {
  Crash crash;
  crash.pluginId = id;
  crash.pluginText = "/plugins/" + id + ".ofx.bundle";
  crash.pluginVersion = version;
  crash.action = action;
  crash.time = std::int64_t(std::time(nullptr)) - age;
  crash.when = formatTime(crash.time);
  return crash;
}

Crash bundleCrash(const std::string& folder, const std::string& library,
                  const std::string& action = "dlopen") {
  Crash crash;
  crash.pluginText = folder;
  crash.library = library;
  crash.action = action;
  crash.time = std::int64_t(std::time(nullptr)) - 600;
  crash.when = formatTime(crash.time);
  return crash;
}

// A record for people to compare: the plug-in and version, or the bundle and library.
std::string named(const Crash& crash) {
  return crash.isBundle() ? "bundle " + crash.pluginText + " " + crash.library
                          : crash.pluginId + " " + crash.pluginVersion + " " + crash.action;
}

std::vector<std::string> namedAll(const std::vector<Crash>& crashes) {
  std::vector<std::string> names;
  for (const Crash& crash : crashes) names.push_back(named(crash));
  return names;
}

TEST_F(RecordKinds, AFreshCrashReplacesOnlyTheRecordsOfWhatItCovers) {
  const struct {
    const char* what;
    std::vector<Crash> stored;
    Crash fresh;
    std::vector<std::string> after;
  } cases[] = {
      {"another version of the plug-in",
       {pluginCrash("a", "1.0")},
       pluginCrash("a", "1.1"),
       {"a 1.0 OfxActionLoad", "a 1.1 OfxActionLoad"}},
      {"the same version again",
       {pluginCrash("a", "1.0"), pluginCrash("a", "1.1")},
       pluginCrash("a", "1.1", "OfxActionDescribe"),
       {"a 1.0 OfxActionLoad", "a 1.1 OfxActionDescribe"}},
      {"the same version under a label",
       {pluginCrash("a", "1.0 (beta 2)")},
       pluginCrash("a", "1.0"),
       {"a 1.0 OfxActionLoad"}},
      {"a record naming no version covers every one",
       {pluginCrash("a", "1.0"), pluginCrash("a", "1.1"), pluginCrash("b", "1.0")},
       pluginCrash("a", ""),
       {"b 1.0 OfxActionLoad", "a  OfxActionLoad"}},
      {"a version beside a record naming none",
       {pluginCrash("a", "")},
       pluginCrash("a", "2.0"),
       {"a  OfxActionLoad", "a 2.0 OfxActionLoad"}},
      {"another library in a bundle's place",
       {bundleCrash("/p/X.ofx.bundle", "1 2 3 4.5")},
       bundleCrash("/p/X.ofx.bundle", "1 9 3 4.5", "OfxGetPlugin"),
       {"bundle /p/X.ofx.bundle 1 9 3 4.5"}},
      {"another bundle",
       {bundleCrash("/p/X.ofx.bundle", "1 2 3 4.5")},
       bundleCrash("/p/Y.ofx.bundle", "1 7 3 4.5"),
       {"bundle /p/X.ofx.bundle 1 2 3 4.5", "bundle /p/Y.ofx.bundle 1 7 3 4.5"}},
      {"a bundle beside a plug-in",
       {pluginCrash("a", "1.0")},
       bundleCrash("/p/a.ofx.bundle", "1 2 3 4.5"),
       {"a 1.0 OfxActionLoad", "bundle /p/a.ofx.bundle 1 2 3 4.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.stored);
    {
      CrashListLock lock(support());
      mergeCrashesLocked(file(), {c.fresh}, std::time(nullptr));
    }
    EXPECT_EQ(namedAll(readCrashes(file())), c.after);
  }
}

// What a query for one version finds: its own record or one naming no version, the newest of them.
TEST_F(RecordKinds, AVersionIsHeldBackByItsOwnRecordOrOneNamingNone) {
  Crash older = pluginCrash("a", "", "OfxActionDescribe", 7200);
  store({pluginCrash("a", "1.0"), older, pluginCrash("b", "2.0 (rc)")});
  const struct {
    const char* id;
    int major, minor;
    const char* found;  // empty: none
  } cases[] = {
      {"a", 1, 0, "a 1.0 OfxActionLoad"},       // newer than the record naming none
      {"a", 1, 1, "a  OfxActionDescribe"},      // only the record naming none covers it
      {"b", 2, 0, "b 2.0 (rc) OfxActionLoad"},  // a label after the version
      {"b", 2, 1, ""},
      {"c", 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.major) + "." + std::to_string(c.minor));
    Crash crash;
    const bool found = lastCrashOf(c.id, c.major, c.minor, &crash);
    EXPECT_EQ(found ? named(crash) : std::string(), c.found);
    EXPECT_EQ(certainCrashOf(c.id, c.major, c.minor), found);
  }
}

// A clear of one version removes its own record and those naming none, and leaves the others; the
// list on disk changes at once, but the program goes on holding back what it held back until the
// cleared reports are applied (at the editor's next opening). A bundle's clear is alike.
TEST_F(RecordKinds, AClearOfOneVersionTakesEffectWhenTheClearedReportsAreApplied) {
  store({pluginCrash("a", "1.0"), pluginCrash("a", "1.1"), pluginCrash("a", "", "OfxActionDescribe", 7200),
         bundleCrash("/p/X.ofx.bundle", "1 2 3 4.5"), pluginCrash("b", "1.1")});
  std::string why;
  ASSERT_TRUE(forgetCrashOf("a", 1, 1, &why)) << why;
  ASSERT_TRUE(forgetBundleCrash("/p/X.ofx.bundle", "", &why)) << why;
  EXPECT_EQ(namedAll(readCrashes(file())),
            (std::vector<std::string>{"a 1.0 OfxActionLoad", "b 1.1 OfxActionLoad"}));
  EXPECT_TRUE(certainCrashOf("a", 1, 1)) << "it took effect before it was applied";
  EXPECT_TRUE(bundleCrashOf("1 2 3 4.5"));
  Crash crash;
  ASSERT_TRUE(lastCrashOf("a", 1, 1, &crash));
  EXPECT_TRUE(clearedInThisProcess(crash));
  applyClearedReports();
  EXPECT_FALSE(certainCrashOf("a", 1, 1));
  EXPECT_FALSE(bundleCrashOf("1 2 3 4.5"));
  EXPECT_TRUE(certainCrashOf("a", 1, 0));
  EXPECT_TRUE(certainCrashOf("b", 1, 1));
  EXPECT_FALSE(certainCrashOf("b", 1, 0));
}

// A bundle's record holds back only the library it names, as the system knows it now, wherever it is
// reached from: the file is what crashed, not the spelling of its folder.
TEST_F(RecordKinds, ABundleIsHeldBackWhileItsLibraryIsTheOneThatCrashed) {
  const fs::path library = home_ / "X.ofx";
  std::ofstream(library) << "first";
  const std::string identity = libraryIdentity(library);
  struct stat st;
  ASSERT_EQ(::stat(library.c_str(), &st), 0);
  EXPECT_EQ(identity, std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 5 " +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  store({bundleCrash("/p/X.ofx.bundle", identity)});
  EXPECT_NE(bundleHoldBack(identity).find("its library crashed the host"), std::string::npos);
  // The same file through a link to its folder, or a relative path: the same identity.
  fs::create_directory_symlink(home_, home_ / "again");
  EXPECT_EQ(libraryIdentity(home_ / "again" / "X.ofx"), identity);
  EXPECT_EQ(libraryIdentity(fs::relative(library)), identity);
  // Another file put in its place, as an installer does.
  std::ofstream(home_ / "X.new") << "second";
  fs::rename(home_ / "X.new", library);
  EXPECT_NE(libraryIdentity(library), identity);
  EXPECT_EQ(bundleHoldBack(libraryIdentity(library)), "");
  EXPECT_EQ(libraryIdentity(home_ / "none.ofx"), "");
  EXPECT_EQ(bundleHoldBack(""), "") << "a library that can't be asked is not one that crashed";
}

// Lines of the form earlier builds wrote still read, and a bundle's line reads back whole; one
// without an id that names no library holds no crash.
TEST_F(RecordKinds, LinesOfEveryFormReadBack) {
  Crash old;
  ASSERT_TRUE(
      parseCrashLine("a\tOfxActionLoad\t2026-12-24 10:00:00\t/p/a.ofx.bundle\tn1 | n2\tt1\t1\t\t0.29.0\t1.0\t"
                     "1798000000",
                     old));
  EXPECT_EQ(named(old), "a 1.0 OfxActionLoad");
  EXPECT_FALSE(old.isBundle());
  EXPECT_EQ(old.time, 1798000000);
  const Crash bundle = bundleCrash("/p/X.ofx.bundle", "1 2 3 4.5", "OfxSetHost");
  Crash read;
  ASSERT_TRUE(parseCrashLine(crashLine(bundle), read));
  EXPECT_EQ(read, bundle);
  EXPECT_TRUE(read.isBundle());
  EXPECT_FALSE(
      parseCrashLine("\tdlopen\t2026-12-24 10:00:00\t/p/X.ofx.bundle\t\tt1\t1\t\t\t\t1798000000", read));
}

// A slot marked by the bundle search becomes a bundle's record; a versions file naming where each
// version ran gives each crash its own.
TEST(RecordSources, TheTrailNamesTheBundleAndTheVersionThatRan) {
  Slot slot{};
  slot.threadNumber = 1;
  slot.depth = 1;
  setField(slot.pluginId, std::string(kBundleMark) + "1 2 3 4.5");
  setField(slot.text, "/p/X.ofx.bundle");
  setField(slot.action, "OfxGetNumberOfPlugins");
  const Crash crash = crashFromSlot(slot);
  EXPECT_TRUE(crash.isBundle());
  EXPECT_EQ(crash.library, "1 2 3 4.5");
  EXPECT_EQ(crash.pluginText, "/p/X.ofx.bundle");

  SessionVersions versions;
  versions.plugins["a"] = "1.1";
  versions.pluginsByPlace["a\t/p/A10.ofx.bundle"] = "1.0";
  versions.pluginsByPlace["a\t/p/A11.ofx.bundle"] = "1.1";
  EXPECT_EQ(versions.versionOf("a", "/p/A10.ofx.bundle"), "1.0");
  EXPECT_EQ(versions.versionOf("a", "/p/A11.ofx.bundle"), "1.1");
  EXPECT_EQ(versions.versionOf("a", "/elsewhere"), "1.1")
      << "the one noted last where the place is not known";
  EXPECT_EQ(versions.versionOf("b", "/p/A10.ofx.bundle"), "");
}

// What a render tells of the version its graph runs: held back only when the record covers that
// version and it crashed while it was set up; a record of another version holds it back nowhere.
TEST_F(RecordKinds, TheConsoleLineSpeaksOfTheVersionTheGraphRuns) {
  const struct {
    const char* what;
    std::vector<Crash> records;
    int major, minor;
    std::vector<const char*> said;
    std::vector<const char*> unsaid;
  } cases[] = {
      // Each crashed version is named at the start, not only the newest record.
      {"1.1 and 1.2 crashed, the graph runs 1.0",
       {pluginCrash("a", "1.1", "OfxActionLoad", 600),
        pluginCrash("a", "1.2", "OfxImageEffectActionRender", 7200)},
       1,
       0,
       {"crash records of 2 other versions from earlier sessions: ", "plug-in 1.1", "plug-in 1.2",
        "OfxActionLoad", "OfxImageEffectActionRender", "this graph runs v1.0, which has none"},
       {"passes its input on"}},
      {"1.0 crashed in its render and 1.1 in its load, the graph runs 1.0",
       {pluginCrash("a", "1.0", "OfxImageEffectActionRender", 7200), pluginCrash("a", "1.1")},
       1,
       0,
       {"plug-in 1.0", "it also has a crash record of another version from an earlier session: ",
        "plug-in 1.1", "v1.0 renders here all the same"},
       {"passes its input on"}},
      {"1.1 crashed twice, the graph runs 1.0",
       {pluginCrash("a", "1.1", "OfxActionLoad", 600),
        pluginCrash("a", "1.1", "OfxImageEffectActionRender", 7200)},
       1,
       0,
       {"a crash record of another version", "OfxActionLoad"},
       {"OfxImageEffectActionRender", "other versions"}},
      {"3.0 crashed in its load, the graph runs 2.0",
       {pluginCrash("a", "3.0")},
       2,
       0,
       {"crash record of another version", "this graph runs v2.0, which has none and runs as usual"},
       {"passes its input on", "leaves it out"}},
      {"2.0 crashed in its load, the graph runs 1.0",
       {pluginCrash("a", "2.0 (beta)")},
       1,
       0,
       {"this graph runs v1.0, which has none"},
       {"passes its input on"}},
      {"1.0 crashed in its load, the graph runs 1.0",
       {pluginCrash("a", "1.0")},
       1,
       0,
       {"v1.0, the version that crashed, is not loaded", "a node of it passes its input on"},
       {"another version", "renders here"}},
      {"a record naming no version",
       {pluginCrash("a", "")},
       4,
       2,
       {"v4.2, the version that crashed, is not loaded"},
       {}},
      {"1.0 crashed in its render",
       {pluginCrash("a", "1.0", "OfxImageEffectActionRender")},
       1,
       0,
       {"v1.0 renders here all the same (the editor leaves it out"},
       {"passes its input on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.records);
    const std::string line = graphCrashNote("a", c.major, c.minor);
    for (const char* part : c.said) EXPECT_NE(line.find(part), std::string::npos) << part << " in: " << line;
    for (const char* part : c.unsaid)
      EXPECT_EQ(line.find(part), std::string::npos) << part << " in: " << line;
  }
  Crash uncertain = pluginCrash("a", "1.0");
  uncertain.certain = false;
  store({uncertain});
  EXPECT_NE(
      graphCrashNote("a", 1, 0).find("v1.0 renders here and in the editor, since it only may have crashed"),
      std::string::npos);
  EXPECT_EQ(graphCrashNote("b", 1, 0), "");
}

}  // namespace
}  // namespace nuvrel::crashtrail::testing
