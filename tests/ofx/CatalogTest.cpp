#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using ofxtest::bundleFolder;

// Sets OFX_PLUGIN_PATH for one test and puts the old value back.
class PluginPathVariable {
 public:
  explicit PluginPathVariable(const char* value) {
    if (const char* old = std::getenv("OFX_PLUGIN_PATH")) saved_ = old;
    if (value)
      ::setenv("OFX_PLUGIN_PATH", value, 1);
    else
      ::unsetenv("OFX_PLUGIN_PATH");
  }
  ~PluginPathVariable() {
    if (saved_)
      ::setenv("OFX_PLUGIN_PATH", saved_->c_str(), 1);
    else
      ::unsetenv("OFX_PLUGIN_PATH");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(PluginSearchPaths, EnvironmentFoldersInOrderThenTheSystemFolder) {
  {
    PluginPathVariable path(":/a::/b:");
    EXPECT_EQ(defaultOfxSearchPaths(), (std::vector<fs::path>{"/a", "/b", "/usr/OFX/Plugins"}));
  }
  {
    PluginPathVariable path("/usr/OFX/Plugins:relative dir");
    EXPECT_EQ(defaultOfxSearchPaths(),
              (std::vector<fs::path>{"/usr/OFX/Plugins", "relative dir", "/usr/OFX/Plugins"}));
  }
  {
    PluginPathVariable path(nullptr);
    EXPECT_EQ(defaultOfxSearchPaths(), std::vector<fs::path>{"/usr/OFX/Plugins"});
  }
}

TEST(PluginBundles, TheBinaryLiesInTheArchitectureFolderUnderTheBundlesStem) {
  EXPECT_STREQ(ofxBinaryArchDir(), "Linux-x86-64");
  EXPECT_EQ(bundleBinaryPath("/p/Blur.ofx.bundle"),
            fs::path("/p/Blur.ofx.bundle/Contents/Linux-x86-64/Blur.ofx"));
  EXPECT_EQ(bundleBinaryPath("rel/A.b.ofx.bundle/"),
            fs::path("rel/A.b.ofx.bundle/Contents/Linux-x86-64/A.b.ofx"));
}

// A scratch folder tree for the walk's rules, removed afterwards.
class BundleWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelvo-bundle-walk-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir :
         {"a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle", "a/.ofx.bundle", "a/Y.OFX.bundle",
          "a/deep/er/Z.ofx.bundle", "b/W.ofx.bundle", "c/Hidden.ofx.bundle"})
      fs::create_directories(root_ / dir);
    std::ofstream(root_ / "a/File.ofx.bundle") << "a file, not a folder";
    fs::create_directory_symlink(root_ / "a/X.ofx.bundle", root_ / "b/Link.ofx.bundle");
    fs::create_directory_symlink(root_ / "c", root_ / "b/folder");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::set<std::string> names(const std::vector<fs::path>& found) const {
    std::set<std::string> out;
    for (const fs::path& p : found) out.insert(p.lexically_relative(root_).string());
    return out;
  }
  fs::path root_;
};

TEST_F(BundleWalk, FindsBundleFoldersAtAnyDepthByTheirExactSuffix) {
  std::vector<fs::path> found = findOfxBundles({root_ / "a"});
  EXPECT_EQ(names(found),
            (std::set<std::string>{"a/X.ofx.bundle", "a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle",
                                   "a/deep/er/Z.ofx.bundle"}));
  EXPECT_EQ(found.size(), 3u);
}

TEST_F(BundleWalk, EachRealBundleOnceUnderThePathFoundFirstAndNoWalkThroughLinkedFolders) {
  std::vector<fs::path> found = findOfxBundles({root_ / "missing", root_ / "a", root_ / "b", root_ / "a"});
  std::set<std::string> expected = {"a/X.ofx.bundle", "a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle",
                                    "a/deep/er/Z.ofx.bundle", "b/W.ofx.bundle"};
  EXPECT_EQ(names(found), expected);
  EXPECT_EQ(found.size(), expected.size());

  // Through the other root first, the link is the path by which the bundle is known.
  std::vector<fs::path> linkFirst = findOfxBundles({root_ / "b", root_ / "a"});
  EXPECT_TRUE(names(linkFirst).count("b/Link.ofx.bundle"));
  EXPECT_FALSE(names(linkFirst).count("a/X.ofx.bundle"));
  // The walk does not follow the link into X.ofx.bundle: the nested bundle is found from a/ only.
  EXPECT_TRUE(names(linkFirst).count("a/X.ofx.bundle/Contents/Resources/Nested.ofx.bundle"));
  EXPECT_FALSE(names(linkFirst).count("c/Hidden.ofx.bundle"));
}

const PluginInfo* findInfo(const PluginRegistry& registry, const std::string& id, int major, int minor) {
  for (const PluginInfo& info : registry.plugins)
    if (info.identifier == id && info.versionMajor == major && info.versionMinor == minor) return &info;
  return nullptr;
}

std::vector<fs::path> testRoots() { return {bundleFolder() / "main", bundleFolder() / "linked"}; }

