/*
 * Tests how OpenFX bundles are found, judged, listed, resolved and loaded. The tests follow the
 * order a plug-in goes through: search folders, the walk for bundle folders, the check of who
 * could have placed or changed a bundle, the scan into a PluginRegistry, the choice of a version,
 * and loading through a PluginCatalog. A scan only fills the list and the errors; a library is
 * opened in this process when recordOf or load asks for it. Tests that depend on the environment,
 * a scratch tree or crash records set them up before they scan.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/CrashProbe.h"
#include "tests/support/GroupsOfUsers.h"
#include "tests/support/PluginTrustWorld.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SearchProcessFor.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using ofxtest::bundleFolder;

// Sets OFX_PLUGIN_PATH for one test and puts the old value back.
class PluginPathVariable {
 public:
  // Keeps the old value before changing anything, as setenv and unsetenv may invalidate the
  // pointer getenv gave. A null value removes the variable for the test, which is not the same as
  // setting it to an empty string.
  explicit PluginPathVariable(const char* value) {
    if (const char* old = std::getenv("OFX_PLUGIN_PATH")) saved_ = old;
    if (value)
      ::setenv("OFX_PLUGIN_PATH", value, 1);
    else
      ::unsetenv("OFX_PLUGIN_PATH");
  }
  // Restores the exact earlier state: a variable that was set gets its text back, even if that was
  // empty, and one that was not set is removed again.
  ~PluginPathVariable() {
    if (saved_)
      ::setenv("OFX_PLUGIN_PATH", saved_->c_str(), 1);
    else
      ::unsetenv("OFX_PLUGIN_PATH");
  }

 private:
  // Empty when the variable was not set at all, so that the destructor can tell this from a
  // variable set to an empty string.
  std::optional<std::string> saved_;
};

// The system folder is the machine's, or the same below the root of the system's folders.
TEST(PluginSearchPaths, EnvironmentFoldersInOrderThenTheSystemFolder) {
  // The null root stands for a machine without ZELVO_SYSTEM_ROOT; with "/machine" the expected
  // system folder becomes "/machine/usr/OFX/Plugins". The three checks below run for both.
  for (const char* root : {static_cast<const char*>(nullptr), "/machine"}) {
    testing::ScopedEnv systemRoot("ZELVO_SYSTEM_ROOT", root);
    // A std::string can't be built from a null pointer, hence the empty text for the case without
    // a root.
    const fs::path system = std::string(root ? root : "") + "/usr/OFX/Plugins";
    {
      // The leading, doubled and trailing colons each make an empty entry, and these must be
      // dropped: only /a and /b remain, in the order written, with the system folder after them.
      PluginPathVariable path(":/a::/b:");
      EXPECT_EQ(defaultOfxSearchPaths(), (std::vector<fs::path>{"/a", "/b", system}));
    }
    {
      // Entries are taken as they are: a relative folder with a space in it stays whole, and a
      // system folder that is also named in the variable is listed twice when no other root is
      // set. Sorting out repeated folders is left to the bundle walk.
      PluginPathVariable path("/usr/OFX/Plugins:relative dir");
      EXPECT_EQ(defaultOfxSearchPaths(), (std::vector<fs::path>{"/usr/OFX/Plugins", "relative dir", system}));
    }
    {
      // With no variable at all the system folder is still searched.
      PluginPathVariable path(nullptr);
      EXPECT_EQ(defaultOfxSearchPaths(), std::vector<fs::path>{system});
    }
  }
}

TEST(PluginBundles, TheBinaryLiesInTheArchitectureFolderUnderTheBundlesStem) {
  EXPECT_STREQ(ofxBinaryArchDir(), "Linux-x86-64");
  EXPECT_EQ(bundleBinaryPath("/p/Blur.ofx.bundle"),
            fs::path("/p/Blur.ofx.bundle/Contents/Linux-x86-64/Blur.ofx"));
  // A trailing slash must not leave the bundle's name empty, and just the last suffix, ".bundle",
  // is taken off: "A.b.ofx.bundle" gives "A.b.ofx", with the inner dot kept.
  EXPECT_EQ(bundleBinaryPath("rel/A.b.ofx.bundle/"),
            fs::path("rel/A.b.ofx.bundle/Contents/Linux-x86-64/A.b.ofx"));
}

// A scratch folder tree for the walk's rules, removed afterwards.
class BundleWalk : public ::testing::Test {
 protected:
  // Lays out one folder or link for each rule: a bundle nested in another, a name that is nothing
  // but the suffix, a suffix in the wrong case, a bundle two folders down, and, reached from b/, a
  // link to a bundle and a link to a plain folder.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelvo-bundle-walk-" + std::to_string(::getpid()));
    // The name holds the process id, which the system may hand out again, so a tree left by an
    // earlier run is cleared first.
    fs::remove_all(root_);
    for (const char* dir :
         {"a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle", "a/.ofx.bundle", "a/Y.OFX.bundle",
          "a/deep/er/Z.ofx.bundle", "b/W.ofx.bundle", "c/Hidden.ofx.bundle"})
      fs::create_directories(root_ / dir);
    // Has the right suffix but is a regular file, so the walk must pass over it.
    std::ofstream(root_ / "a/File.ofx.bundle") << "a file, not a folder";
    // Both links point to absolute paths below the same root: the first makes one real bundle
    // reachable by two names, the second would lead to c/Hidden.ofx.bundle if the walk followed
    // linked folders.
    fs::create_directory_symlink(root_ / "a/X.ofx.bundle", root_ / "b/Link.ofx.bundle");
    fs::create_directory_symlink(root_ / "c", root_ / "b/folder");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Turns the found paths into names below the scratch root by their text alone, so a link keeps
  // its own name instead of its target's. The set drops order and repeats, which is why the tests
  // also compare the size of the list.
  std::set<std::string> names(const std::vector<fs::path>& found) const {
    std::set<std::string> out;
    for (const fs::path& p : found) out.insert(p.lexically_relative(root_).string());
    return out;
  }
  fs::path root_;
};

// Of the entries in a/, the bare ".ofx.bundle", the upper-case "Y.OFX.bundle" and the file are not
// taken, while the walk goes on inside a bundle it has found and so reaches the nested one.
TEST_F(BundleWalk, FindsBundleFoldersAtAnyDepthByTheirExactSuffix) {
  std::vector<fs::path> found = findOfxBundles({root_ / "a"});
  EXPECT_EQ(names(found),
            (std::set<std::string>{"a/X.ofx.bundle", "a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle",
                                   "a/deep/er/Z.ofx.bundle"}));
  // A bundle listed twice would vanish in the set above, but not here.
  EXPECT_EQ(found.size(), 3u);
}

TEST_F(BundleWalk, EachRealBundleOnceUnderThePathFoundFirstAndNoWalkThroughLinkedFolders) {
  // A missing folder is passed over, and a/ given a second time adds nothing. As a/ comes before
  // b/, X.ofx.bundle is already known when the walk meets b/Link.ofx.bundle, so the link is not
  // listed.
  std::vector<fs::path> found = findOfxBundles({root_ / "missing", root_ / "a", root_ / "b", root_ / "a"});
  std::set<std::string> expected = {"a/X.ofx.bundle", "a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle",
                                    "a/deep/er/Z.ofx.bundle", "b/W.ofx.bundle"};
  // Compares the whole set, so a bundle reached through b/folder would show up here as an extra
  // name.
  EXPECT_EQ(names(found), expected);
  EXPECT_EQ(found.size(), expected.size());

  // Through the other root first, the link is the path by which the bundle is known.
  std::vector<fs::path> linkFirst = findOfxBundles({root_ / "b", root_ / "a"});
  // The same two roots the other way round give the real bundle its other name: it is listed by
  // the link, and the path through a/ is then the repeat.
  EXPECT_TRUE(names(linkFirst).count("b/Link.ofx.bundle"));
  EXPECT_FALSE(names(linkFirst).count("a/X.ofx.bundle"));
  // The walk does not follow the link into X.ofx.bundle: the nested bundle is found from a/ only.
  EXPECT_TRUE(names(linkFirst).count("a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle"));
  EXPECT_FALSE(names(linkFirst).count("c/Hidden.ofx.bundle"));
}

// Plug-in folders and bundles another user could have put in the search, or whose library they
// could have changed: none is loaded (its library's own code would run in this process at once),
// and each is named in the errors with why. The user's own, and root's, are loaded. Each case runs
// in a process of its own, as root and as a second user, in a PluginTrustWorld.
using testsupport::PluginTrustWorld;

// The bundle that the worlds below take as their pattern; it holds a working plug-in, so a bundle
// that is not listed was left out because of where it lies or who owns it.
fs::path paramFilterBundle() { return bundleFolder() / "main" / "ParamFilter.ofx.bundle"; }

// One situation to plant in a world and what a scan must make of it. All paths are relative to the
// root of the world, since each case gets a world of its own.
struct PluginTrustCase {
  const char* what;
  // Plants the bundle; the folder the search is given and the library file that may be loaded.
  std::function<void(const PluginTrustWorld&)> plant;
  // May itself be a link, as in the case of a search folder that another user linked.
  const char* searched;  // below the world's root
  // Names the bundle folder by its real path; pluginTrustAnswer derives the library file from it
  // with bundleBinaryPath. When a link is searched this differs from leftOut, which is the path
  // the search met.
  const char* library;   // the bundle's library, below the root
  bool loads;            // else it is left out
  // Empty, like why, in the cases that load, where no error may be reported at all.
  std::string leftOut;   // the error's start below the root, then ": left out: "
  std::string why;       // a part of the reason
};

// Cases of three kinds: bundles that load, links and folders that are refused for their owner or
// for who may write to them, and bundles whose own library or library folder is at fault although
// the path to them is in order.
std::vector<PluginTrustCase> pluginTrustCases() {
  using W = PluginTrustWorld;
  constexpr uid_t other = W::kOtherUser;
  // The owner as the reasons write it, such as "(uid 54321)", built from the constant so that the
  // expected text follows it.
  const std::string theirs = "(uid " + std::to_string(other) + ")";
  return {
      {"the user's own bundle in the user's folder",
       [](const W& w) { w.bundle("mine/P.ofx.bundle", w.me(), paramFilterBundle()); }, "mine",
       "mine/P.ofx.bundle", true, "", ""},
      {"root's bundle in the user's folder",
       [](const W& w) { w.bundle("mine/P.ofx.bundle", 0, paramFilterBundle()); }, "mine", "mine/P.ofx.bundle",
       true, "", ""},
      {"the user's own link to the user's bundle in the user's folder",
       [](const W& w) {
         // The real bundle lies one folder further down, inside the searched folder, so the walk
         // can meet it both by the link and by its own path; the answer must still be a plain
         // "listed".
         w.bundle("mine/real/P.ofx.bundle", w.me(), paramFilterBundle());
         w.link("mine/P.ofx.bundle", "mine/real/P.ofx.bundle", w.me());
       },
       "mine", "mine/real/P.ofx.bundle", true, "", ""},
      {"another user's link to their bundle in a sticky folder",
       [](const W& w) {
         w.bundle("theirs/P.ofx.bundle", other, paramFilterBundle());
         w.link("shared/P.ofx.bundle", "theirs/P.ofx.bundle", other);
       },
       "shared", "theirs/P.ofx.bundle", false, "shared/P.ofx.bundle",
       "shared/P.ofx.bundle is a link that another user " + theirs +
           " owns in a folder every user may write to"},
      {"another user's link to their bundle in their own folder",
       [](const W& w) {
         w.bundle("theirs/real/P.ofx.bundle", other, paramFilterBundle());
         w.link("theirs/P.ofx.bundle", "theirs/real/P.ofx.bundle", other);
       },
       "theirs", "theirs/real/P.ofx.bundle", false, "theirs/P.ofx.bundle",
       "theirs/P.ofx.bundle is a link that another user " + theirs + " owns in a folder of another user"},
      {"another user's bundle in their own folder",
       [](const W& w) { w.bundle("theirs/P.ofx.bundle", other, paramFilterBundle()); }, "theirs",
       "theirs/P.ofx.bundle", false, "theirs/P.ofx.bundle", "theirs belongs to another user " + theirs},
      {"the search folder another user's link in a sticky folder",
       [](const W& w) {
         // Here the search folder itself is the link, so the error has to name shared/plugins and
         // not the bundle behind it.
         w.bundle("theirs/P.ofx.bundle", other, paramFilterBundle());
         w.link("shared/plugins", "theirs", other);
       },
       "shared/plugins", "theirs/P.ofx.bundle", false, "shared/plugins",
       "shared/plugins is a link that another user " + theirs},
      {"root's link to the user's bundle, moved into a sticky folder",
       [](const W& w) {
         w.bundle("mine/P.ofx.bundle", w.me(), paramFilterBundle());
         w.link("group/P.ofx.bundle", "mine/P.ofx.bundle", 0);
         // A rename keeps the owner, so the search finds a link of root's in the sticky folder.
         // The owner alone would let it pass; it is refused for the folder it lies in, since any
         // user could have moved it there.
         fs::rename(w.root() / "group" / "P.ofx.bundle", w.root() / "shared" / "P.ofx.bundle");
       },
       "shared", "mine/P.ofx.bundle", false, "shared/P.ofx.bundle",
       "shared/P.ofx.bundle is a link in a folder every user may write to: another user may have put it "
       "there"},
      {"a library of another user's in the user's bundle",
       [](const W& w) {
         // The bundle is made as the user's own first and its library handed over afterwards, so
         // the library file is the one thing wrong with it.
         const fs::path made = w.bundle("mine/P.ofx.bundle", w.me(), paramFilterBundle());
         W::own(bundleBinaryPath(made), other, 0644);
       },
       "mine", "mine/P.ofx.bundle", false, "mine/P.ofx.bundle", "P.ofx belongs to another user " + theirs},
      {"a library every user may write to",
       [](const W& w) {
         const fs::path made = w.bundle("mine/P.ofx.bundle", w.me(), paramFilterBundle());
         // The owner stays the right one and just the mode changes: 0666 lets every user write to
         // the file.
         W::own(bundleBinaryPath(made), w.me(), 0666);
       },
       "mine", "mine/P.ofx.bundle", false, "mine/P.ofx.bundle", "P.ofx is writable by every user"},
      {"the user's bundle in a folder a group may write to",
       [](const W& w) { w.bundle("group/P.ofx.bundle", w.me(), paramFilterBundle()); }, "group",
       "group/P.ofx.bundle", false, "group/P.ofx.bundle",
       "group is writable by the group " + std::to_string(other)},
      {"the user's bundle whose library folder a group may write to",
       [](const W& w) {
         const fs::path made = w.bundle("mine/P.ofx.bundle", w.me(), paramFilterBundle());
         // The library file itself is untouched, but whoever may write to its folder could put
         // another file in its place, so the folder's mode, 0775, is enough to leave the bundle
         // out.
         W::own(bundleBinaryPath(made).parent_path(), w.me(), 0775);
         nuvrel::testsupport::shareWithAnotherUsersGroup(bundleBinaryPath(made).parent_path());
       },
       "mine", "mine/P.ofx.bundle", false, "mine/P.ofx.bundle", "Linux-x86-64 is writable by the group"},
      {"the user's own link to a bundle that is gone",
       [](const W& w) { w.link("mine/P.ofx.bundle", "mine/gone/P.ofx.bundle", w.me()); }, "mine",
       "mine/gone/P.ofx.bundle", false, "mine/P.ofx.bundle", "it is a link that leads nowhere: "},
  };
}

// What the search can't look into, as a user other than root: a bundle folder, or a folder
// holding one, that the user may not enter. It may hold plug-ins the user expects, so it is named.
std::vector<PluginTrustCase> unenterableCases() {
  using W = PluginTrustWorld;
  // In each case root owns a folder with a mode that shuts the second user out. Root itself is not
  // held back by such modes, so these cases are run as the second user alone.
  return {
      {"root's bundle folder the user may not enter",
       [](const W& w) { W::own(w.bundle("mine/P.ofx.bundle", 0, paramFilterBundle()), 0, 0700); }, "mine",
       "mine/P.ofx.bundle", false, "mine/P.ofx.bundle", "it can't be opened: Permission denied"},
      {"root's folder the user may not enter, holding the user's bundle",
       [](const W& w) {
         w.bundle("mine/sub/P.ofx.bundle", w.me(), paramFilterBundle());
         // Set after the bundle is in place. With 0700 the user can neither list nor enter the
         // folder, so the search can't know of the bundle in it and the error names mine/sub.
         W::own(w.root() / "mine" / "sub", 0, 0700);
       },
       "mine", "mine/sub/P.ofx.bundle", false, "mine/sub", "it can't be opened: Permission denied"},
      {"root's folder the user may list but not enter, holding the user's bundle",
       [](const W& w) {
         w.bundle("mine/sub/P.ofx.bundle", w.me(), paramFilterBundle());
         // The mode 0744 gives other users the read bit without the execute bit: the names in the
         // folder can be listed, but nothing can be looked up by them. That is a different failure
         // from 0700 and has its own text.
         W::own(w.root() / "mine" / "sub", 0, 0744);
       },
       "mine", "mine/sub/P.ofx.bundle", false, "mine/sub", "its names can't be read: Permission denied"},
  };
}

// What a scan of `searched` as `me` makes of the case: whether the bundle's plug-in is listed (the
// search loaded it, in its own process) and the errors, one a line; "loaded here" should the scan
// have loaded the library into this process (the loader knows it by its file, whatever name it was
// opened by), which no scan does.
std::string pluginTrustAnswer(const PluginTrustWorld& w, const PluginTrustCase& c, uid_t me) {
  // Worked out before answerAs, outside the part that runs as `me`; the search process is then set
  // from it ahead of the scan.
  const fs::path engine = testsupport::SearchProcessFiles::engineFor(me);
  return testsupport::answerAs(me, [&] {
    testsupport::useSearchProcess(engine);
    PluginRegistry registry;
    registry.scan({w.root() / c.searched});
    const fs::path library = bundleBinaryPath(w.root() / c.library);
    // RTLD_NOLOAD opens nothing: the result is null unless the library is already in this process.
    // A handle that does come back counts as one more reference, which the dlclose below gives up.
    void* loaded = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    std::string answer = registry.plugins.empty() ? "not listed\n" : "listed\n";
    if (loaded != nullptr) answer += "loaded here\n";
    if (loaded != nullptr) ::dlclose(loaded);
    for (const std::string& error : registry.errors) answer += error + "\n";
    return answer;
  });
}

// Plants each case in a fresh world, scans it as `me` and compares the answer. The world is made
// for `me`, so "mine" belongs to the user that scans. An ASSERT that fails returns from here and
// so skips the cases after it.
void checkPluginTrust(uid_t me, const std::vector<PluginTrustCase>& cases = pluginTrustCases()) {
  for (const PluginTrustCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", as uid " + std::to_string(me));
    const PluginTrustWorld w(me);
    c.plant(w);
    const std::string answer = pluginTrustAnswer(w, c, me);
    if (c.loads) {
      // Equality, not a search for the word: an error line or "loaded here" would make the answer
      // longer and fail the case.
      EXPECT_EQ(answer, "listed\n");
      continue;
    }
    // Checked for the start only, as the reasons follow on the lines after it.
    EXPECT_TRUE(answer.starts_with("not listed\n")) << answer;
    // The line that names what was left out says why; every other line names something left out too.
    const std::string line = "\n" + (w.root() / c.leftOut).string() + ": left out: ";
    // The newline in front ties the match to the start of a line, so a longer path that merely
    // ends the same way can't match. The first error is found too, since the "not listed" line
    // before it ends in a newline.
    const std::size_t at = answer.find(line);
    ASSERT_NE(at, std::string::npos) << answer;
    // Cuts out the one line, from its leading newline up to the next, before looking for the
    // reason. A reason given for some other path would therefore not satisfy the case.
    EXPECT_NE(answer.substr(at, answer.find('\n', at + 1) - at).find(c.why), std::string::npos) << answer;
    // Skips the first line, "not listed", and reads the rest. A "loaded here" line has no ": left
    // out: " in it, so it fails the case at this point.
    std::istringstream lines(answer.substr(answer.find('\n') + 1));
    for (std::string each; std::getline(lines, each);)
      EXPECT_NE(each.find(": left out: "), std::string::npos) << each;
  }
}

TEST(PluginTrust, NoBundleAnotherUserCouldHavePlacedOrChangedIsLoaded) {
  // Giving files to other users takes root, so without it the test is skipped and not failed.
  if (::geteuid() != 0)
    GTEST_SKIP() << "planting another user's links and bundles needs root (chown to uid 54321)";
  checkPluginTrust(0);
}

TEST(PluginTrust, NoBundleAnotherUserCouldHavePlacedOrChangedIsLoadedAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  // The same cases with another `me`: the user's own files now belong to the second user, while
  // root's bundle must still load.
  checkPluginTrust(testsupport::kSecondUser);
}

TEST(PluginTrust, AFolderTheSearchCantEnterIsNamedAsLeftOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  checkPluginTrust(testsupport::kSecondUser, unenterableCases());
}

// Matches the exact version and gives the first such entry, or null. The pointer leads into the
// registry's list, so it must not be used after another scan.
const PluginInfo* findInfo(const PluginRegistry& registry, const std::string& id, int major, int minor) {
  for (const PluginInfo& info : registry.plugins)
    if (info.identifier == id && info.versionMajor == major && info.versionMinor == minor) return &info;
  return nullptr;
}

// The two folders most scans here use. The "extra" folder is kept out of them, so that a rescan
// has something different to find.
std::vector<fs::path> testRoots() { return {bundleFolder() / "main", bundleFolder() / "linked"}; }

TEST(PluginScan, ListsEveryImageEffectPlugInOnceWithItsIdentifierAndVersion) {
  PluginRegistry registry;
  // With a host set, the search also calls OfxSetHost where a bundle exports it, which is what the
  // setHostExported column below depends on.
  registry.host = &Host::get().ofxHost;
  registry.scan(testRoots());
  struct Expected {
    std::string id;
    int major, minor;
    fs::path bundle;
    int index;
    bool setHostExported;
  };
  const fs::path main = bundleFolder() / "main";
  const std::vector<Expected> expected = {
      {"com.zelvo.test.ParamFilter", 1, 3, main / "ParamFilter.ofx.bundle", 0, false},
      {"com.zelvo.test.LoadFails", 1, 0, main / "LoadFails.ofx.bundle", 0, false},
      {"com.zelvo.test.NoContexts", 2, 1, main / "NoContexts.ofx.bundle", 0, true},
      {"com.zelvo.test.RefusesContext", 1, 0, main / "RefusesContext.ofx.bundle", 0, false},
      {"com.zelvo.test.Versioned", 1, 2, main / "Versions.ofx.bundle", 0, false},
      {"com.zelvo.test.Versioned", 1, 5, main / "Versions.ofx.bundle", 1, false},
      {"com.zelvo.test.Versioned", 2, 0, main / "Versions.ofx.bundle", 2, false},
      {"com.zelvo.test.Versioned", 1, 5, main / "vendor/VersionsAgain.ofx.bundle", 0, false},
      {"com.zelvo.test.Outer", 1, 0, main / "Outer.ofx.bundle", 0, false},
      {"com.zelvo.test.Inner", 1, 0, main / "Outer.ofx.bundle/Contents/Resources/Inner.ofx.bundle", 0, false},
  };
  EXPECT_EQ(registry.plugins.size(), expected.size());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.bundle.string() + " " + std::to_string(e.index));
    // Looks up by bundle and index, because identifier and version are not unique: Versioned 1.5
    // is in Versions.ofx.bundle at index 1 and in VersionsAgain.ofx.bundle at index 0.
    auto it = std::find_if(registry.plugins.begin(), registry.plugins.end(), [&](const PluginInfo& info) {
      return info.bundle == e.bundle && info.index == e.index;
    });
    ASSERT_NE(it, registry.plugins.end());
    EXPECT_EQ(it->identifier, e.id);
    EXPECT_EQ(it->versionMajor, e.major);
    EXPECT_EQ(it->versionMinor, e.minor);
    EXPECT_EQ(it->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(it->apiVersion, 1);
    EXPECT_EQ(it->binary, bundleBinaryPath(e.bundle));
    EXPECT_EQ(it->setHostExported, e.setHostExported);
    // Known by what the search said: nothing of it is in this process until it is asked for.
    EXPECT_EQ(it->plugin, nullptr);
    EXPECT_EQ(::dlopen(it->binary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the scan loaded it here";
  }
  // The list was filled without opening a library here; the loop below then has each one opened by
  // asking for its record.
  EXPECT_TRUE(registry.libraries.empty());
  // Asked for, each is its own record, from its library opened here once for all its plug-ins.
  for (const Expected& e : expected) {
    auto it = std::find_if(registry.plugins.begin(), registry.plugins.end(), [&](const PluginInfo& info) {
      return info.bundle == e.bundle && info.index == e.index;
    });
    ASSERT_NE(it, registry.plugins.end());
    std::string why;
    OfxPlugin* record = registry.recordOf(*it, &why);
    ASSERT_NE(record, nullptr) << why;
    EXPECT_STREQ(record->pluginIdentifier, e.id.c_str());
  }
  // Ten plug-ins come from eight bundles: Versions.ofx.bundle holds three of them, and its library
  // is opened once for all three.
  EXPECT_EQ(registry.libraries.size(), 8u);
  for (const auto& library : registry.libraries) EXPECT_TRUE(library->path.is_absolute());
}

TEST(PluginScan, RecordsEveryBundleItSkipsWithTheReason) {
  PluginRegistry registry;
  registry.host = &Host::get().ofxHost;
  registry.scan(testRoots());
  const std::string main = (bundleFolder() / "main").string();
  // Messages that are fully known are compared whole. The one for NotALibrary ends in text from
  // the system loader, so only its start is compared.
  std::set<std::string> exact = {
      main + "/NoEntry.ofx.bundle: missing OfxGetNumberOfPlugins/OfxGetPlugin",
      main + "/SetHostFails.ofx.bundle: OfxSetHost returned Failed (its plug-ins are not for this host)",
      main + "/OtherApi.ofx.bundle: skipping non image-effect plugin com.zelvo.test.Particles",
  };
  // What the system loader can't map is left out before anything of it is loaded, in its words.
  const std::string notLibrary = main + "/NotALibrary.ofx.bundle: left out: ";
  // Three exact messages and one from the loader. With the count fixed, an unexpected fifth error
  // can't slip in.
  ASSERT_EQ(registry.errors.size(), 4u) << ofxtest::joined(registry.errors);
  for (const std::string& error : registry.errors) {
    if (error.rfind(notLibrary, 0) == 0) {
      EXPECT_GT(error.size(), notLibrary.size());  // the loader's own text follows
      continue;
    }
    EXPECT_TRUE(exact.count(error)) << error;
  }
}

TEST(PluginScan, WithoutAHostOfxSetHostIsNotCalledAndARescanStartsAfresh) {
  PluginRegistry registry;
  registry.scan(testRoots());
  // PickyHost is not in the list of the scan that has a host; with no host to hand over it is
  // listed.
  EXPECT_NE(findInfo(registry, "com.zelvo.test.PickyHost", 1, 0), nullptr);
  EXPECT_EQ(findInfo(registry, "com.zelvo.test.NoContexts", 2, 1)->setHostExported, false);
  // The second scan replaces the plug-ins, errors and libraries of the first, so just the one
  // plug-in of this folder is left.
  registry.scan({bundleFolder() / "extra"});
  ASSERT_EQ(registry.plugins.size(), 1u);
  EXPECT_EQ(registry.plugins[0].identifier, "com.zelvo.test.Hidden");
  EXPECT_TRUE(registry.errors.empty());
  EXPECT_TRUE(registry.libraries.empty());
  EXPECT_NE(registry.recordOf(registry.plugins[0]), nullptr);
  EXPECT_EQ(registry.libraries.size(), 1u);
}

// Makes a list entry without a scan; the bundle serves as a label that tells entries of the same
// version apart.
PluginInfo entry(const std::string& id, int major, int minor, const std::string& where) {
  PluginInfo info;
  info.identifier = id;
  info.versionMajor = major;
  info.versionMinor = minor;
  info.bundle = where;
  return info;
}

TEST(PluginResolve, PicksTheHighestMinorOfTheMajorAndTheFirstOfEqualOnes) {
  // Four entries are called "blur": 1.2, 1.5 twice and 2.0. "other" and the upper-case "Blur" have
  // a higher minor, 1.9, and would win if identifiers were matched loosely.
  const std::vector<PluginInfo> list = {
      entry("blur", 1, 2, "first"), entry("other", 1, 9, "x"),  entry("blur", 1, 5, "second"),
      entry("blur", 1, 5, "third"), entry("blur", 2, 0, "two"), entry("Blur", 1, 9, "case"),
  };
  struct Case {
    int major, minor;
    ResolveStatus status;
    const char* match;
  };
  // The highest minor of the asked major is taken, whatever minor was asked for: 1.0 and 1.3 both
  // get 1.5. Asking for 1.7 still gives 1.5, but marked OlderMinor. For 3.0 there is no match, as
  // another major never stands in.
  const Case cases[] = {
      {1, 3, ResolveStatus::Ok, "second"},
      {1, 5, ResolveStatus::Ok, "second"},
      {1, 7, ResolveStatus::OlderMinor, "second"},
      {1, 0, ResolveStatus::Ok, "second"},
      {2, 0, ResolveStatus::Ok, "two"},
      {2, 1, ResolveStatus::OlderMinor, "two"},
      {3, 0, ResolveStatus::OtherMajor, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    PluginResolution r = PluginRegistry::resolveIn(list, "blur", c.major, c.minor);
    EXPECT_EQ(r.status, c.status);
    if (c.match) {
      ASSERT_NE(r.match, nullptr);
      EXPECT_EQ(r.match->bundle, fs::path(c.match));
    } else {
      EXPECT_EQ(r.match, nullptr);
    }
    // The candidates are all the versions of the identifier, in list order and whatever their
    // major, even when none matches. They point into the list itself: the first is entry 0 and the
    // fourth is entry 4.
    ASSERT_EQ(r.candidates.size(), 4u);
    EXPECT_EQ(r.candidates[0], &list[0]);
    EXPECT_EQ(r.candidates[3], &list[4]);
  }
  PluginResolution none = PluginRegistry::resolveIn(list, "missing", 1, 0);
  EXPECT_EQ(none.status, ResolveStatus::NotInstalled);
  EXPECT_EQ(none.match, nullptr);
  EXPECT_TRUE(none.candidates.empty());
}

TEST(PluginResolve, ScannedVersionsResolveByTheSameRules) {
  PluginCatalog catalog;
  catalog.scan(testRoots());
  PluginResolution r = catalog.resolve("com.zelvo.test.Versioned", 1, 3);
  EXPECT_EQ(r.status, ResolveStatus::Ok);
  ASSERT_NE(r.match, nullptr);
  EXPECT_EQ(r.match->versionMinor, 5);
  // 1.2, 1.5 and 2.0 from one bundle and the second 1.5 from the other.
  EXPECT_EQ(r.candidates.size(), 4u);
  EXPECT_EQ(catalog.resolve("com.zelvo.test.Versioned", 1, 7).status, ResolveStatus::OlderMinor);
  EXPECT_EQ(catalog.resolve("com.zelvo.test.Versioned", 3, 0).status, ResolveStatus::OtherMajor);
  EXPECT_EQ(catalog.resolve("com.zelvo.test.Unknown", 1, 0).status, ResolveStatus::NotInstalled);
}

// Gives a reference into the catalog's list, which holds until the next scan. A missing plug-in
// throws, so the test fails with its name instead of going on with a null pointer.
const PluginInfo& info(const PluginCatalog& catalog, const std::string& id) {
  for (const PluginInfo& i : catalog.plugins)
    if (i.identifier == id) return i;
  throw std::runtime_error("not listed: " + id);
}

TEST(PluginCatalogLoading, TwoThreadsAskingForOnePlugInShareOneLoadAndDescribe) {
  PluginCatalog catalog;
  catalog.scan(testRoots());
  const PluginInfo& noContexts = info(catalog, "com.zelvo.test.NoContexts");
  EXPECT_EQ(catalog.hosted(noContexts), nullptr);
  // Opens the library without setting the plug-in up, so that its counters can be read before the
  // first load.
  ASSERT_NE(catalog.recordOf(noContexts), nullptr);
  SharedLibrary* library = nullptr;
  for (const auto& l : catalog.libraries)
    if (l->path == fs::absolute(noContexts.binary)) library = l.get();
  ASSERT_NE(library, nullptr);
  auto loads = reinterpret_cast<int (*)()>(library->symbol("ZelvoTestLoadCount"));
  auto describes = reinterpret_cast<int (*)()>(library->symbol("ZelvoTestDescribeCount"));
  ASSERT_TRUE(loads && describes);
  // The counters live in the library, which may have been in use before, so the test compares
  // differences and not totals.
  const int loadsBefore = loads(), describesBefore = describes();

  // Each thread writes its own slot and both are joined before the slots are read, so the test
  // needs no lock. The same pointer in both, with each count up by one, shows that the second
  // caller got the first one's result.
  HostedPlugin* got[2] = {};
  std::thread a([&] { got[0] = catalog.load(noContexts); });
  std::thread b([&] { got[1] = catalog.load(noContexts); });
  a.join();
  b.join();
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(catalog.hosted(noContexts), got[0]);
  EXPECT_EQ(loads() - loadsBefore, 1);
  EXPECT_EQ(describes() - describesBefore, 1);
  // It declined the host but stays usable; it read the host's API version while describing.
  EXPECT_TRUE(got[0]->declinedHost);
  EXPECT_TRUE(got[0]->setHostExported);
  EXPECT_EQ(got[0]->path(), noContexts.bundle);
  std::vector<std::string> gaps = got[0]->hostGaps();
  EXPECT_NE(std::find(gaps.begin(), gaps.end(), "[Describe] read host OfxPropAPIVersion = 1,5"), gaps.end())
      << ofxtest::joined(gaps);
}

TEST(PluginCatalogLoading, AFailedPlugInKeepsItsErrorAndIsNotTriedAgain) {
  PluginCatalog catalog;
  catalog.scan(testRoots());
  const PluginInfo& failing = info(catalog, "com.zelvo.test.LoadFails");
  std::string error;
  EXPECT_EQ(catalog.load(failing, &error), nullptr);
  EXPECT_EQ(error, "kOfxActionLoad failed: Failed");
  // Unlike a plug-in never asked for, a failed one has an entry in the catalog, and that entry
  // keeps the error.
  HostedPlugin* kept = catalog.hosted(failing);
  ASSERT_NE(kept, nullptr);
  // Emptied so that the text checked next can only come from the second call.
  error.clear();
  EXPECT_EQ(catalog.load(failing, &error), nullptr);
  EXPECT_EQ(error, "kOfxActionLoad failed: Failed");
  EXPECT_EQ(catalog.hosted(failing), kept);
  EXPECT_EQ(kept->hostGaps(), std::vector<std::string>{"[Load] returned Failed"});
}

// A plug-in whose version has a certain record of crashing the host while it was set up (handed
// the host, loaded, described) is not loaded until the record goes; any other record, or a record
// of another version, leaves it to load. Versioned 1.5 is in two bundles: both are held back.
TEST(PluginCatalogLoading, APlugInThatCrashedTheHostWhileItWasSetUpIsNotLoadedUntilItsRecordGoes) {
  using nuvrel::testing::CrashRecord;
  const struct {
    const char* what;
    CrashRecord record;
    const char* action;
    const char* version;
    // The versions, as major and minor, that must not load under this record; an empty set means
    // that all of them load.
    std::set<std::pair<int, int>> heldBack;
  } cases[] = {
      {"no record", CrashRecord::None, "OfxActionLoad", "1.5", {}},
      {"a crash in its load", CrashRecord::Certain, "OfxActionLoad", "1.5", {{1, 5}}},
      {"a crash in its describe", CrashRecord::Certain, "OfxActionDescribe", "1.5", {{1, 5}}},
      {"a crash while it was handed the host", CrashRecord::Certain, "SetHost", "1.5", {{1, 5}}},
      {"a version with its label", CrashRecord::Certain, "OfxActionLoad", "1.5 (1.5.3-beta)", {{1, 5}}},
      {"another major version", CrashRecord::Certain, "OfxActionDescribe", "2.0", {{2, 0}}},
      {"a version not installed", CrashRecord::Certain, "OfxActionLoad", "3.0", {}},
      {"a record naming no version", CrashRecord::Certain, "OfxActionLoad", "", {{1, 2}, {1, 5}, {2, 0}}},
      {"only may have crashed it", CrashRecord::Uncertain, "OfxActionLoad", "1.5", {}},
      {"a crash in its render", CrashRecord::Certain, "OfxImageEffectActionRender", "1.5", {}},
      {"a crash while an instance was made", CrashRecord::Certain, "OfxActionCreateInstance", "1.5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written before the catalog is made and scanned, so the record is in place by the time any
    // version is asked for.
    nuvrel::testing::writeCrashList({{"com.zelvo.test.Versioned", c.record, c.action, c.version}});
    PluginCatalog catalog;
    catalog.scan(testRoots());
    int versions = 0;
    for (const PluginInfo& entry : catalog.plugins) {
      if (entry.identifier != "com.zelvo.test.Versioned") continue;
      ++versions;
      SCOPED_TRACE(std::to_string(entry.versionMajor) + "." + std::to_string(entry.versionMinor));
      std::string error;
      // Starts as true so that a load which succeeds has to write false itself; a flag left
      // untouched would fail the check.
      bool heldBack = true;
      HostedPlugin* loaded = catalog.load(entry, &error, &heldBack);
      if (!c.heldBack.count({entry.versionMajor, entry.versionMinor})) {
        EXPECT_NE(loaded, nullptr) << error;
        EXPECT_FALSE(heldBack);
        continue;
      }
      EXPECT_EQ(loaded, nullptr);
      EXPECT_TRUE(heldBack);
      // A plug-in held back leaves no entry behind, unlike one whose load failed, and so can be
      // loaded later from the same catalog.
      EXPECT_EQ(catalog.hosted(entry), nullptr) << "the plug-in was set up";
      EXPECT_NE(
          error.find(std::string("this plug-in crashed the host 1 hour ago (2026-12-24 10:00:00), in ") +
                     c.action),
          std::string::npos)
          << error;
      EXPECT_NE(error.find("so Zelvo doesn't load it until its crash report is cleared"), std::string::npos)
          << error;
    }
    // Guards the loop: with fewer versions listed, the checks inside it would pass without having
    // run.
    EXPECT_EQ(versions, 4) << "1.2, 1.5 twice and 2.0";
    // Cleared, the same catalog loads it.
    crashtrail::forgetCrash("com.zelvo.test.Versioned");
    // No rescan in between: being held back is decided anew at each load and not remembered, so
    // with the record gone all four entries load, those that had loaded before included.
    for (const PluginInfo& entry : catalog.plugins)
      if (entry.identifier == "com.zelvo.test.Versioned") {
        EXPECT_NE(catalog.load(entry), nullptr);
      }
  }
}

TEST(PluginCatalogLoading, ARescanUnloadsThePlugInsBeforeTheirLibrariesClose) {
  PluginCatalog catalog;
  catalog.scan(testRoots());
  // Two plug-ins from different libraries are set up, one bundle lying inside the other, so the
  // rescan has more than one to take down. Unloading calls into a library's code, which must still
  // be mapped at that time.
  ASSERT_NE(catalog.load(info(catalog, "com.zelvo.test.Outer")), nullptr);
  ASSERT_NE(catalog.load(info(catalog, "com.zelvo.test.Inner")), nullptr);
  catalog.scan({bundleFolder() / "extra"});
  EXPECT_TRUE(catalog.hostedPlugins.empty());
  // The one bundle of the folder, then the built-ins.
  ASSERT_EQ(catalog.plugins.size(), 1u + builtinPlugins().size());
  // The first entry is the one from the folder. Loading it shows that the catalog still works
  // after the teardown.
  ASSERT_NE(catalog.load(catalog.plugins[0]), nullptr);
}

TEST(PluginCatalogShared, IsBuiltOnceFromTheSearchPath) {
  // Has to be set before the first call of shared() in this process, as the catalog is built by
  // that call and later changes of the variable don't reach it.
  PluginPathVariable path((bundleFolder() / "extra").c_str());
  PluginCatalog& shared = PluginCatalog::shared();
  EXPECT_EQ(&PluginCatalog::shared(), &shared);
  EXPECT_EQ(shared.host, &Host::get().ofxHost);
  // An ASSERT, since the next lines read the first entry, which an empty list does not have.
  ASSERT_FALSE(shared.plugins.empty());
  EXPECT_EQ(shared.plugins[0].identifier, "com.zelvo.test.Hidden");
  EXPECT_NE(shared.load(shared.plugins[0]), nullptr);
}

}  // namespace
}  // namespace nuvrel
