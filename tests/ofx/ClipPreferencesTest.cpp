/*
 * Drives scripted plug-ins through the questions a host puts to them about clip preferences,
 * regions and frames, and checks both what the instance keeps and which gap notes land on the
 * plug-in. A test sets up a ScriptedEffect's clips, described properties and answers first, then
 * creates the instance, asks, and compares. Answers that capture local variables by reference let
 * a test change the reply between asks on the same instance. The gap list belongs to the plug-in
 * and grows over its life, so table-driven tests build a new script for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "InstanceTestSupport.h"

namespace nuvrel {
namespace {

using ofxtest::ScriptedEffect;
using Ranges = std::vector<std::pair<double, double>>;

// Matches the whole text of a note, not a part of it. The list is held in a local so that begin
// and end belong to the same container even if hostGaps returns a copy.
bool hasGap(const HostedPlugin& plugin, const std::string& text) {
  std::vector<std::string> gaps = plugin.hostGaps();
  return std::find(gaps.begin(), gaps.end(), text) != gaps.end();
}

// Keeps the notes in the order hostGaps gives them, so a comparison with an expected list also
// checks order and repeats. rfind with position 0 can match only at the start of the text, which
// makes it a prefix test.
std::vector<std::string> gapsStarting(const HostedPlugin& plugin, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& gap : plugin.hostGaps())
    if (gap.rfind(prefix, 0) == 0) found.push_back(gap);
  return found;
}

TEST(ClipPreferences, WishesAreKeptAndReportedNotGranted) {
  // One reply of the plug-in: answer edits the out properties, status is what the action returns,
  // and gaps is the complete ordered list of notes expected under the prefix.
  struct Case {
    std::string name;
    OfxStatus status;
    std::function<void(PropertySet&)> answer;
    std::vector<std::string> gaps;
  };
  const std::string p = "[GetClipPreferences] ";
  // The status decides whether the edits count: the same RGB request gives a note with kOfxStatOK
  // and none with kOfxStatReplyDefault. Alpha on Source is likewise accepted without a note,
  // although RGB is not.
  const Case cases[] = {
      {"nothing changed", kOfxStatOK, [](PropertySet&) {}, {}},
      {"RGB source",
       kOfxStatOK,
       [](PropertySet& o) { o.setString("OfxImageClipPropComponents_Source", kOfxImageComponentRGB); },
       {p + "Source asks for OfxImageComponentRGB OfxBitDepthFloat (Zelvo hands every clip RGBA float)"}},
      {"RGB by default",
       kOfxStatReplyDefault,
       [](PropertySet& o) { o.setString("OfxImageClipPropComponents_Source", kOfxImageComponentRGB); },
       {}},
      {"30 fps",
       kOfxStatOK,
       [](PropertySet& o) { o.setDoubles(kOfxImageEffectPropFrameRate, {30}); },
       {p + "asks for output frame rate 30.000000 (Zelvo keeps the project's)"}},
      {"everything",
       kOfxStatOK,
       [](PropertySet& o) {
         // Four properties are set but three notes are expected, since an opaque output is a valid
         // choice. The notes come as depth, aspect, field order, whatever order the lambda sets
         // them in. The depth note still names RGBA because the components were left as the host
         // filled them in.
         o.setDoubles("OfxImageClipPropPAR_Output", {2});
         o.setString("OfxImageClipPropDepth_Output", kOfxBitDepthByte);
         o.setString(kOfxImageEffectPropPreMultiplication, "OfxImageOpaque");
         o.setString(kOfxImageClipPropFieldOrder, "OfxFieldLower");
       },
       {p + "Output asks for OfxImageComponentRGBA OfxBitDepthByte (Zelvo hands every clip RGBA float)",
        p + "Output asks for pixel aspect 2.000000 (Zelvo keeps the project's)",
        p + "output field order OfxFieldLower"}},
      // The output's premultiplication is the plug-in's to choose; only a state OpenFX does not
      // know is reported.
      {"unknown premultiplication",
       kOfxStatOK,
       [](PropertySet& o) { o.setString(kOfxImageEffectPropPreMultiplication, "OfxImageAlphaSideways"); },
       {p + "output premultiplication OfxImageAlphaSideways"}},
      {"a mask asks for Alpha",
       kOfxStatOK,
       [](PropertySet& o) { o.setString("OfxImageClipPropComponents_Source", kOfxImageComponentAlpha); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEffect script;
    bool sawSource = false;
    script.answers[kOfxImageEffectActionGetClipPreferences] = [&](PropertySet* in, PropertySet* out) {
      // Looked up before c.answer runs, because several cases set this same property and would
      // make it seem that the host had offered it.
      sawSource = out->find("OfxImageClipPropComponents_Source") != nullptr;
      EXPECT_EQ(in->getInt("OfxImageEffectPropThumbnailRender", 0, -1), -1);  // a text, "false"
      EXPECT_EQ(in->getString("OfxImageEffectPropThumbnailRender", 0, ""), "false");
      c.answer(*out);
      return c.status;
    };
    auto instance = script.create();
    ASSERT_TRUE(instance);
    // An unconnected input takes no part; once connected it does.
    EXPECT_FALSE(sawSource);
    EXPECT_EQ(instance->clipPreferences.components.count("Source"), 0u);
    EXPECT_TRUE(gapsStarting(*script.plugin, p + "Source").empty());
    // The key alone makes a clip connected; the null fetch is enough because nothing is rendered
    // here. This must come before the ask, which offers Source's properties only for a connected
    // clip.
    instance->setConnectedClips({{"Source", nullptr}});
    instance->askClipPreferences();
    EXPECT_TRUE(sawSource);
    EXPECT_TRUE(instance->clipPreferences.asked);
    EXPECT_EQ(instance->clipPreferences.status, c.status);
    // Compares the full list, so a note repeated by a second ask would fail as well as a missing
    // one.
    EXPECT_EQ(gapsStarting(*script.plugin, p), c.gaps) << ofxtest::joined(script.plugin->hostGaps());
  }
}

TEST(ClipPreferences, ConnectedFlagsFollowTheRendersInputs) {
  ScriptedEffect script;
  script.clips = {"Source", "Matte", "Output"};
  auto instance = script.create(kOfxImageEffectContextGeneral);
  ASSERT_TRUE(instance);
  // The fallback of -1 keeps a missing flag apart from a stored 0. The clip is dereferenced
  // unchecked, so pass only names listed in script.clips.
  auto connected = [&](const char* clip) {
    return instance->handle->findClip(clip)->props.getInt(kOfxImageClipPropConnected, 0, -1);
  };
  EXPECT_TRUE(instance->setConnectedClips({{"Source", nullptr}, {"Matte", nullptr}}));
  EXPECT_EQ(connected("Source"), 1);
  EXPECT_EQ(connected("Matte"), 1);
  // The result tells whether a flag changed, so repeating the same inputs gives false.
  EXPECT_FALSE(instance->setConnectedClips({{"Source", nullptr}, {"Matte", nullptr}}));
  // Leaving Matte out of the map is what disconnects it. Output stays connected although no call
  // names it.
  EXPECT_TRUE(instance->setConnectedClips({{"Source", nullptr}}));
  EXPECT_EQ(connected("Matte"), 0);
  EXPECT_EQ(connected("Output"), 1);
  // A clip without any flag yet counts as changed.
  instance->handle->findClip("Output")->props.erase(kOfxImageClipPropConnected);
  // These are the inputs of the previous call, so the erased flag is the sole reason for true.
  EXPECT_TRUE(instance->setConnectedClips({{"Source", nullptr}}));
}

TEST(Regions, FullFrameAlwaysWinsAndDifferencesAreNotedOnce) {
  ScriptedEffect script;
  std::vector<double> rod;
  std::vector<double> roi;
  script.answers[kOfxImageEffectActionGetRegionOfDefinition] = [&](PropertySet*, PropertySet* out) {
    out->setDoubles(kOfxImageEffectPropRegionOfDefinition, rod);
    return kOfxStatOK;
  };
  script.answers[kOfxImageEffectActionGetRegionsOfInterest] = [&](PropertySet* in, PropertySet* out) {
    // Checked at each ask: the region of interest handed in stays the project frame even when the
    // region of definition just answered is wider, such as -10 to 1930.
    EXPECT_EQ(in->getDoubles(kOfxImageEffectPropRegionOfInterest), (std::vector<double>{0, 0, 1920, 1080}));
    out->setDoubles("OfxImageClipPropRoI_Source", roi);
    return kOfxStatOK;
  };
  auto instance = script.create();
  ASSERT_TRUE(instance);

  // The right edge is off by 0.0000005, which must count as equal to the frame; an exact
  // comparison would leave a note here.
  rod = {0, 0, 1920.0000005, 1080};
  roi = {0, 0, 1920, 1080};
  instance->askRegions(3);
  EXPECT_FALSE(instance->rodNoted);
  EXPECT_FALSE(instance->roiNoted);

  rod = {-10, 0, 1930, 1080};
  roi = {5, 5, 100, std::nan("")};  // not four finite values: the full frame stands
  instance->askRegions(4);
  EXPECT_EQ(instance->regionOfDefinition, (Rect{-10, 0, 1930, 1080}));
  // One NaN discards the whole rectangle, including its three finite values.
  EXPECT_EQ(instance->regionsOfInterest.at("Source"), (Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(
      hasGap(*script.plugin,
             "[GetRegionOfDefinition] answered (-10, 0)-(1930, 1080), the frame is (0, 0)-(1920, 1080) "
             "(Zelvo renders the full frame)"));

  // A second, different region of definition replaces the stored one but adds no note, hence the
  // count of 1 below. The region of interest gets its first note now, so the unusable NaN answer
  // must not have used that note up.
  rod = {-20, 0, 1920, 1080};
  roi = {10, 20, 30, 40};
  instance->askRegions(5);
  EXPECT_EQ(instance->regionOfDefinition, (Rect{-20, 0, 1920, 1080}));
  EXPECT_EQ(instance->regionsOfInterest.at("Source"), (Rect{10, 20, 30, 40}));
  EXPECT_EQ(gapsStarting(*script.plugin, "[GetRegionOfDefinition]").size(), 1u);
  EXPECT_TRUE(
      hasGap(*script.plugin,
             "[GetRegionsOfInterest] Source answered (10, 20)-(30, 40) (Zelvo hands it the full frame)"));

  // With no input clip there is nothing to ask a region of interest for, so just the region of
  // definition is requested.
  ScriptedEffect generator;
  generator.clips = {"Output"};
  auto gen = generator.create(kOfxImageEffectContextGeneral);
  ASSERT_TRUE(gen);
  gen->askRegions(0);
  EXPECT_TRUE(generator.sent(kOfxImageEffectActionGetRegionOfDefinition));
  EXPECT_FALSE(generator.sent(kOfxImageEffectActionGetRegionsOfInterest));
}

// Plain reference for the offsets in a frames-needed note.
std::string offset(double end, double time) {
  // Handled apart because "%+g" would print a zero difference as "+0". At time 11, an end of 12
  // gives "+1" and 10 gives "-1".
  if (end == time) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%+g", end - time);
  return text;
}

// source and matte are flat lists of alternating first and last frames, as the plug-in writes
// them; the Ranges are what must remain after checking. An empty matte means that the clip gets no
// answer at all.
struct FramesCase {
  std::string name;
  std::vector<double> source;
  std::vector<double> matte;
  Ranges sourceRanges;
  Ranges matteRanges;
};

TEST(FramesNeeded, AnswersAreCheckedPairByPair) {
  const double t = 11;
  // A reversed pair is swapped, so 12, 10 becomes 10..12. A pair with a NaN or infinite end is
  // dropped rather than clamped, and so is a last value without a partner, such as the 20. Valid
  // pairs beside a bad one survive.
  const FramesCase cases[] = {
      {"reversed pair and NaN pair", {12, 10, 15, std::nan("")}, {11, 11}, {{10, 12}}, {{11, 11}}},
      {"odd count", {9, 11, 20}, {}, {{9, 11}}, {{t, t}}},
      {"infinite end", {-INFINITY, 11, 8, 9}, {1, 2, 3, 4}, {{8, 9}}, {{1, 2}, {3, 4}}},
  };
  for (const FramesCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEffect script;
    script.clips = {"Source", "Matte", "Output"};
    script.describeProps = [](PropertySet& p) { p.setInts(kOfxImageEffectPropTemporalClipAccess, {1}); };
    script.answers[kOfxImageEffectActionGetFramesNeeded] = [&](PropertySet* in, PropertySet* out) {
      EXPECT_EQ(in->getDouble(kOfxPropTime, 0, -1), t);
      // The host fills in the frame itself before asking, so a plug-in that writes nothing has
      // still answered.
      EXPECT_EQ(out->getDoubles("OfxImageClipPropFrameRange_Source"), (std::vector<double>{t, t}));
      out->setDoubles("OfxImageClipPropFrameRange_Source", c.source);
      // Removed first so that an empty matte leaves no value behind; a prefilled range would
      // otherwise pass for an answer and change the note.
      out->erase("OfxImageClipPropFrameRange_Matte");
      if (!c.matte.empty()) out->setDoubles("OfxImageClipPropFrameRange_Matte", c.matte);
      return kOfxStatOK;
    };
    auto instance = script.create(kOfxImageEffectContextGeneral);
    ASSERT_TRUE(instance);
    FramesNeeded frames = instance->framesNeeded(t);
    EXPECT_EQ(instance->currentTime, t);
    EXPECT_EQ(frames.at("Source"), c.sourceRanges);
    EXPECT_EQ(frames.at("Matte"), c.matteRanges);
    EXPECT_EQ(frames.count("Output"), 0u);
    // Builds the expected wording with ends relative to t: 10..12 at 11 reads "Source -1..+1", and
    // several ranges are joined by commas. given separates a real answer of 11..11, written
    // "0..0", from the fallback that yields the same range.
    auto text = [&](const std::string& clip, const Ranges& ranges, bool given) {
      if (!given) return clip + " no valid range (the frame itself)";
      std::string s = clip + " ";
      for (std::size_t i = 0; i < ranges.size(); ++i)
        s += (i ? ", " : "") + offset(ranges[i].first, t) + ".." + offset(ranges[i].second, t);
      return s;
    };
    const std::string note =
        text("Source", c.sourceRanges, true) + "; " + text("Matte", c.matteRanges, !c.matte.empty());
    EXPECT_TRUE(hasGap(*script.plugin, "[GetFramesNeeded] answered " + note + " (first at frame 11)"))
        << ofxtest::joined(script.plugin->hostGaps());
  }
}

TEST(FramesNeeded, WithoutTemporalAccessOrOnRefusalTheFrameItself) {
  ScriptedEffect plain;
  auto instance = plain.create();
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->framesNeeded(4).at("Source"), (Ranges{{4, 4}}));
  EXPECT_FALSE(plain.sent(kOfxImageEffectActionGetFramesNeeded));

  for (auto [status, word] :
       {std::pair{kOfxStatFailed, "Failed"}, std::pair{kOfxStatReplyDefault, "by default"}}) {
    ScriptedEffect temporal;
    temporal.describeProps = [](PropertySet& p) { p.setInts(kOfxImageEffectPropTemporalClipAccess, {1}); };
    // The init capture is needed because C++17 does not let a lambda capture a structured binding
    // directly.
    temporal.answers[kOfxImageEffectActionGetFramesNeeded] = [status = status](PropertySet*,
                                                                               PropertySet* out) {
      // Writes a plausible range before refusing, to prove that the status overrides whatever was
      // written.
      out->setDoubles("OfxImageClipPropFrameRange_Source", {0, 100});
      return status;
    };
    auto inst = temporal.create();
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->framesNeeded(4).at("Source"), (Ranges{{4, 4}}));
    EXPECT_TRUE(hasGap(*temporal.plugin, std::string("[GetFramesNeeded] answered ") + word +
                                             " (the frame itself) (first at frame 4)"));
  }
}

// However a plug-in answers, the renderer gets a bounded amount of frames to fetch.
TEST(FramesNeeded, HugeAnswersAreBounded) {
  const double t = 11;
  std::vector<double> many;
  // Appends two values per step, giving one-frame ranges 0..0, 1..1 and so on, three times as many
  // as the limit per clip.
  for (int i = 0; i < 3 * kMaxFrameRangesPerClip; ++i) many.insert(many.end(), {double(i), double(i)});
  struct Case {
    std::string name;
    std::vector<double> answer;
  };
  // The far ranges lie wholly on one side of t, where cutting to a window around t could leave
  // nothing; the test below still demands at least one range.
  const Case cases[] = {
      {"many ranges", many},
      {"a billion frames", {0, 1e9}},
      {"far beyond", {5000, 1e12}},
      {"far before", {-1e15, -4000}},
      {"huge both ways", {-1e300, 1e300, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEffect script;
    script.describeProps = [](PropertySet& p) { p.setInts(kOfxImageEffectPropTemporalClipAccess, {1}); };
    script.answers[kOfxImageEffectActionGetFramesNeeded] = [&](PropertySet*, PropertySet* out) {
      out->setDoubles("OfxImageClipPropFrameRange_Source", c.answer);
      return kOfxStatOK;
    };
    auto instance = script.create();
    ASSERT_TRUE(instance);
    const Ranges ranges = instance->framesNeeded(t).at("Source");
    ASSERT_FALSE(ranges.empty());
    EXPECT_LE(int(ranges.size()), kMaxFrameRangesPerClip);
    double frames = 0;
    for (auto [first, last] : ranges) {
      EXPECT_LE(first, last);
      EXPECT_LE(last - first, 2 * kMaxFrameRangeReach);
      // Both ends are included, so 3..3 counts as one frame. The bound on the sum is therefore the
      // range limit times twice the reach plus one.
      frames += last - first + 1;
    }
    EXPECT_LE(frames, kMaxFrameRangesPerClip * (2 * kMaxFrameRangeReach + 1));
    EXPECT_FALSE(gapsStarting(*script.plugin, "[GetFramesNeeded] answered Source").empty());
  }
  // A range reaching across the time keeps the part around it.
  ScriptedEffect script;
  script.describeProps = [](PropertySet& p) { p.setInts(kOfxImageEffectPropTemporalClipAccess, {1}); };
  script.answers[kOfxImageEffectActionGetFramesNeeded] = [](PropertySet*, PropertySet* out) {
    out->setDoubles("OfxImageClipPropFrameRange_Source", {-1e9, 1e9});
    return kOfxStatOK;
  };
  auto instance = script.create();
  // The result is centred on t = 11, not on 0, the middle of the answered range.
  EXPECT_EQ(instance->framesNeeded(t).at("Source"),
            (Ranges{{t - kMaxFrameRangeReach, t + kMaxFrameRangeReach}}));
}

}  // namespace
}  // namespace nuvrel