TEST(PluginScan, ListsEveryImageEffectPlugInOnceWithItsIdentifierAndVersion) {
  PluginRegistry registry;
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
    ASSERT_NE(it->plugin, nullptr);
    EXPECT_STREQ(it->plugin->pluginIdentifier, e.id.c_str());
  }
  // Eight bundles contributed plug-ins; the others were closed again.
  EXPECT_EQ(registry.libraries.size(), 8u);
  for (const auto& library : registry.libraries) EXPECT_TRUE(library->path.is_absolute());
}

TEST(PluginScan, RecordsEveryBundleItSkipsWithTheReason) {
  PluginRegistry registry;
  registry.host = &Host::get().ofxHost;
  registry.scan(testRoots());
  const std::string main = (bundleFolder() / "main").string();
  std::set<std::string> exact = {
      main + "/NoEntry.ofx.bundle: missing OfxGetNumberOfPlugins/OfxGetPlugin",
      main + "/SetHostFails.ofx.bundle: OfxSetHost returned Failed (its plug-ins are not for this host)",
      main + "/OtherApi.ofx.bundle: skipping non image-effect plugin com.zelvo.test.Particles",
  };
  const std::string notLibrary = main + "/NotALibrary.ofx.bundle: dlopen failed: ";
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
  EXPECT_NE(findInfo(registry, "com.zelvo.test.PickyHost", 1, 0), nullptr);
  EXPECT_EQ(findInfo(registry, "com.zelvo.test.NoContexts", 2, 1)->setHostExported, false);
  registry.scan({bundleFolder() / "extra"});
  ASSERT_EQ(registry.plugins.size(), 1u);
  EXPECT_EQ(registry.plugins[0].identifier, "com.zelvo.test.Hidden");
  EXPECT_TRUE(registry.errors.empty());
  EXPECT_EQ(registry.libraries.size(), 1u);
}

PluginInfo entry(const std::string& id, int major, int minor, const std::string& where) {
  PluginInfo info;
  info.identifier = id;
  info.versionMajor = major;
  info.versionMinor = minor;
  info.bundle = where;
  return info;
}

TEST(PluginResolve, PicksTheHighestMinorOfTheMajorAndTheFirstOfEqualOnes) {
  const std::vector<PluginInfo> list = {
      entry("blur", 1, 2, "first"), entry("other", 1, 9, "x"),  entry("blur", 1, 5, "second"),
      entry("blur", 1, 5, "third"), entry("blur", 2, 0, "two"), entry("Blur", 1, 9, "case"),
  };
  struct Case {
    int major, minor;
    ResolveStatus status;
    const char* match;
  };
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
  EXPECT_EQ(r.candidates.size(), 4u);
  EXPECT_EQ(catalog.resolve("com.zelvo.test.Versioned", 1, 7).status, ResolveStatus::OlderMinor);
  EXPECT_EQ(catalog.resolve("com.zelvo.test.Versioned", 3, 0).status, ResolveStatus::OtherMajor);
  EXPECT_EQ(catalog.resolve("com.zelvo.test.Unknown", 1, 0).status, ResolveStatus::NotInstalled);
}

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
  SharedLibrary* library = nullptr;
  for (const auto& l : catalog.libraries)
    if (l->path == fs::absolute(noContexts.binary)) library = l.get();
  ASSERT_NE(library, nullptr);
  auto loads = reinterpret_cast<int (*)()>(library->symbol("ZelvoTestLoadCount"));
  auto describes = reinterpret_cast<int (*)()>(library->symbol("ZelvoTestDescribeCount"));
  ASSERT_TRUE(loads && describes);
  const int loadsBefore = loads(), describesBefore = describes();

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
  HostedPlugin* kept = catalog.hosted(failing);
  ASSERT_NE(kept, nullptr);
  error.clear();
  EXPECT_EQ(catalog.load(failing, &error), nullptr);
  EXPECT_EQ(error, "kOfxActionLoad failed: Failed");
  EXPECT_EQ(catalog.hosted(failing), kept);
  EXPECT_EQ(kept->hostGaps(), std::vector<std::string>{"[Load] returned Failed"});
}

TEST(PluginCatalogLoading, ARescanUnloadsThePlugInsBeforeTheirLibrariesClose) {
  PluginCatalog catalog;
  catalog.scan(testRoots());
  ASSERT_NE(catalog.load(info(catalog, "com.zelvo.test.Outer")), nullptr);
  ASSERT_NE(catalog.load(info(catalog, "com.zelvo.test.Inner")), nullptr);
  catalog.scan({bundleFolder() / "extra"});
  EXPECT_TRUE(catalog.hostedPlugins.empty());
  // The one bundle of the folder, then the built-ins.
  ASSERT_EQ(catalog.plugins.size(), 1u + builtinPlugins().size());
  ASSERT_NE(catalog.load(catalog.plugins[0]), nullptr);
}

TEST(PluginCatalogShared, IsBuiltOnceFromTheSearchPath) {
  PluginPathVariable path((bundleFolder() / "extra").c_str());
  PluginCatalog& shared = PluginCatalog::shared();
  EXPECT_EQ(&PluginCatalog::shared(), &shared);
  EXPECT_EQ(shared.host, &Host::get().ofxHost);
  ASSERT_FALSE(shared.plugins.empty());
  EXPECT_EQ(shared.plugins[0].identifier, "com.zelvo.test.Hidden");
  EXPECT_NE(shared.load(shared.plugins[0]), nullptr);
}

}  // namespace
}  // namespace nuvrel
