// The engine library as the shell and the host see it: loaded with dlopen, reached only through
// its exports.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "AvxTestSupport.h"
#include "engine/avx/Identifiers.h"
#include "tools/zelvo-host/Describe.h"
#include "tools/zelvo-host/PluginLibrary.h"

namespace {

using zelvhost::PluginLibrary;

// Loads the engine once and calls it through its exported entry points, checking the export list,
// the info record, the refusal of bad arguments, class factories, unloading and failed
// registration. The library sits in a function-local static that the tests share, while each test
// makes a host of its own. Objects left alive in one test would therefore still count in the next:
// the unload checks need every factory and effect released first.
const PluginLibrary& engine() {
  static const PluginLibrary library = [] {
    std::string error;
    std::optional<PluginLibrary> opened = zelvhost::openPluginLibrary(ZELVO_ENGINE_LIBRARY, &error);
    // ASSERT macros need a function returning void, so a failed load is recorded without stopping
    // and an empty library is returned. The static is initialised once, so the failure shows only
    // in the first test that asks.
    if (!opened) ADD_FAILURE() << error;
    return opened.value_or(PluginLibrary{});
  }();
  return library;
}

// Gathers standard output alone; the exit status is dropped, and a pipe that can't be opened gives
// an empty string. Lines longer than the buffer arrive in pieces and are joined again by the
// appending.
std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

AcfRef<zelvhost::StandInHost> makeHost() {
  return AcfRef<zelvhost::StandInHost>(new zelvhost::StandInHost());
}

IACFUnknown* unknownOf(zelvhost::StandInHost* host) { return static_cast<IACFComponentFactory*>(host); }

// The host's four, the shell's two, and the plug-in search the search process runs in the engine.
TEST(EngineLibrary, ExportsExactlyTheSevenEntryPoints) {
  // The single quotes keep a library path with spaces in one piece for the shell.
  const std::string listing =
      commandOutput(std::string("nm -D --defined-only '") + ZELVO_ENGINE_LIBRARY + "'");
  std::set<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    // The name follows the last space: "0000000000001139 T ACFCanUnloadNow" gives
    // "ACFCanUnloadNow". Comparing whole sets makes an extra export fail as surely as a missing
    // one.
    const std::size_t space = line.rfind(' ');
    if (space != std::string::npos) names.insert(line.substr(space + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory",
                                          "ACFCanUnloadNow", "ZelvEngineGetInfo", "ZelvEngineAttach",
                                          "ZelvEngineSearchPlugins"}))
      << listing;
}

TEST(EngineLibrary, InfoRecordAndDescriptionCarryTheSameTexts) {
  ASSERT_NE(engine().getInfo, nullptr);
  const ZelvEngineInfo* info = engine().getInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info, engine().getInfo()) << "one record for the whole process";
  // Plain numbers instead of sizeof or a shared constant, so a changed record fails here even when
  // header and engine change together.
  EXPECT_EQ(info->size, 32u);
  EXPECT_EQ(info->shellApi, 1u);
  const std::string commit = info->commit;
  EXPECT_EQ(commit.size(), 7u);
  // An empty text would pass this check too, which is why the length is checked as well.
  EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;

  const AcfRef<zelvhost::StandInHost> host = makeHost();
  IACFPluginDefinition* plugin = nullptr;
  ASSERT_EQ(engine().registerPlugin(unknownOf(host.get()), &plugin), ACF_OK);
  AcfRef<IACFPluginDefinition> kept(plugin);
  const zelvhost::RecordedAttribute* description =
      zelvhost::recordedDefinition(plugin)->attribute(ACFATTR_Definition_Description);
  ASSERT_NE(description, nullptr);
  // Version "1.2" and build "34" would have to give "Zelvo 1.2 build 34: OpenFX plug-ins in a node
  // graph, by Quenmark".
  EXPECT_EQ(description->bytes, std::string("Zelvo ") + info->version + " build " + info->build +
                                    ": OpenFX plug-ins in a node graph, by Quenmark");
}

