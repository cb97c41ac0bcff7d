// The code a library pulls in as it is loaded, judged by each caller that loads one: the plug-in
// search, for a bundle's binary (in the search process: never in this one), and the host's
// ZELV_ENGINE_PATH (openPluginLibrary, into this process). The bundle
// is laid out as real ones are: its binary needs libzelvopulled.so from Contents/Libraries, by its
// RUNPATH "$ORIGIN/../Libraries", and that library needs libzelvodeeper.so from its own
// "$ORIGIN/more". Whatever another user could have put or changed on the loader's way there keeps
// the library, and all it would pull in, out of the process, with the reason; the user's own and
// root's load. Each case runs in a process of its own, as root and as a second user.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/GraphJson.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/render/GraphRenderer.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/GroupsOfUsers.h"
#include "tests/support/PluginTrustWorld.h"
#include "tests/support/SearchProcessFor.h"
#include "tests/support/TestLibraries.h"
#include "tools/zelvo-host/PluginLibrary.h"

namespace zelvhost {
namespace {

namespace fs = std::filesystem;
using nuvrel::bundleBinaryPath;
using nuvrel::testsupport::answerAs;
using nuvrel::testsupport::kSecondUser;
using nuvrel::testsupport::PluginTrustWorld;

fs::path pullsInBundle() { return fs::path(ZELVO_OFX_TEST_BUNDLES) / "pulled" / "PullsIn.ofx.bundle"; }
// The same bundle as older ones are built: its binary names Libraries by RPATH, through which the
// loader finds what libzelvopulled.so needs too.
fs::path pullsOldBundle() {
  return fs::path(ZELVO_OFX_TEST_BUNDLES) / "pulled-rpath" / "PullsOld.ofx.bundle";
}
// What another user would put in the place of the bundle's own library.
fs::path plantedLibrary() { return fs::path(ZELVO_OFX_TEST_BUNDLES) / "planted" / "libzelvopulled.so"; }

fs::path libraries(const fs::path& bundle) { return bundle / "Contents" / "Libraries"; }

// The callers that load a library.
enum class LoadingCaller { Search, EnginePath };
const char* callerName(LoadingCaller caller) {
  return caller == LoadingCaller::Search ? "the plug-in search" : "ZELV_ENGINE_PATH";
}

// What `caller` makes of the bundle at `bundle`, run in this process: its text (the search's
// errors, one a line, or openPluginLibrary's error) after "listed" or "not listed" for the search
// (whether its plug-in is in the list) or "loaded" or "not loaded" for the engine path, and "pulled
// in" when the bundle's own library is in this process too. A search never loads anything here:
// "loaded here" says it did.
std::string callerAnswer(LoadingCaller caller, const fs::path& bundle) {
  std::string text, answer;
  nuvrel::PluginRegistry registry;
  const auto held = [](const fs::path& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  };
  // Known to the loader by its file, whatever name it was opened by.
  const fs::path binary =
      fs::canonical(bundleBinaryPath(bundle).parent_path()) / bundleBinaryPath(bundle).filename();
  if (caller == LoadingCaller::Search) {
    registry.scan({bundle.parent_path()});
    for (const std::string& error : registry.errors) text += error + "\n";
    const bool listed = std::any_of(registry.plugins.begin(), registry.plugins.end(),
                                    [&](const nuvrel::PluginInfo& info) { return info.bundle == bundle; });
    answer = listed ? "listed\n" : "not listed\n";
    if (held(binary)) answer += "loaded here\n";
  } else {
    std::string error;
    openPluginLibrary(bundleBinaryPath(bundle), &error);
    text = error + "\n";
    answer = held(binary) ? "loaded\n" : "not loaded\n";
  }
  if (held(fs::weakly_canonical(libraries(bundle)) / "libzelvopulled.so")) answer += "pulled in\n";
  return answer + text;
}

struct PulledInCase {
  const char* what;
  // Plants the bundle and what goes with it; the bundle the callers are given.
  std::function<fs::path(const PluginTrustWorld&)> plant;
  const char* libraryPath;  // LD_LIBRARY_PATH, below the world's root; null: none
  std::string why;          // empty: it loads; else a part of the reason, "{root}" for the world's root
};

using W = PluginTrustWorld;

fs::path usersBundle(const W& w) { return w.bundle("mine/P.ofx.bundle", w.me(), pullsInBundle()); }

// The user's bundle (a copy of `source`), with the mode `mode` given to `part` of it below the
// bundle, and the owner and group given (the user's own when not).
std::function<fs::path(const W&)> withMode(const char* part, mode_t mode, std::optional<uid_t> owner = {},
                                           std::optional<gid_t> group = {},
                                           const fs::path& source = pullsInBundle()) {
  return [=](const W& w) {
    const fs::path bundle = w.bundle("mine/P.ofx.bundle", w.me(), source);
    W::own(bundle / part, owner.value_or(w.me()), mode);
    if (group) {
      EXPECT_EQ(::lchown((bundle / part).c_str(), uid_t(-1), *group), 0);
    }
    return bundle;
  };
}

std::vector<PulledInCase> pulledInCases() {
  constexpr uid_t other = W::kOtherUser;
  const std::string theirs = "(uid " + std::to_string(other) + ")";
  // A group of the user's alone is as private as the user's own folder: the group write bit opens
  // a folder to others only through a group another user is in.
  const gid_t shared = nuvrel::testsupport::groupWith(true, ::geteuid()).value_or(0);
  static const std::string capability = nuvrel::testsupport::searchedCapabilityFolder();
  return {
      {"the user's own bundle and libraries", usersBundle, nullptr, ""},
      {"root's bundle and libraries",
       [](const W& w) { return w.bundle("mine/P.ofx.bundle", 0, pullsInBundle()); }, nullptr, ""},
      {"LD_LIBRARY_PATH naming the user's own folder", usersBundle, "mine", ""},
      {"the bundle's Libraries writable by a group another user is in",
       withMode("Contents/Libraries", 0775, {}, shared), nullptr,
       "Contents/Libraries is writable by the group " + nuvrel::testsupport::groupName(shared)},
      {"the bundle's Libraries writable by every user", withMode("Contents/Libraries", 0777), nullptr,
       "Contents/Libraries is writable by every user"},
      {"the bundle's Libraries writable by every user, sticky", withMode("Contents/Libraries", 01777),
       nullptr, "Contents/Libraries is writable by every user"},
      {"the library in Libraries writable by every user",
       withMode("Contents/Libraries/libzelvopulled.so", 0666), nullptr,
       "libzelvopulled.so is writable by every user"},
      {"the library in Libraries another user's",
       withMode("Contents/Libraries/libzelvopulled.so", 0644, W::kOtherUser), nullptr,
       "libzelvopulled.so belongs to another user " + theirs},
      {"the folder the bundle's own library names for its own, writable by every user",
       withMode("Contents/Libraries/more", 0777), nullptr, "Libraries/more is writable by every user"},
      {"an older bundle, naming Libraries by RPATH",
       withMode("Contents/Libraries", 0755, {}, {}, pullsOldBundle()), nullptr, ""},
      {"an older bundle, the library its own needs, found through the bundle's RPATH, writable by every user",
       withMode("Contents/Libraries/libzelvodeeper.so", 0666, {}, {}, pullsOldBundle()), nullptr,
       "libzelvopulled.so needs \"libzelvodeeper.so\", found as "
       "{root}/mine/P.ofx.bundle/Contents/Linux-x86-64/../"
       "Libraries/libzelvodeeper.so: {root}/mine/P.ofx.bundle/Contents/Libraries/libzelvodeeper.so is "
       "writable by "
       "every user"},
      {"the library found there writable by every user",
       withMode("Contents/Libraries/more/libzelvodeeper.so", 0666), nullptr,
       "libzelvodeeper.so is writable by every user"},
      // The capability folder is one this machine's loader says it searches.
      {"a folder the loader looks into first for this processor, empty and writable by every user",
       [](const W& w) {
         const fs::path bundle = usersBundle(w);
         fs::create_directories(libraries(bundle) / "glibc-hwcaps" / capability);
         W::own(libraries(bundle) / "glibc-hwcaps", w.me(), 0755);
         W::own(libraries(bundle) / "glibc-hwcaps" / capability, w.me(), 0777);
         return bundle;
       },
       nullptr, "glibc-hwcaps/" + capability + " is writable by every user"},
      {"no Libraries, in a Contents every user may add to, sticky",
       [](const W& w) {
         const fs::path bundle = usersBundle(w);
         fs::remove_all(libraries(bundle));
         W::own(bundle / "Contents", w.me(), 01777);
         return bundle;
       },
       nullptr, "Contents is writable by every user"},
      {"Libraries the user's link to another user's folder",
       [](const W& w) {
         const fs::path bundle = usersBundle(w);
         fs::rename(libraries(bundle), w.root() / "theirs" / "Libs");
         for (const fs::path& part : {w.root() / "theirs" / "Libs", w.root() / "theirs" / "Libs" / "more"})
           W::own(part, W::kOtherUser, 0755);
         w.link("mine/P.ofx.bundle/Contents/Libraries", "theirs/Libs", w.me());
         return bundle;
       },
       nullptr, "/theirs belongs to another user " + theirs},
      {"LD_LIBRARY_PATH naming a folder every user may write to", usersBundle, "shared",
       "(LD_LIBRARY_PATH): {root}/shared is writable by every user"},
      {"the bundle reached through another user's link in a sticky folder",
       [](const W& w) {
         usersBundle(w);
         w.link("shared/P.ofx.bundle", "mine/P.ofx.bundle", W::kOtherUser);
         return w.root() / "shared" / "P.ofx.bundle";
       },
       nullptr,
       "shared/P.ofx.bundle is a link that another user " + theirs +
           " owns in a folder every user may write to"},
  };
}

void checkPulledIn(uid_t me) {
  const fs::path engine = nuvrel::testsupport::SearchProcessFiles::engineFor(me);
  for (const PulledInCase& c : pulledInCases()) {
    for (const LoadingCaller caller : {LoadingCaller::Search, LoadingCaller::EnginePath}) {
      SCOPED_TRACE(std::string(c.what) + ", by " + callerName(caller) + ", as uid " + std::to_string(me));
      const W w(me);
      const fs::path bundle = c.plant(w);
      const std::string answer = answerAs(me, [&] {
        nuvrel::testsupport::useSearchProcess(engine);
        if (c.libraryPath != nullptr) ::setenv("LD_LIBRARY_PATH", (w.root() / c.libraryPath).c_str(), 1);
        return callerAnswer(caller, bundle);
      });
      const std::string binary = bundleBinaryPath(bundle).string();
      if (c.why.empty()) {
        // The search lists its plug-in and leaves this process alone; the host's engine path loads
        // it and then finds no engine in it.
        EXPECT_EQ(answer, caller == LoadingCaller::Search
                              ? "listed\n"
                              : "loaded\npulled in\n" + binary + " lacks one of the four ACF entry points\n");
        continue;
      }
      if (!answer.starts_with(caller == LoadingCaller::Search ? "not listed\n" : "not loaded\n") ||
          answer.find("loaded here") != std::string::npos || answer.find("pulled in") != std::string::npos) {
        ADD_FAILURE() << "loaded: " << answer;
        continue;
      }
      const std::string text = answer.substr(answer.find('\n') + 1);
      // Named by the path it was given, with the reason: the search's line about it may follow
      // one about the search as a whole.
      const std::string named =
          caller == LoadingCaller::Search ? bundle.string() + ": left out: " : "not loading " + binary + ": ";
      EXPECT_TRUE(text.starts_with(named) || text.find("\n" + named) != std::string::npos) << text;
      std::string why = c.why;
      for (std::size_t at; (at = why.find("{root}")) != std::string::npos;)
        why.replace(at, 6, w.root().string());
      EXPECT_NE(text.find(why), std::string::npos) << text;
    }
  }
}

TEST(PulledInCode, NothingAnotherUserCouldHavePutOnTheLoadersWayIsLoadedByAnyCaller) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "planting another user's files and links needs root (chown to uid 54321)";
  checkPulledIn(0);
}

TEST(PulledInCode, NothingAnotherUserCouldHavePutOnTheLoadersWayIsLoadedByAnyCallerAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  checkPulledIn(kSecondUser);
}

// The attack itself: a second user replaces the library in root's bundle, whose Libraries they
// may write to, and root's job loads plug-ins. Loaded, the planted library's constructor would
// leave its mark at once; neither caller lets it run.
TEST(PulledInCode, ALibraryASecondUserPutsInARootBundleNeverRunsAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as a second user needs root (setuid to uid 65534)";
  struct Opening {
    const char* what;
    mode_t mode;
    gid_t group;
  };
  for (const Opening& opening : {Opening{"writable by every user", 0777, 0},
                                 Opening{"writable by the second user's group", 0775, gid_t(kSecondUser)}}) {
    for (const LoadingCaller caller : {LoadingCaller::Search, LoadingCaller::EnginePath}) {
      SCOPED_TRACE(std::string("Libraries ") + opening.what + ", by " + callerName(caller));
      const W w(0);
      W::own(w.root(), 0, 0711);  // the second user may pass, not look
      const fs::path bundle = w.bundle("mine/P.ofx.bundle", 0, pullsInBundle());
      W::own(libraries(bundle), 0, opening.mode);
      ASSERT_EQ(::chown(libraries(bundle).c_str(), 0, opening.group), 0);
      // The second user's own copy of what they plant, beside the world: the build tree may stand
      // in a folder they can't enter (a checkout in root's home).
      const fs::path theirs = w.root() / "planted.so";
      fs::copy_file(plantedLibrary(), theirs, fs::copy_options::overwrite_existing);
      ASSERT_EQ(::chown(theirs.c_str(), uid_t(kSecondUser), gid_t(-1)), 0);
      const std::string planted = answerAs(kSecondUser, [&] {
        const fs::path at = libraries(bundle) / "libzelvopulled.so";
        std::error_code ec;
        fs::copy_file(theirs, at.string() + ".new", ec);
        if (!ec) fs::rename(at.string() + ".new", at, ec);
        return ec ? "not planted: " + ec.message() : std::string("planted");
      });
      ASSERT_EQ(planted, "planted");
      // Where code of whatever user could leave it: the search process runs as no user at all.
      const fs::path mark = w.root() / "shared" / "mark";
      const std::string answer = answerAs(0, [&] {
        ::setenv("ZELVO_TEST_PLANTED_MARK", mark.c_str(), 1);
        return callerAnswer(caller, bundle);
      });
      EXPECT_TRUE(answer.starts_with(caller == LoadingCaller::Search ? "not listed\n" : "not loaded\n")) << answer;
      EXPECT_NE(answer.find("Contents/Libraries is writable by"), std::string::npos) << answer;
      EXPECT_FALSE(fs::exists(mark)) << "the planted constructor ran";
      // What the rule keeps from happening: loaded as it stands, the library runs the planted code.
      answerAs(0, [&] {
        ::setenv("ZELVO_TEST_PLANTED_MARK", mark.c_str(), 1);
        ::dlopen(bundleBinaryPath(bundle).c_str(), RTLD_NOW | RTLD_LOCAL);
        return std::string();
      });
      std::ifstream marked(mark);
      std::string line;
      std::getline(marked, line);
      EXPECT_EQ(line, "uid=0");
    }
  }
}

// A node whose plug-in is in a bundle the search left out says so, with the search's own reason,
// where the user looks (the console's report and the editor take the node's status); a plug-in
// that no bundle holds is still not installed.
TEST(PulledInCode, ANodeOfALeftOutBundleSaysItWasLeftOutAndWhy) {
  const nuvrel::testing::ScratchFolder scratch;
  const fs::path bundle = scratch / "P.ofx.bundle";
  fs::copy(pullsInBundle(), bundle, fs::copy_options::recursive);
  fs::rename(bundleBinaryPath(bundle).parent_path() / "PullsIn.ofx", bundleBinaryPath(bundle));
  fs::permissions(libraries(bundle), fs::perms::all);
  const std::optional<nuvrel::Graph> graph = nuvrel::graphFromJson(R"({"format": "nuvrel.graph", "version": 1,
    "nodes": [{"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
              {"id": 2, "kind": "effect", "name": "Pulls", "pos": [1, 0],
               "plugin": {"id": "com.zelvo.test.PullsIn", "major": 1, "minor": 0}},
              {"id": 3, "kind": "effect", "name": "Gone", "pos": [2, 0],
               "plugin": {"id": "com.zelvo.test.Pulls", "major": 1, "minor": 0}},
              {"id": 4, "kind": "output", "name": "Output", "pos": [3, 0]}],
    "edges": [{"from": 1, "to": 2, "clip": "Source"}, {"from": 2, "to": 3, "clip": "Source"},
              {"from": 3, "to": 4, "clip": "Source"}]})");
  ASSERT_TRUE(graph);
  nuvrel::PluginCatalog catalog;
  catalog.scan({bundle.parent_path()});
  ASSERT_EQ(catalog.errors.size(), 1u);
  const std::string leftOut = bundle.string() + ": left out: ";
  ASSERT_TRUE(catalog.errors[0].starts_with(leftOut)) << catalog.errors[0];
  const std::string why = catalog.errors[0].substr(leftOut.size());
  nuvrel::GraphRenderer renderer(catalog);
  renderer.setGraph(*graph);
  const nuvrel::NodeStatus pulls = renderer.status(2);
  EXPECT_EQ(pulls.state, nuvrel::NodeState::NotInstalled);
  EXPECT_EQ(pulls.message,
            "Left out of the plug-in search: com.zelvo.test.PullsIn v1.0 in " + bundle.string() + ": " + why);
  ASSERT_NE(renderer.runtime(2), nullptr);
  EXPECT_EQ(renderer.runtime(2)->leftOut, why);
  EXPECT_NE(why.find("Contents/Libraries is writable by every user"), std::string::npos) << why;
  // A name that only begins another's is not taken for it.
  const nuvrel::NodeStatus gone = renderer.status(3);
  EXPECT_EQ(gone.state, nuvrel::NodeState::NotInstalled);
  EXPECT_EQ(gone.message, "Not installed: com.zelvo.test.Pulls v1.0");
  ASSERT_NE(renderer.runtime(3), nullptr);
  EXPECT_EQ(renderer.runtime(3)->leftOut, "");
}

}  // namespace
}  // namespace zelvhost
