/*
 * Runs HostedPlugin through its life with fake plug-ins whose entry point is a lambda.
 * Constructing one hands over the host, then calls Load and, if that succeeds, Describe; contexts
 * are described when first asked for, and the destructor calls Unload. The tests read the outcome
 * from loaded, loadError, the descriptor and the list of host gaps, and, while an action runs,
 * from the marks on the thread and in the crash trail. Many lambdas refer to locals of the test,
 * and Unload calls them once more, so those locals and the fake must outlive the HostedPlugin.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/Host.h"

namespace nuvrel {
namespace {

using ofxtest::describingPlugin;
using ofxtest::effectProps;
using ofxtest::FakePlugin;

// Compares the whole text, including the "[Action]" prefix, so a gap filed under another action
// doesn't count.
bool listed(const std::vector<std::string>& gaps, const std::string& text) {
  for (const std::string& gap : gaps)
    if (gap == text) return true;
  return false;
}

// For gaps whose end varies, such as the one that finishes with a descriptor listing. rfind with
// position 0 can match only at the start, which makes it a prefix test.
bool anyStartsWith(const std::vector<std::string>& gaps, const std::string& prefix) {
  for (const std::string& gap : gaps)
    if (gap.rfind(prefix, 0) == 0) return true;
  return false;
}

// Answers each of Load and Describe with a chosen status and keeps the order of calls.
struct Scripted {
  // The entry point reads these fields through a pointer at each call, so they can be changed
  // after make() but before the plug-in is constructed.
  int load = kOfxStatOK;
  int describe = kOfxStatOK;
  bool describeThrows = false;
  std::vector<std::string> calls;

  // The lambda keeps this object's address, so the Scripted must stay in place for as long as the
  // fake is used.
  std::unique_ptr<FakePlugin> make(const std::string& id = "com.zelvo.test.scripted") {
    return std::make_unique<FakePlugin>(id, 2, 1, [this](const char* action, const void* handle, auto, auto) {
      // Recorded before anything can throw, so a Describe that fails this way still appears in the
      // order of calls.
      calls.push_back(action);
      std::string a = action;
      if (a == kOfxActionLoad) return load;
      if (a == kOfxActionDescribe) {
        if (describeThrows) throw std::runtime_error("plug-in fault");
        // Declares a context even when the status is a failure, so that the case tested is the
        // status and not that of a plug-in which declares none.
        effectProps(handle).setStrings(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter});
        return describe;
      }
      return kOfxStatOK;
    });
  }
};

// A failure in Load leaves the plug-in unloaded and without a descriptor, while one in Describe
// keeps both and only sets loadError. OK and ReplyDefault count as success for either action.
// ReplyYes fails Load and ReplyNo fails Describe, though neither row expects a gap, as replies
// aren't filed.
TEST(HostedPluginConstruction, LoadAndDescribeOutcomes) {
  struct Case {
    int load;
    int describe;
    bool loaded;
    bool hasDescriptor;
    std::string error;
    // Left empty when the row doesn't check for a gap; it doesn't assert that none was filed.
    std::string gap;
  };
  const Case cases[] = {
      {kOfxStatOK, kOfxStatOK, true, true, "", ""},
      {kOfxStatReplyDefault, kOfxStatReplyDefault, true, true, "", ""},
      {kOfxStatReplyYes, kOfxStatOK, false, false, "kOfxActionLoad failed: ReplyYes", ""},
      {kOfxStatFailed, kOfxStatOK, false, false, "kOfxActionLoad failed: Failed", "[Load] returned Failed"},
      {kOfxStatOK, kOfxStatErrMemory, true, true, "kOfxActionDescribe failed: ErrMemory",
       "[Describe] returned ErrMemory"},
      {kOfxStatOK, kOfxStatReplyNo, true, true, "kOfxActionDescribe failed: ReplyNo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.load) + "/" + std::to_string(c.describe));
    Scripted script;
    script.load = c.load;
    script.describe = c.describe;
    auto fake = script.make();
    {
      HostedPlugin plugin(&fake->record, "/bundles/X.ofx.bundle", true);
      // The host is handed over in every row, also where Load then fails.
      EXPECT_EQ(fake->setHostCalls, 1);
      EXPECT_EQ(fake->receivedHost, &Host::get().ofxHost);
      EXPECT_EQ(plugin.loaded, c.loaded);
      EXPECT_EQ(plugin.descriptor != nullptr, c.hasDescriptor);
      EXPECT_EQ(plugin.loadError, c.error);
      if (!c.gap.empty()) {
        EXPECT_TRUE(listed(plugin.hostGaps(), c.gap)) << ofxtest::joined(plugin.hostGaps());
      }
      EXPECT_EQ(plugin.identifier(), "com.zelvo.test.scripted");
      EXPECT_EQ(plugin.versionMajor(), 2);
      EXPECT_EQ(plugin.versionMinor(), 1);
    }
    // Checked after the inner block, because Unload comes from the destructor. A plug-in whose
    // Load failed gets neither Describe nor Unload.
    std::vector<std::string> expected = {kOfxActionLoad};
    if (c.loaded) expected = {kOfxActionLoad, kOfxActionDescribe, kOfxActionUnload};
    EXPECT_EQ(script.calls, expected);
  }
}

// Load has already succeeded when Describe throws, so loaded stays true and the destructor owes
// the plug-in an Unload. The constructor catches the exception itself and turns it into loadError.
TEST(HostedPluginConstruction, AnExceptionFromThePlugInLeavesItUnusableButStillUnloadsIt) {
  Scripted script;
  script.describeThrows = true;
  auto fake = script.make();
  {
    HostedPlugin plugin(&fake->record, {}, false);
    EXPECT_EQ(plugin.loadError, "exception while loading plugin");
    EXPECT_TRUE(plugin.loaded);
    // The exception left through the marked action, and the mark on the thread must have gone with
    // it.
    EXPECT_FALSE(insidePluginAction());
    EXPECT_EQ(HostedPlugin::current(), nullptr);
  }
  EXPECT_EQ(script.calls.back(), kOfxActionUnload);
}

TEST(HostedPluginConstruction, InvalidRecordsAreRefusedWithoutCallingAnything) {
  Scripted script;
  auto fake = script.make();
  // The copies keep the fake's other function pointer, so a stray call through either would show
  // in setHostCalls or script.calls.
  OfxPlugin noSetHost = fake->record;
  noSetHost.setHost = nullptr;
  OfxPlugin noEntry = fake->record;
  noEntry.mainEntry = nullptr;
  // The cast gives the braced list one element type; a bare nullptr beside two OfxPlugin pointers
  // wouldn't compile.
  for (OfxPlugin* record : {static_cast<OfxPlugin*>(nullptr), &noSetHost, &noEntry}) {
    HostedPlugin plugin(record, {}, false);
    EXPECT_EQ(plugin.loadError, "invalid OfxPlugin");
    EXPECT_FALSE(plugin.loaded);
    // callAction needs an entry point but not a successful load: the record lacking only setHost
    // reaches the fake and gets OK, while the other two give ErrBadHandle.
    EXPECT_EQ(plugin.callAction(kOfxActionLoad, nullptr, nullptr, nullptr),
              record == &noSetHost ? kOfxStatOK : kOfxStatErrBadHandle);
  }
  // The record without an entry does have a setHost, so zero calls show that the whole record is
  // checked before the host is handed over.
  EXPECT_EQ(fake->setHostCalls, 0);
  // Only the record with an entry but no setHost could be called directly, and only by the test.
  EXPECT_EQ(script.calls, std::vector<std::string>{kOfxActionLoad});
}

TEST(HostedPluginConstruction, DescriptorDefaultsAreWhatThePlugInFindsBeforeDescribing) {
  PropertySet seen;
  // Copies the descriptor from inside Describe, before the plug-in has set a value, so it holds
  // just what the host filled in.
  auto fake = describingPlugin("com.zelvo.test.defaults", [&](PropertySet& p) { seen = p; });
  HostedPlugin plugin(&fake->record, "/b/Defaults.ofx.bundle", false);
  EXPECT_EQ(seen.getString(kOfxPropType, 0, ""), kOfxTypeImageEffect);
  EXPECT_EQ(seen.getString(kOfxPluginPropFilePath, 0, ""), "/b/Defaults.ofx.bundle");
  for (const char* label : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel})
    EXPECT_EQ(seen.getString(label, 0, ""), "com.zelvo.test.defaults");
  // The description starts with one empty string, while the contexts start with no values at all,
  // which is how a plug-in that never sets them can be recognised.
  EXPECT_EQ(seen.getStrings(kOfxPropPluginDescription), std::vector<std::string>{""});
  EXPECT_EQ(seen.dimension(kOfxImageEffectPropSupportedContexts), 0);
  EXPECT_EQ(seen.getString(kOfxImageEffectPluginRenderThreadSafety, 0, ""),
            kOfxImageEffectRenderInstanceSafe);
  // The fallback of -1 is neither 0 nor 1, so a missing property can't pass as a default.
  EXPECT_EQ(seen.getInt(kOfxImageEffectPropSupportsTiles, 0, -1), 1);
  EXPECT_EQ(seen.getInt(kOfxImageEffectPropTemporalClipAccess, 0, -1), 0);
  EXPECT_EQ(seen.getInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0, -1), 1);
  EXPECT_EQ(seen.dimension(kOfxImageEffectPluginPropOverlayInteractV1), 1);
  // Catches a default that is added or dropped without being named above.
  EXPECT_EQ(seen.properties().size(), 20u);
  EXPECT_EQ(plugin.label(), "com.zelvo.test.defaults");
  EXPECT_EQ(plugin.grouping(), "");
}

// Describing nothing isn't a load error: the plug-in counts as loaded and loadError stays empty.
// Only the two flags, the gap and the refusal of every context asked for here tell that it can't
// be used.
TEST(HostedPluginDeclined, APlugInThatSetsNothingDescribedNothing) {
  auto fake = describingPlugin("com.zelvo.test.silent", [](PropertySet&) {});
  HostedPlugin plugin(&fake->record, "/b/Silent.ofx.bundle", true);
  EXPECT_TRUE(plugin.loaded);
  EXPECT_TRUE(plugin.loadError.empty());
  EXPECT_TRUE(plugin.declinedHost);
  EXPECT_TRUE(plugin.describedNothing);
  EXPECT_EQ(plugin.preferredContext(), "");
  std::vector<std::string> gaps = plugin.hostGaps();
  // Only the start is compared, because the listing of the descriptor follows. The sentence about
  // OfxSetHost comes from the true passed to the constructor.
  ASSERT_TRUE(
      anyStartsWith(gaps,
                    "[Describe] succeeded but declared no contexts: the plug-in set itself up for "
                    "nothing. Plug-ins do this when they only run in hosts they know (Zelvo identifies "
                    "itself as com.nuvrel.host) or without a license. Its binary exports OfxSetHost "
                    "(OFX 1.5) and was handed the host first. Its descriptor:"))
      << ofxtest::joined(gaps);
  std::string error;
  EXPECT_EQ(plugin.contextDescriptor(kOfxImageEffectContextFilter, &error), nullptr);
  EXPECT_EQ(
      error,
      "the plug-in didn't set itself up for Zelvo (it declared no contexts it can run in; see diagnostics)");
}

TEST(HostedPluginDeclined, TheListingShowsFourValuesAndLeavesOutTheFilePath) {
  // One property of each value type plus one without values, and no contexts, so the host is
  // declined although something was described.
  auto fake = describingPlugin("com.zelvo.test.labelled", [](PropertySet& p) {
    p.setString(kOfxPropLabel, "Labelled");
    p.setInts("Six", {1, 2, 3, 4, 5, 6});
    p.setDoubles("Half", {0.5});
    p.setPointers("Handles", {nullptr, &p});
    p.setStrings("Nothing", {});
  });
  HostedPlugin plugin(&fake->record, "/b/Labelled.ofx.bundle", false);
  EXPECT_TRUE(plugin.declinedHost);
  // describedNothing needs a descriptor left as it was, whereas declinedHost needs only that no
  // context was declared.
  EXPECT_FALSE(plugin.describedNothing);
  EXPECT_EQ(plugin.label(), "Labelled");
  std::string listing;
  for (const std::string& gap : plugin.hostGaps())
    if (gap.rfind("[Describe] succeeded", 0) == 0) listing = gap;
  EXPECT_NE(listing.find("doesn't export OfxSetHost (OFX 1.5; optional). Its descriptor:"),
            std::string::npos);
  const std::string last = "\n      Six = 1,2,3,4";  // names in order, so the last entry
  // Compares the very end of the listing, since a search would also match "1,2,3,4,5". The values
  // 5 and 6 are dropped without a mark.
  EXPECT_EQ(listing.substr(listing.size() - last.size()), last) << listing;
  // The line breaks at both ends pin the whole entry. Pointers are shown as null or ptr without
  // their address, and a property with no values still gets its line.
  EXPECT_NE(listing.find("\n      Half = 0.500000\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n      Handles = null,ptr\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n      Nothing = \n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n      OfxPropLabel = \"Labelled\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find(kOfxPluginPropFilePath), std::string::npos);
}

TEST(HostedPluginActions, StatusesOtherThanRepliesAreFiledWithTheShortActionName) {
  int answer = kOfxStatOK;
  FakePlugin fake("com.zelvo.test.answers", 1, 0, [&](const char* action, auto...) {
    // The chosen status answers one action only; Load and Describe still get OK, so the plug-in is
    // usable.
    return std::string(action) == kOfxImageEffectActionGetRegionOfDefinition ? answer : kOfxStatOK;
  });
  HostedPlugin plugin(&fake.record, {}, false);
  const std::vector<std::pair<int, bool>> cases = {{kOfxStatOK, false},
                                                   {kOfxStatReplyYes, false},
                                                   {kOfxStatReplyNo, false},
                                                   {kOfxStatReplyDefault, false},
                                                   {kOfxStatFailed, true},
                                                   {kOfxStatErrUnsupported, true},
                                                   {1001, true},
                                                   {77, true}};
  for (const auto& [status, filed] : cases) {
    answer = status;
    // Construction has already filed a gap, as this fake declares no contexts, so each case checks
    // how far the list grows.
    std::size_t before = plugin.hostGaps().size();
    EXPECT_EQ(plugin.callAction(kOfxImageEffectActionGetRegionOfDefinition, nullptr, nullptr, nullptr),
              status);
    std::vector<std::string> gaps = plugin.hostGaps();
    EXPECT_EQ(gaps.size(), before + (filed ? 1 : 0)) << status;
    if (filed) {
      // The short name drops the common start of the action's string, leaving
      // GetRegionOfDefinition. A code without a name, such as 77, is filed as "Unknown status".
      EXPECT_EQ(gaps.back(), std::string("[GetRegionOfDefinition] returned ") + ofxStatusName(status));
    }
  }
}

TEST(HostedPluginActions, TheThreadIsMarkedAndTheCrashTrailEnteredWhileAnActionRuns) {
  // Filled in from inside the action, because the marks exist only while it runs and couldn't be
  // read once callAction returns.
  crashtrail::ActionContext during;
  HostedPlugin* currentDuring = nullptr;
  std::string actionDuring;
  bool insideDuring = false;
  FakePlugin fake("com.zelvo.test.marked", 1, 0, [&](const char* action, auto...) {
    if (std::string(action) == kOfxImageEffectActionRender) {
      during = crashtrail::currentContext();
      currentDuring = HostedPlugin::current();
      actionDuring = HostedPlugin::currentAction();
      insideDuring = insidePluginAction();
    }
    return kOfxStatOK;
  });
  HostedPlugin plugin(&fake.record, "/plugins/Marked.ofx.bundle", false);
  PropertySet in;
  in.setDoubles(kOfxPropTime, {3.0});
  EXPECT_EQ(plugin.callAction(kOfxImageEffectActionRender, nullptr, &in, nullptr), kOfxStatOK);
  EXPECT_EQ(currentDuring, &plugin);
  EXPECT_EQ(actionDuring, kOfxImageEffectActionRender);
  EXPECT_TRUE(insideDuring);
  EXPECT_EQ(during.pluginId, "com.zelvo.test.marked");
  // The crash trail's text field carries the bundle path given to the constructor.
  EXPECT_EQ(during.text, "/plugins/Marked.ofx.bundle");
  EXPECT_EQ(during.action, kOfxImageEffectActionRender);
  // Both marks must be gone after the call, or later work on this thread would be put down to the
  // plug-in.
  EXPECT_FALSE(insidePluginAction());
  EXPECT_EQ(crashtrail::currentContext().pluginId, "");
}

TEST(HostedPluginActions, NestedActionsRestoreTheOuterPlugInAndAnExceptionStillUnmarks) {
  // Declared ahead of the fakes because the outer lambda refers to it. It is still null while the
  // fakes are built and is filled in before the one action that uses it.
  std::unique_ptr<HostedPlugin> inner;
  std::string innerSaw, outerAfterInner;
  FakePlugin innerFake("com.zelvo.test.inner", 1, 0, [&](const char* action, auto...) {
    if (std::string(action) == kOfxActionPurgeCaches) {
      innerSaw = crashtrail::currentContext().pluginId;
      throw std::runtime_error("inner fault");
    }
    return kOfxStatOK;
  });
  FakePlugin outerFake("com.zelvo.test.outer", 1, 0, [&](const char* action, auto...) {
    if (std::string(action) == kOfxActionSyncPrivateData) {
      // Outside construction, callAction lets the plug-in's exception through to its caller. It is
      // caught here, so the outer action carries on and can look at its own marks.
      EXPECT_THROW(inner->callAction(kOfxActionPurgeCaches, nullptr, nullptr, nullptr), std::runtime_error);
      // Read after the inner call has unwound: the outer action and plug-in must be back, not
      // merely cleared.
      outerAfterInner =
          std::string(HostedPlugin::currentAction()) + " " + crashtrail::currentContext().pluginId;
    }
    return kOfxStatOK;
  });
  inner = std::make_unique<HostedPlugin>(&innerFake.record, std::filesystem::path{}, false);
  HostedPlugin outer(&outerFake.record, {}, false);
  outer.callAction(kOfxActionSyncPrivateData, nullptr, nullptr, nullptr);
  EXPECT_EQ(innerSaw, "com.zelvo.test.inner");
  EXPECT_EQ(outerAfterInner, std::string(kOfxActionSyncPrivateData) + " com.zelvo.test.outer");
  EXPECT_FALSE(insidePluginAction());
  EXPECT_EQ(HostedPlugin::current(), nullptr);
  // Locals are destroyed in reverse order, so without this innerFake would be gone before inner
  // calls it to unload.
  inner.reset();
}

TEST(HostedPluginActions, ScopesMarkWithoutCallingAndANullPlugInMarksNothing) {
  auto fake = describingPlugin("com.zelvo.test.scope", [](PropertySet&) {});
  HostedPlugin plugin(&fake->record, {}, false);
  {
    // A null plug-in is accepted and leaves the thread as it was, so a caller needn't test for one
    // first.
    HostedPlugin::ActionScope none(nullptr, kOfxImageEffectActionRender);
    EXPECT_FALSE(insidePluginAction());
    EXPECT_EQ(HostedPlugin::current(), nullptr);
  }
  {
    HostedPlugin::ActionScope scope(&plugin, kOfxImageEffectActionRender);
    EXPECT_TRUE(insidePluginAction());
    EXPECT_EQ(HostedPlugin::current(), &plugin);
    EXPECT_EQ(crashtrail::currentContext().action, kOfxImageEffectActionRender);
  }
  EXPECT_FALSE(insidePluginAction());
}

// A plug-in that supports the filter and general contexts and refuses the general one.
struct ContextPlugin {
  // Counts calls of DescribeInContext, which shows whether an answer came from the plug-in or was
  // remembered.
  int describedInContext = 0;
  // General stands first, so preferring the filter context can't be mistaken for taking the first
  // one listed.
  std::vector<std::string> contexts{kOfxImageEffectContextGeneral, kOfxImageEffectContextFilter};
  // The lambda keeps the address of this object and writes to its counter, so a ContextPlugin must
  // not be copied or moved once built.
  FakePlugin fake{"com.zelvo.test.contexts", 1, 0,
                  [this](const char* action, const void* handle, OfxPropertySetHandle in, auto) {
                    std::string a = action;
                    if (a == kOfxActionDescribe)
                      effectProps(handle).setStrings(kOfxImageEffectPropSupportedContexts, contexts);
                    if (a != kOfxImageEffectActionDescribeInContext) return kOfxStatOK;
                    ++describedInContext;
                    // The context to describe arrives in the input arguments; the handle is the
                    // descriptor made for that context.
                    std::string context =
                        PropertySet::fromHandle(in)->getString(kOfxImageEffectPropContext, 0, "");
                    effectProps(handle).setString("DescribedAs", context);
                    if (context == kOfxImageEffectContextFilter)
                      effectProps(handle).setInts(kOfxImageEffectPropOpenCLRenderSupported, {1});
                    return context == kOfxImageEffectContextGeneral ? kOfxStatFailed : kOfxStatOK;
                  }};
};

TEST(HostedPluginContexts, EachContextIsDescribedOnceAndARefusalIsRemembered) {
  ContextPlugin cp;
  HostedPlugin plugin(&cp.fake.record, {}, false);
  EXPECT_EQ(plugin.preferredContext(), kOfxImageEffectContextFilter);

  // Success must leave the caller's text alone, which is checked after both requests for the
  // filter context.
  std::string error = "untouched";
  EffectHandle* filter = plugin.contextDescriptor(kOfxImageEffectContextFilter, &error);
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->isDescriptor);
  EXPECT_EQ(filter->props.getString("DescribedAs", 0, ""), kOfxImageEffectContextFilter);
  // The plug-in set the contexts during Describe only, so finding them here shows that a context's
  // descriptor starts from the values of the main one.
  EXPECT_EQ(filter->props.getStrings(kOfxImageEffectPropSupportedContexts), cp.contexts);
  // The same pointer as before: the descriptor is kept by the plug-in and not built again.
  EXPECT_EQ(plugin.contextDescriptor(kOfxImageEffectContextFilter, &error), filter);
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(listed(plugin.hostGaps(),
                     "GPU support declared in OfxImageEffectContextFilter: Metal not set (false), "
                     "CUDA not set (false), OpenCL 1 (int, read as true)"))
      << ofxtest::joined(plugin.hostGaps());

  // A message the plug-in left standing is added to the refusal, after the context and the status.
  plugin.descriptor->persistentText = "needs a licence";
  const std::string refusal =
      "the plug-in refused to set up (OfxImageEffectContextGeneral: Failed) - needs a licence";
  EXPECT_EQ(plugin.contextDescriptor(kOfxImageEffectContextGeneral, &error), nullptr);
  EXPECT_EQ(error, refusal);
  // With the message cleared, the second request must still give the full earlier text, so the
  // refusal was stored and not put together again.
  plugin.descriptor->persistentText.clear();
  error.clear();
  EXPECT_EQ(plugin.contextDescriptor(kOfxImageEffectContextGeneral, &error), nullptr);
  EXPECT_EQ(error, refusal);
  // One call for filter and one for general; the repeated requests added none.
  EXPECT_EQ(cp.describedInContext, 2);
  EXPECT_TRUE(listed(plugin.hostGaps(), "[DescribeInContext] returned Failed"));

  // A context the plug-in didn't list is refused without asking it, so the count stays at 2.
  EXPECT_EQ(plugin.contextDescriptor(kOfxImageEffectContextTransition, &error), nullptr);
  EXPECT_EQ(error, "plugin does not support context OfxImageEffectContextTransition");
  EXPECT_EQ(cp.describedInContext, 2);
}

// Without a successful Load there is no descriptor to work from, so the reason given is the stored
// loadError.
TEST(HostedPluginContexts, AnUnusablePlugInGivesItsLoadError) {
  Scripted script;
  script.load = kOfxStatFailed;
  auto fake = script.make();
  HostedPlugin plugin(&fake->record, {}, false);
  std::string error;
  EXPECT_EQ(plugin.contextDescriptor(kOfxImageEffectContextFilter, &error), nullptr);
  EXPECT_EQ(error, "kOfxActionLoad failed: Failed");
}

TEST(HostedPluginContexts, PreferredContextIsFilterThenGeneralThenTheFirstListed) {
  // Transition comes before general in the second row, yet general is chosen. The third row has
  // neither filter nor general, so the order of the list decides.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{kOfxImageEffectContextGeneral, kOfxImageEffectContextFilter}, kOfxImageEffectContextFilter},
      {{kOfxImageEffectContextTransition, kOfxImageEffectContextGeneral}, kOfxImageEffectContextGeneral},
      {{kOfxImageEffectContextGenerator, kOfxImageEffectContextPaint}, kOfxImageEffectContextGenerator},
      {{}, ""},
  };
  for (const auto& [contexts, preferred] : cases) {
    // The capture gives contexts a new name because C++17 doesn't let a lambda capture a
    // structured binding directly.
    auto fake = describingPlugin("com.zelvo.test.preferred", [&contexts = contexts](PropertySet& p) {
      p.setStrings(kOfxImageEffectPropSupportedContexts, contexts);
    });
    HostedPlugin plugin(&fake->record, {}, false);
    EXPECT_EQ(plugin.preferredContext(), preferred);
    EXPECT_EQ(plugin.supportedContexts(), contexts);
  }
}

TEST(HostedPluginGpu, DeclarationsReadTheWayPlugInsWriteThem) {
  struct Case {
    // Takes the property's name, so that one row can be run against each of the three backends.
    std::function<void(PropertySet&, const char*)> set;
    std::string answer;
    std::string text;
  };
  // Numbers count as true only when they equal 1, so 2 and 0.5 are false. Strings are compared
  // without regard to case or surrounding spaces, so " NEEDED " reads as needed, but "yes" isn't a
  // word that is known and gives false. The text quotes the value as the plug-in wrote it, next to
  // how it was read.
  const std::vector<Case> cases = {
      {[](PropertySet&, const char*) {}, "false", "not set (false)"},
      {[](PropertySet& p, const char* n) { p.setStrings(n, {}); }, "false", "not set (false)"},
      {[](PropertySet& p, const char* n) { p.setInts(n, {1}); }, "true", "1 (int, read as true)"},
      {[](PropertySet& p, const char* n) { p.setInts(n, {2}); }, "false", "2 (int, read as false)"},
      {[](PropertySet& p, const char* n) { p.setDoubles(n, {1.0}); }, "true", "1 (double, read as true)"},
      {[](PropertySet& p, const char* n) { p.setDoubles(n, {0.5}); }, "false", "0.5 (double, read as false)"},
      {[](PropertySet& p, const char* n) { p.setString(n, " NEEDED "); }, "needed",
       "\" NEEDED \" (string, read as needed)"},
      {[](PropertySet& p, const char* n) { p.setString(n, "True"); }, "true",
       "\"True\" (string, read as true)"},
      {[](PropertySet& p, const char* n) { p.setString(n, "1"); }, "true", "\"1\" (string, read as true)"},
      {[](PropertySet& p, const char* n) { p.setString(n, "yes"); }, "false",
       "\"yes\" (string, read as false)"},
      {[](PropertySet& p, const char* n) { p.setPointers(n, {nullptr}); }, "false",
       "a pointer (read as false)"},
  };
  const std::vector<std::pair<GpuBackend, const char*>> backends = {
      {GpuBackend::Metal, kOfxImageEffectPropMetalRenderSupported},
      {GpuBackend::OpenCL, kOfxImageEffectPropOpenCLRenderSupported},
      {GpuBackend::Cuda, kOfxImageEffectPropCudaRenderSupported}};
  for (const Case& c : cases) {
    for (const auto& [backend, property] : backends) {
      PropertySet props;
      c.set(props, property);
      EXPECT_EQ(HostedPlugin::gpuSupportDeclared(props, backend), c.answer) << c.text;
      std::string summary = HostedPlugin::gpuSupportDeclarations(props);
      std::string entry = std::string(gpuBackendLabel(backend)) + " " + c.text;
      // The summary covers three backends and only one is set here, so the entry is looked up by
      // its label.
      EXPECT_NE(summary.find(entry), std::string::npos) << summary;
    }
  }
  // The CPU counts as supported even in an empty property set; there is nothing to declare for it.
  EXPECT_EQ(HostedPlugin::gpuSupportDeclared(PropertySet{}, GpuBackend::Cpu), "true");
  // Fixes the order of the summary, Metal, CUDA, OpenCL, and shows that a backend left unset is
  // still listed.
  PropertySet mixed;
  mixed.setInts(kOfxImageEffectPropMetalRenderSupported, {1});
  mixed.setString(kOfxImageEffectPropOpenCLRenderSupported, "needed");
  EXPECT_EQ(HostedPlugin::gpuSupportDeclarations(mixed),
            "Metal 1 (int, read as true), CUDA not set (false), OpenCL \"needed\" (string, read as needed)");
}

// Both plug-ins make the same declaration and differ only in their identifier, so that alone
// decides whether the line is filed.
TEST(HostedPluginGpu, OutsidePlugInsHaveTheirDeclarationsFiledAndTheEnginesOwnDoNot) {
  for (const std::string id : {"com.zelvo.test.gpu", "com.quenmark.Blur"}) {
    auto fake = describingPlugin(id, [](PropertySet& p) {
      p.setStrings(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter});
      p.setString(kOfxImageEffectPropOpenCLRenderSupported, "true");
    });
    HostedPlugin plugin(&fake->record, {}, false);
    bool filed = listed(plugin.hostGaps(),
                        "GPU support declared: Metal not set (false), CUDA not set (false), "
                        "OpenCL \"true\" (string, read as true)");
    EXPECT_EQ(filed, id == "com.zelvo.test.gpu") << ofxtest::joined(plugin.hostGaps());
  }
}

}  // namespace
}  // namespace nuvrel