TEST(EngineLibrary, EntryPointsRefuseMissingArgumentsAndUnknownIndices) {
  const AcfRef<zelvhost::StandInHost> host = makeHost();
  IACFUnknown* h = unknownOf(host.get());
  // A pointer the engine must leave alone when it refuses.
  IACFComponentDefinition* const untouched = reinterpret_cast<IACFComponentDefinition*>(0x1234);
  // The huge index would be -1 if read as signed and slip past a plain upper bound; 7 is the first
  // index after the seven valid ones, 0 to 6.
  struct Case {
    const char* what;
    IACFUnknown* host;
    acfUInt32 index;
    bool withOut;
    ACFRESULT expected;
  };
  const Case cases[] = {
      {"index 7", h, 7, true, ACF_E_INVALIDARG},
      {"index far out", h, 0xFFFFFFFFu, true, ACF_E_INVALIDARG},
      {"no host", nullptr, 0, true, ACF_E_POINTER},
      {"no out", h, 0, false, ACF_E_POINTER},
  };
  for (const Case& c : cases) {
    IACFComponentDefinition* out = untouched;
    EXPECT_EQ(engine().registerComponent(c.host, c.index, c.withOut ? &out : nullptr), c.expected) << c.what;
    EXPECT_EQ(out, untouched) << c.what;
  }
  IACFPluginDefinition* plugin = nullptr;
  EXPECT_EQ(engine().registerPlugin(nullptr, &plugin), ACF_E_POINTER);
  EXPECT_EQ(engine().registerPlugin(h, nullptr), ACF_E_POINTER);
  void* factory = nullptr;
  // Missing arguments give ACF_E_INVALIDARG here, unlike the ACF_E_POINTER of the register calls.
  // The class is one the engine serves, so the class id can't be the cause of the refusal.
  EXPECT_EQ(engine().getClassFactory(nullptr, CLSID_ZELV_Effect, IID_IACFClassFactory, &factory),
            ACF_E_INVALIDARG);
  EXPECT_EQ(engine().getClassFactory(h, CLSID_ZELV_Effect, IID_IACFClassFactory, nullptr), ACF_E_INVALIDARG);
  EXPECT_EQ(engine().canUnloadNow(nullptr), ACF_E_INVALIDARG);
}

TEST(EngineLibrary, ClassFactoryServesTheEffectsOverlaysAndDialog) {
  const AcfRef<zelvhost::StandInHost> host = makeHost();
  IACFUnknown* h = unknownOf(host.get());
  const struct {
    acfUID classId;
    ACFRESULT expected;
  } cases[] = {
      {CLSID_ZELV_Effect, ACF_OK},
      {CLSID_ZELV_Composite, ACF_OK},
      {CLSID_ZELV_Blend, ACF_OK},
      {CLSID_ZELV_BlendRealtime, ACF_OK},
      {CLSID_ZELV_BlendOverlay, ACF_OK},
      {CLSID_ZELV_BlendRealtimeOverlay, ACF_OK},
      {CLSID_ZELV_Editor, ACF_OK},                 // the editor's dialog, linked into the engine
      {EID_ZELV_Effect, ACF_E_CLASSNOTAVAILABLE},  // a component, not a class
      {IID_IAVXEffect, ACF_E_CLASSNOTAVAILABLE},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each factory is released before the next case; the unload
    // check after the loop depends on it.
    AcfRef<IACFClassFactory> factory;
    EXPECT_EQ(engine().getClassFactory(h, c.classId, IID_IACFClassFactory, factory.put()), c.expected)
        << zelvhost::uidText(c.classId);
    EXPECT_EQ(bool(factory), c.expected == ACF_OK);
  }
  EXPECT_EQ(engine().canUnloadNow(h), ACF_OK);
}

