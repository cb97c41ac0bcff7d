/*
 * Drives a HostedPlugin built around a fake plug-in and compares the diagnostic texts it gathers,
 * word for word. Tests either call its note and record methods directly or go through the free
 * function reportHostGap inside an ActionScope, then read the result back from hostGaps,
 * actionTimes or makerNote. The cases pin down how repeated findings are thinned out: some are
 * listed, one closing line follows, and later ones at most raise a counter. The last tests check
 * the letter addressed to a plug-in's maker, whose wording depends on how loading and describing
 * went.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace nuvrel {
namespace {

using ofxtest::describingPlugin;

// Supplies a plug-in that declares the filter context, so it describes itself normally and the
// diagnostics start from a known state.
class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest()
      : fake_(describingPlugin("com.zelvo.test.diag",
                               [](PropertySet& p) {
                                 p.setStrings(kOfxImageEffectPropSupportedContexts,
                                              {kOfxImageEffectContextFilter});
                               })),
        plugin(&fake_->record, {}, false) {
    // Several tests compare the complete list, so an entry left from construction would break
    // their exact matches.
    plugin.hostGapTexts.clear();  // the GPU declarations of construction
  }
  // The threshold is a global that outlives the fixture. Without this reset, the 0.25 set by one
  // test would still apply to the next, where 1.5 s would then count as slow.
  ~DiagnosticsTest() override { g_slowActionSeconds = 0.0; }

  // Must stay declared before plugin: members are initialised in declaration order, and plugin's
  // initialiser takes the address of this object's record. Destruction runs the other way round,
  // so the record outlives plugin.
  std::unique_ptr<ofxtest::FakePlugin> fake_;
  HostedPlugin plugin;
  // Stands for "no frame": the texts made with it leave out the frame part.
  static constexpr double kNoFrame = std::numeric_limits<double>::quiet_NaN();
};

TEST_F(DiagnosticsTest, GapsAreKeptOnceEachUpToSeparateCapsForRenderAndOtherActions) {
  plugin.recordHostGap("same");
  plugin.recordHostGap("same");
  EXPECT_EQ(plugin.hostGaps(), std::vector<std::string>{"same"});
  const char* renderPrefixes[] = {"[Render] ", "[BeginSequenceRender] ", "[EndSequenceRender] "};
  // The three prefixes share one allowance. The running number makes each text unique, so the 10
  // missing entries are lost to the cap of 150 and not to the removal of duplicates.
  for (int i = 0; i < 160; ++i) plugin.recordHostGap(renderPrefixes[i % 3] + std::to_string(i));
  for (int i = 0; i < 310; ++i) plugin.recordHostGap("[Load] " + std::to_string(i));
  std::vector<std::string> gaps = plugin.hostGaps();
  int render = 0, other = 0;
  // The character after the bracket tells the groups apart: 'L' for Load, against 'R', 'B' or 'E'
  // for the three render prefixes. "same" has no bracket and is matched whole.
  for (const std::string& gap : gaps) (gap[1] == 'L' || gap == "same" ? other : render)++;
  EXPECT_EQ(render, 150);
  EXPECT_EQ(other, 300);
  EXPECT_EQ(gaps.back(), "[Load] 298");  // "same" took one of the 300 places
  EXPECT_EQ(plugin.renderGapCount, 150);
}

TEST_F(DiagnosticsTest, ReportsArePrefixedWithTheRunningActionAndDroppedOutsideActions) {
  // No ActionScope is open here, so there is no plug-in to credit and the text must be missing
  // from the expected list below.
  reportHostGap("outside");
  {
    HostedPlugin::ActionScope scope(&plugin, kOfxActionLoad);
    reportHostGap("during load");
  }
  {
    HostedPlugin::ActionScope scope(&plugin, kOfxImageEffectActionGetRegionOfDefinition);
    reportHostGap("during rod");
  }
  {
    HostedPlugin::ActionScope scope(&plugin, "SetHost");
    reportHostGap("during set host");
  }
  {
    // A scope with a null action still routes the report to the plug-in, but there is no name to
    // put in brackets, so the text arrives without a prefix.
    HostedPlugin::ActionScope scope(&plugin, nullptr);
    reportHostGap("no action");
  }
  std::vector<std::string> expected = {"[Load] during load", "[GetRegionOfDefinition] during rod",
                                       "[SetHost] during set host", "no action"};
  EXPECT_EQ(plugin.hostGaps(), expected);
}

TEST_F(DiagnosticsTest, SlowActionsAreReportedEightTimesThenSummarisedOnceAndAlwaysCounted) {
  // At 3.0 s against the default limit of 2.0 s, calls 0 to 7 are listed, call 8 adds the summary
  // and call 9 adds nothing, which gives 9 entries. The time line still counts 10 calls.
  for (int i = 0; i < 10; ++i) plugin.noteActionTime(kOfxImageEffectActionRender, 3.0, double(i));
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("[Render] took 3.0 s at frame " + std::to_string(i));
  expected.push_back(
      "[Render] took over 2.0 s more than 8 times; later ones are only counted (action times)");
  EXPECT_EQ(plugin.hostGaps(), expected);
  EXPECT_EQ(plugin.actionTimes(), "action times: Render 10x, longest 3.0 s (frame 0), last 3.0 s\n");

  // Render having used up its eight reports doesn't silence another action. The number of decimals
  // shrinks as times grow: 0.30 s, 3.0 s, 12 s.
  plugin.noteActionTime(kOfxActionCreateInstance, 12.0, kNoFrame);
  EXPECT_EQ(plugin.hostGaps().back(), "[CreateInstance] took 12 s");
}

TEST_F(DiagnosticsTest, TheActionTimeLineListsActionsByNameWithLongestAndLast) {
  EXPECT_EQ(plugin.actionTimes(), "");
  plugin.noteActionTime(kOfxImageEffectActionRender, 0.35, 10);
  plugin.noteActionTime(kOfxImageEffectActionRender, 0.02, 11);
  plugin.noteActionTime(kOfxImageEffectActionRender, 0.02, 12);
  EXPECT_EQ(plugin.actionTimes(), "action times: Render 3x, longest 0.35 s (frame 10), last 0.02 s\n");

  // Recorded after Render but expected before it, because the line is sorted by name and not by
  // first call.
  plugin.noteActionTime(kOfxActionCreateInstance, 0.5, kNoFrame);
  plugin.noteActionTime(kOfxImageEffectActionGetFramesNeeded, 1.5, 4);
  plugin.noteActionTime(kOfxImageEffectActionGetFramesNeeded, 1.5, 5);  // a tie keeps the first frame
  // A time that is NaN and a null action are both ignored: GetFramesNeeded stays at 2x with its
  // last time of 1.5 s, and no extra name appears.
  plugin.noteActionTime(kOfxImageEffectActionGetFramesNeeded, kNoFrame, 6);
  plugin.noteActionTime(nullptr, 1.0, 7);
  EXPECT_EQ(plugin.actionTimes(),
            "action times: CreateInstance 1x, longest 0.50 s, last 0.50 s; GetFramesNeeded 2x, longest 1.5 s "
            "(frame 4), "
            "last 1.5 s; Render 3x, longest 0.35 s (frame 10), last 0.02 s\n");
  EXPECT_TRUE(plugin.hostGaps().empty());  // nothing reached the slow threshold
}

TEST_F(DiagnosticsTest, TheSlowThresholdCanBeLowered) {
  // With no override in force the limit is 2.0 s. A positive value in the global replaces it, and
  // 0.3 s then becomes reportable.
  EXPECT_EQ(HostedPlugin::slowActionSeconds(), 2.0);
  g_slowActionSeconds = 0.25;
  EXPECT_EQ(HostedPlugin::slowActionSeconds(), 0.25);
  plugin.noteActionTime(kOfxImageEffectActionBeginSequenceRender, 0.3, 1);
  EXPECT_EQ(plugin.hostGaps(), std::vector<std::string>{"[BeginSequenceRender] took 0.30 s at frame 1"});
}

TEST_F(DiagnosticsTest, FramesNeededAnswersAreListedUntilTheyKeepChanging) {
  // Ten different answers at frames 0, 0.5, 1 and so on. The first eight are listed with the frame
  // they were first seen at, the ninth brings the closing line and the tenth is dropped.
  for (int i = 0; i < 10; ++i) plugin.noteFramesNeeded("frames " + std::to_string(i), i * 0.5);
  // An answer that is already listed adds no entry, even when it comes back at a later frame.
  plugin.noteFramesNeeded("frames 0", 20);
  std::vector<std::string> gaps = plugin.hostGaps();
  ASSERT_EQ(gaps.size(), 9u);
  EXPECT_EQ(gaps[0], "[GetFramesNeeded] answered frames 0 (first at frame 0)");
  EXPECT_EQ(gaps[3], "[GetFramesNeeded] answered frames 3 (first at frame 1.5)");
  EXPECT_EQ(
      gaps[8],
      "[GetFramesNeeded] gave more than 8 different answers: the frames it reads change from frame to frame");
}

TEST_F(DiagnosticsTest, BlackPicturesAreListedThreeTimesThenSummarised) {
  plugin.noteBlackPicture(1, GpuBackend::Cpu);
  plugin.noteBlackPicture(2.5, GpuBackend::OpenCL);
  plugin.noteBlackPicture(3, GpuBackend::Metal);
  // The fourth picture produces the summary and the fifth leaves the list alone. That is why the
  // picture counter ends at 5 while the render gap counter, which follows the list, ends at 4.
  plugin.noteBlackPicture(4, GpuBackend::Cpu);
  plugin.noteBlackPicture(5, GpuBackend::Cpu);
  std::vector<std::string> expected = {
      "[Render] returned a black picture at frame 1 on CPU while its input isn't black",
      "[Render] returned a black picture at frame 2.5 on OpenCL while its input isn't black",
      "[Render] returned a black picture at frame 3 on Metal while its input isn't black",
      "[Render] returned black pictures on more frames while its input isn't black (not listed)",
  };
  EXPECT_EQ(plugin.hostGaps(), expected);
  EXPECT_EQ(plugin.blackPictureCount.load(), 5);
  EXPECT_EQ(plugin.renderGapCount, 4);
}

TEST(DiagnosticsTexts, FramesAndShortActionNames) {
  EXPECT_EQ(frameText(10), "10");
  EXPECT_EQ(frameText(2.5), "2.5");
  EXPECT_EQ(frameText(-1), "-1");
  EXPECT_EQ(shortActionName(kOfxImageEffectActionRender), "Render");
  EXPECT_EQ(shortActionName(kOfxActionCreateInstance), "CreateInstance");
  EXPECT_EQ(shortActionName("SetHost"), "SetHost");
  // A name that doesn't begin with one of the standard OFX action prefixes is returned whole, so a
  // host's own actions stay recognisable.
  EXPECT_EQ(shortActionName("QuenmarkActionGetPictureQuad"), "QuenmarkActionGetPictureQuad");
  EXPECT_EQ(
      HostedPlugin::declinedHostText(),
      "This plug-in didn't set itself up for Zelvo. Some plug-ins only run in the host applications they "
      "list. Zelvo always identifies itself honestly (com.nuvrel.host), so ask the plug-in's maker to "
      "support "
      "Zelvo.");
}

// Builds the system part of the expected letter at run time, since it differs between machines.
// The struct starts zeroed, so a failing uname would give empty names and not stray memory.
std::string systemNow() {
  utsname names{};
  uname(&names);
  return std::string(names.sysname) + " " + names.release;
}

TEST(DiagnosticsMakerNote, TheLetterNamesThePlugInTheHostAndWhyItDoesNotRun) {
  // The describe callback sets nothing, which leads to the "set no properties at all" wording.
  // With no label either, the letter has to call the plug-in by its identifier.
  auto silent = describingPlugin("com.zelvo.test.silent", [](PropertySet&) {});
  silent->record.pluginVersionMajor = 3;
  silent->record.pluginVersionMinor = 2;
  // The last argument decides the OfxSetHost line of the letter: true gives "exported by the
  // plug-in", while false, used in the next test, gives "not exported".
  HostedPlugin plugin(&silent->record, {}, true);
  // Compared in full, so a change to the host's version, build or wording in the letter has to be
  // matched here.
  const std::string expected =
      "Hello,\n\nI'd like to use com.zelvo.test.silent version 3.2 in Zelvo, an OpenFX host that runs inside "
      "Avid "
      "Media Composer (by Quenmark). It doesn't run there yet: kOfxActionDescribe returned OK but set no "
      "properties "
      "at all (not even its label or supported contexts), so Zelvo can't create an instance.\n\nZelvo "
      "identifies "
      "itself honestly and doesn't pretend to be another application. Would you consider supporting it?\n\n"
      "Details:\n- Plug-in: com.zelvo.test.silent v3.2\n- Host: Zelvo 0.30.0 build 83, host id "
      "com.nuvrel.host "
      "(kOfxPropName), OFX API 1.5\n- OS: " +
      systemNow() +
      " (x64)\n- OfxSetHost: exported by the plug-in and called before OfxGetPlugin\n\nThank you!\n";
  EXPECT_EQ(plugin.makerNote(), expected);
}

TEST(DiagnosticsMakerNote, StatusAndNameFollowWhatThePlugInDid) {
  // A label but no contexts: the label comes first with the identifier in brackets, and the reason
  // moves from "no properties at all" to the missing contexts.
  auto labelled =
      describingPlugin("com.zelvo.test.labelled", [](PropertySet& p) { p.setString(kOfxPropLabel, "Nice"); });
  HostedPlugin declined(&labelled->record, {}, false);
  std::string note = declined.makerNote();
  EXPECT_NE(note.find("I'd like to use Nice (com.zelvo.test.labelled) version 1.0 in Zelvo"),
            std::string::npos);
  EXPECT_NE(note.find("kOfxActionDescribe returned OK but declared no supported contexts "
                      "(kOfxImageEffectPropSupportedContexts is empty), so Zelvo can't create an instance."),
            std::string::npos);
  EXPECT_NE(note.find("- OfxSetHost: not exported by the plug-in (optional in OFX 1.5)\n"),
            std::string::npos);

  // Refuses the load action alone and answers OK to the others, so the letter must blame loading
  // and name the status. The action is compared as text, not by pointer.
  ofxtest::FakePlugin failing("com.zelvo.test.failing", 1, 4, [](const char* action, auto...) {
    return std::string(action) == kOfxActionLoad ? kOfxStatErrFatal : kOfxStatOK;
  });
  HostedPlugin notLoaded(&failing.record, {}, false);
  EXPECT_NE(
      notLoaded.makerNote().find("It doesn't run there yet: the plug-in did not load (kOfxActionLoad failed: "
                                 "ErrFatal)."),
      std::string::npos);

  auto ready = describingPlugin("com.zelvo.test.ready", [](PropertySet& p) {
    p.setStrings(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter});
  });
  // Even for a plug-in that described itself properly a letter can be made. Its reason then says
  // so and names no failure.
  HostedPlugin fine(&ready->record, {}, false);
  EXPECT_NE(fine.makerNote().find("It doesn't run there yet: the plug-in set itself up normally.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace nuvrel
