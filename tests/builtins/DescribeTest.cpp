// The built-ins as the host sees them: their records and catalog entries, and what each one
// describes (descriptor properties, clips and parameters with their defaults and ranges).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "engine/builtins/Builtins.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel::builtintest {
namespace {

// NaN marks a bound that a row leaves unstated. Zero could not serve, because several rows state
// it as a real bound. NaN is unequal even to itself, so the mark has to be tested with std::isnan,
// as expectValue does, and not with ==.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Every built-in's name in the order the catalog must list them.
const std::vector<std::string> kFixedOrder = {
    "Merge",         "Mixer",        "Transform2D",   "PointTracker", "CornerPinTracker",
    "MotionTracker", "CornerPin",    "ApplyTracking", "Color",        "Keyer",
    "SolidColor",    "Crop",         "Roto",          "Blur",         "Sharpen",
    "Lens",          "RGBSeparator", "RGBCombiner",   "AvidLut",      "Curves",
    "LumaKey",       "Glow",         "HsvSaturation", "ColorWarper",  "CameraShake"};

// The search position moves only forward, so records may leave names of the list out but may not
// repeat one or go back. After Merge at index 0, next is 1; if Transform2D came next it would be
// found at index 2 and next would become 3, and a Mixer after that would not be found.
TEST(BuiltinRecords, FollowTheFixedOrderAndJoinTheCatalogWithoutABundle) {
  const std::vector<OfxPlugin*> records = builtins::plugins();
  // Vector equality on pointers compares addresses, so a second call that built new records with
  // the same contents would fail. The catalog check below also relies on that identity.
  EXPECT_EQ(builtins::plugins(), records) << "every call lists the same records";
  std::size_t next = 0;
  for (OfxPlugin* r : records) {
    ASSERT_NE(r, nullptr);
    const std::string id = r->pluginIdentifier;
    // rfind with position 0 can match only at the start of the string. The prefix is 13 characters
    // long, which is what substr(13) cuts off; stopping here keeps substr from throwing on an
    // identifier shorter than that.
    ASSERT_EQ(id.rfind("com.quenmark.", 0), 0u) << id;
    const auto at = std::find(kFixedOrder.begin() + std::ptrdiff_t(next), kFixedOrder.end(), id.substr(13));
    ASSERT_NE(at, kFixedOrder.end()) << id << " is out of order or unknown";
    next = std::size_t(at - kFixedOrder.begin()) + 1;
    EXPECT_STREQ(r->pluginApi, kOfxImageEffectPluginApi);
    EXPECT_EQ(r->apiVersion, 1);
    EXPECT_EQ(r->pluginVersionMajor, 1u);
    EXPECT_EQ(r->pluginVersionMinor, 0u);

    // Resolving by identifier and version must lead back to this very record, with an empty
    // bundle.
    const PluginResolution found = catalog().resolve(id, 1, 0);
    EXPECT_EQ(found.status, ResolveStatus::Ok) << id;
    ASSERT_NE(found.match, nullptr);
    EXPECT_EQ(found.match->plugin, r);
    EXPECT_TRUE(found.match->bundle.empty());
  }
  // The walk above accepts gaps in the list and would pass with no records at all, so these five
  // are asked for by name.
  for (const char* mine : {"Merge", "Mixer", "SolidColor", "RGBSeparator", "RGBCombiner"})
    EXPECT_EQ(catalog().resolve(std::string("com.quenmark.") + mine, 1, 0).status, ResolveStatus::Ok) << mine;
}

struct ClipSpec {
  std::string name, label;
  bool optional;
};

// Rows are filled by position, so a new member belongs at the end or every table row shifts. An
// empty defaults list, a NaN bound and an option count of 0 mean "not checked". The parent,
// showWhen and hinted members are compared even when a row omits them, so the values they have
// here are expectations too.
struct ParamSpec {
  std::string name, type, label;
  // One value for each dimension: the RGB color row has three, a plain double has one.
  std::vector<double> defaults;
  double min = kNone, max = kNone, displayMin = kNone, displayMax = kNone;
  std::string parent = "";
  std::string showWhen = "";
  // Just the number of choices is compared with this; the texts are looked at in
  // ChoiceTextsAndEditorHints.
  int options = 0;
  // Tells whether a hint text is present at all, not what it says.
  bool hinted = false;
};

// Clips and parameters are matched by index, so both lists must stand in the order in which the
// plug-in defines them.
struct PluginSpec {
  std::string name, label, description, since;
  std::vector<ClipSpec> clips;
  std::vector<ParamSpec> params;
};

// The prefix goes into the show-when rule as well as the names. With prefix "layer2_" the size row
// is layer2_fillEdgeSize and its rule is "layer2_fillEdges:1", so each layer's size depends on its
// own switch. Merge passes two empty strings and gets bare names without a parent.
std::vector<ParamSpec> edgeFill(const std::string& prefix, const std::string& parent) {
  return {{prefix + "fillEdges",
           kOfxParamTypeBoolean,
           "Fill alpha with edge colors",
           {0},
           kNone,
           kNone,
           kNone,
           kNone,
           parent,
           "",
           0,
           true},
          {prefix + "fillEdgeSize",
           kOfxParamTypeDouble,
           "Edge",
           {10},
           1,
           1000,
           1,
           50,
           parent,
           prefix + "fillEdges:1",
           0,
           true}};
}

std::vector<ParamSpec> mergeParams() {
  std::vector<ParamSpec> p = {
      {"mode", kOfxParamTypeChoice, "Blend Mode", {0}, kNone, kNone, kNone, kNone, "", "", 27},
      {"opacity", kOfxParamTypeDouble, "Opacity", {1}, 0, 1, 0, 1},
  };
  // The edge rows go last, which makes four rows in the order mode, opacity, fillEdges,
  // fillEdgeSize.
  for (const ParamSpec& e : edgeFill("", "")) p.push_back(e);
  return p;
}

// Each layer adds six rows: its group, enable, mode, opacity and the two edge rows, so the four
// layers make 24. The group row comes before its members and has no parent itself.
std::vector<ParamSpec> mixerParams() {
  std::vector<ParamSpec> p;
  for (int n = 1; n <= 4; ++n) {
    // The group is named "layer1" while its members start with "layer1_"; the bare group name is
    // also what the members give as parent.
    const std::string group = "layer" + std::to_string(n), prefix = group + "_";
    // A group holds no value, so its defaults list is empty and the comparison of defaults is
    // skipped.
    p.push_back({group, kOfxParamTypeGroup, "Layer " + std::to_string(n), {}});
    p.push_back({prefix + "enable", kOfxParamTypeBoolean, "Enabled", {1}, kNone, kNone, kNone, kNone, group});
    p.push_back(
        {prefix + "mode", kOfxParamTypeChoice, "Blend Mode", {0}, kNone, kNone, kNone, kNone, group, "", 27});
    p.push_back({prefix + "opacity", kOfxParamTypeDouble, "Opacity", {1}, 0, 1, 0, 1, group});
    for (const ParamSpec& e : edgeFill(prefix, group)) p.push_back(e);
  }
  return p;
}

// Six clips: the background, the four optional layers and the output last. Clip names have a
// capital, "Layer1", unlike the parameter group "layer1".
std::vector<ClipSpec> mixerClips() {
  std::vector<ClipSpec> c{{"Source", "Background", false}};
  for (int n = 1; n <= 4; ++n) c.push_back({"Layer" + std::to_string(n), "Layer " + std::to_string(n), true});
  c.push_back({"Output", "Output", false});
  return c;
}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const std::vector<PluginSpec>& specs() {
  static const std::vector<PluginSpec> all = {
      {"Merge",
       "Merge",
       "Foreground over Background with opacity and blend mode.",
       "0.3.0",
       {{"Source", "Background", false}, {"Foreground", "Foreground", true}, {"Output", "Output", false}},
       mergeParams()},
      {"Mixer", "Mixer", "Background plus four layers, each with on/off, opacity and blend mode.", "0.3.0",
       mixerClips(), mixerParams()},
      {"SolidColor",
       "Solid Color",
       "Generates a frame of one color (RGB, HSV or hex).",
       "0.14.0",
       {{"Output", "Output", false}},
       {{"color", kOfxParamTypeRGB, "Color", {0.5, 0.5, 0.5}, kNone, kNone, kNone, kNone, "", "", 0, true},
        {"opacity", kOfxParamTypeDouble, "Opacity", {1}, 0, 1, 0, 1}}},
      {"RGBSeparator",
       "RGB Separator",
       "Splits the picture into red, green and blue, each on its own branch, combined again by an RGB "
       "Combiner.",
       "0.18.0",
       {{"Source", "Source", false}, {"Output", "Output", false}},
       {{"channel", kOfxParamTypeChoice, "Channel", {0}, kNone, kNone, kNone, kNone, "", "", 4, true}}},
      {"RGBCombiner",
       "RGB Combiner",
       "Builds a picture from three: red from Red, green from Green, blue from Blue.",
       "0.18.0",
       {{"Source", "Red", false},
        {"Green", "Green", true},
        {"Blue", "Blue", true},
        {"Output", "Output", false}},
       {}},
  };
  return all;
}

// One expected number is held against every dimension of the property. The emptiness check is
// needed because the loop would run zero times over a missing property and pass. An ASSERT leaves
// only this helper, so the caller goes on to the next property.
void expectValue(const PropertySet& props, const char* name, double want, const std::string& where) {
  if (std::isnan(want)) return;
  const std::vector<double> got = props.getDoubles(name);
  ASSERT_FALSE(got.empty()) << where << " has no " << name;
  for (double v : got) EXPECT_EQ(v, want) << where << " " << name;
}

TEST(BuiltinDescribe, EveryPlugInDescribesItselfClipsAndParameters) {
  for (const PluginSpec& spec : specs()) {
    SCOPED_TRACE(spec.name);
    HostedPlugin* plugin = builtin(spec.name);
    ASSERT_NE(plugin, nullptr);
    const PropertySet& d = plugin->descriptor->props;
    EXPECT_EQ(d.getString(kOfxPropLabel, 0, ""), spec.label);
    EXPECT_EQ(d.getString(kOfxImageEffectPluginPropGrouping, 0, ""), "Quenmark");
    EXPECT_EQ(d.getString(kOfxPropPluginDescription, 0, ""), spec.description);
    // Whole lists are compared, so an additional context or pixel depth fails just as a missing
    // one does.
    EXPECT_EQ(d.getStrings(kOfxImageEffectPropSupportedContexts),
              std::vector<std::string>{kOfxImageEffectContextGeneral});
    EXPECT_EQ(d.getStrings(kOfxImageEffectPropSupportedPixelDepths),
              std::vector<std::string>{kOfxBitDepthFloat});
    // The fallback of -1 keeps an unset property from passing as a real 0.
    EXPECT_EQ(d.getInt(kOfxImageEffectPropSupportsTiles, 0, -1), 0);
    EXPECT_EQ(d.getString(kQuenmarkComputeSupported, 0, ""), "true");
    EXPECT_EQ(d.getString("QuenmarkSince", 0, ""), spec.since);
    EXPECT_EQ(plugin->preferredContext(), kOfxImageEffectContextGeneral);

    EffectHandle* general = plugin->contextDescriptor(kOfxImageEffectContextGeneral);
    ASSERT_NE(general, nullptr);
    // A different count ends the test here, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(general->clips.size(), spec.clips.size());
    for (std::size_t i = 0; i < spec.clips.size(); ++i) {
      const Clip& clip = *general->clips[i];
      EXPECT_EQ(clip.name, spec.clips[i].name);
      EXPECT_EQ(clip.props.getString(kOfxPropLabel, 0, ""), spec.clips[i].label) << clip.name;
      EXPECT_EQ(clip.props.getInt(kOfxImageClipPropOptional, 0, -1), spec.clips[i].optional ? 1 : 0)
          << clip.name;
      EXPECT_EQ(clip.props.getStrings(kOfxImageEffectPropSupportedComponents),
                std::vector<std::string>{kOfxImageComponentRGBA})
          << clip.name;
    }

    ASSERT_EQ(general->paramSet.params.size(), spec.params.size());
    for (std::size_t i = 0; i < spec.params.size(); ++i) {
      const ParamSpec& want = spec.params[i];
      const Param& param = *general->paramSet.params[i];
      const std::string where = spec.name + "." + want.name;
      EXPECT_EQ(param.name, want.name);
      EXPECT_EQ(param.type, want.type) << where;
      const PropertySet& p = param.props;
      EXPECT_EQ(p.getString(kOfxPropLabel, 0, ""), want.label) << where;
      if (!want.defaults.empty()) {
        EXPECT_EQ(p.getDoubles(kOfxParamPropDefault), want.defaults) << where;
      }
      expectValue(p, kOfxParamPropMin, want.min, where);
      expectValue(p, kOfxParamPropMax, want.max, where);
      expectValue(p, kOfxParamPropDisplayMin, want.displayMin, where);
      expectValue(p, kOfxParamPropDisplayMax, want.displayMax, where);
      // Parent, show-when rule and hint are compared without a condition: a row that names none
      // demands that the parameter has none.
      EXPECT_EQ(p.getString(kOfxParamPropParent, 0, ""), want.parent) << where;
      EXPECT_EQ(p.getString("QuenmarkShowWhen", 0, ""), want.showWhen) << where;
      EXPECT_EQ(!p.getString(kOfxParamPropHint, 0, "").empty(), want.hinted) << where;
      if (want.options > 0) {
        const std::vector<std::string> options = p.getStrings(kOfxParamPropChoiceOption);
        ASSERT_EQ(int(options.size()), want.options) << where;
      }
    }
  }
}

// The table test compares only the number of options. Here the texts themselves are sampled, at
// both ends and in the middle of the blend modes, since a choice is stored as an index and a
// shifted list would change its meaning.
TEST(BuiltinDescribe, ChoiceTextsAndEditorHints) {
  const EffectHandle* merge = builtin("Merge")->contextDescriptor(kOfxImageEffectContextGeneral);
  const std::vector<std::string> modes =
      merge->paramSet.params[0]->props.getStrings(kOfxParamPropChoiceOption);
  // Must hold before index 26 is read below.
  ASSERT_EQ(modes.size(), 27u);
  EXPECT_EQ(modes[0], "Normal");
  EXPECT_EQ(modes[8], "Screen");
  EXPECT_EQ(modes[10], "Linear Dodge (Add)");
  EXPECT_EQ(modes[26], "Luminosity");

  const EffectHandle* separator = builtin("RGBSeparator")->contextDescriptor(kOfxImageEffectContextGeneral);
  EXPECT_EQ(separator->paramSet.params[0]->props.getStrings(kOfxParamPropChoiceOption),
            (std::vector<std::string>{"Red", "Green", "Blue", "Alpha"}));

  const EffectHandle* solid = builtin("SolidColor")->contextDescriptor(kOfxImageEffectContextGeneral);
  EXPECT_EQ(solid->paramSet.params[0]->props.getString("QuenmarkWidget", 0, ""), "colorentry");
}

// ReplyDefault tells the host that the plug-in did nothing and the host's standard behaviour
// applies. For the identity question that means the effect is not an identity and has to be
// rendered.
TEST(BuiltinActions, AnActionABuiltInDoesNotHandleAnswersReplyDefault) {
  for (const char* name : {"Merge", "Mixer", "SolidColor", "RGBSeparator", "RGBCombiner"}) {
    auto fx = instance(name, 4, 3);
    ASSERT_TRUE(fx);
    EXPECT_EQ(fx->action(kOfxActionCreateInstance), kOfxStatReplyDefault) << name;
    EXPECT_EQ(fx->action(kOfxActionInstanceChanged), kOfxStatReplyDefault) << name;
    // None of these five passes its source through unchanged.
    PropertySet in, out;
    // The identity question is asked about a point in time, so the arguments carry one.
    in.setDoubles(kOfxPropTime, {1.0});
    EXPECT_EQ(fx->action(kOfxImageEffectActionIsIdentity, &in, &out), kOfxStatReplyDefault) << name;
  }
}

}  // namespace
}  // namespace nuvrel::builtintest