TEST(EngineLibrary, CannotUnloadWhileAFactoryOrAnEffectLives) {
  const AcfRef<zelvhost::StandInHost> host = makeHost();
  IACFUnknown* h = unknownOf(host.get());
  // Without a clean start, the ACF_E_OBJECTSALIVE answers below could come from something an
  // earlier test left alive.
  ASSERT_EQ(engine().canUnloadNow(h), ACF_OK);

  AcfRef<IACFClassFactory> factory;
  ASSERT_EQ(engine().getClassFactory(h, CLSID_ZELV_Composite, IID_IACFClassFactory, factory.put()), ACF_OK);
  EXPECT_EQ(engine().canUnloadNow(h), ACF_E_OBJECTSALIVE) << "a class factory counts";

  AcfRef<IAVXEffect> effect;
  ASSERT_EQ(factory->CreateInstance(h, nullptr, IID_IAVXEffect, effect.put()), ACF_OK);
  // Each new reference is taken before the old one is dropped, so the engine is held without a
  // gap: first by the factory, then by the effect, then by its second interface.
  factory.reset();
  EXPECT_EQ(engine().canUnloadNow(h), ACF_E_OBJECTSALIVE) << "the effect lives";

  AcfRef<IAVXTimeNeighborhood> time;
  ASSERT_EQ(effect->QueryInterface(IID_IAVXTimeNeighborhood, time.put()), ACF_OK);
  effect.reset();
  EXPECT_EQ(engine().canUnloadNow(h), ACF_E_OBJECTSALIVE) << "its other face still holds it";
  time.reset();
  EXPECT_EQ(engine().canUnloadNow(h), ACF_OK);
}

// A host whose component factory fails at its n-th creation.
TEST(EngineLibrary, FailedRegistrationReturnsTheHostCodeAndGivesBackEveryReference) {
  class FailingHost final : public zelvhost::HostObject<IACFComponentFactory> {
   public:
    int failAt = 0;
    int made = 0;
    AcfRef<zelvhost::StandInHost> real{new zelvhost::StandInHost()};

    ACFRESULT QueryInterface(const acfUID& iid, void** out) override {
      *out = nullptr;
      if (iid != IID_IACFComponentFactory && iid != IID_IACFUnknown) return ACF_E_NOINTERFACE;
      // The caller receives a reference of its own and must release it.
      AddRef();
      *out = static_cast<IACFComponentFactory*>(this);
      return ACF_OK;
    }
    ACFRESULT CreateComponent(const acfUID& id, IACFUnknown* outer, const acfUID& iid, void** out) override {
      if (++made == failAt) return ACFRESULT(0x80000abcu);
      return real->CreateComponent(id, outer, iid, out);
    }
  };
  // Component 3 (the blend effect) makes many definitions; fail at several points of it, and at
  // the plug-in definition.
  for (const int failAt : {1, 2, 3, 10, 40}) {
    // A new host each round starts the count at zero again. The component must ask for at least 40
    // creations, or the last round would never reach its failure.
    AcfRef<FailingHost> host(new FailingHost());
    host->failAt = failAt;
    IACFComponentDefinition* out = nullptr;
    EXPECT_EQ(engine().registerComponent(static_cast<IACFComponentFactory*>(host.get()), 3, &out),
              ACFRESULT(0x80000abcu))
        << "failing at creation " << failAt;
    EXPECT_EQ(out, nullptr);
    // Failing at creation 10 leaves nine definitions already made; all must be released by the
    // time the call returns, while the host itself still lives.
    EXPECT_EQ(zelvhost::RecordedDefinition::live(), 0) << "failing at creation " << failAt;
  }
  AcfRef<FailingHost> host(new FailingHost());
  // The first creation fails here, so the host's code must come back before any definition exists.
  host->failAt = 1;
  IACFPluginDefinition* plugin = nullptr;
  EXPECT_EQ(engine().registerPlugin(static_cast<IACFComponentFactory*>(host.get()), &plugin),
            ACFRESULT(0x80000abcu));
  EXPECT_EQ(plugin, nullptr);
}

}  // namespace
