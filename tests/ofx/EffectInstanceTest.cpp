/*
 * Creates effect instances through a scripted plug-in and checks both sides of the exchange: the
 * properties, clips and parameters on the instance handle, and the actions the plug-in was sent.
 * ScriptedEffect holds the script, made of callbacks that add to the description and of answers
 * for single actions, and logs the actions in calls. A script has to be filled in before create,
 * which runs the description and then kOfxActionCreateInstance. Later tests call setProject on a
 * live instance to see what is recomputed, what the user's edits protect and when the plug-in is
 * asked again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "InstanceTestSupport.h"
#include "engine/ofxhost/Param.h"

namespace nuvrel {
namespace {

using ofxtest::defineParam;
using ofxtest::ScriptedEffect;
using Doubles = std::vector<double>;

// Follows one instance from creation to destruction in both contexts, with a fresh script for each
// so that the call log starts empty.
TEST(EffectInstanceCreate, BuildsTheInstanceHandleInEachContext) {
  for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
    SCOPED_TRACE(context);
    ScriptedEffect script;
    script.describeMore = [](EffectHandle& e) { defineParam(e, kOfxParamTypeDouble, "gain"); };
    std::string error;
    auto instance = script.create(context, nullptr, &error);
    ASSERT_TRUE(instance) << error;
    EffectHandle& h = *instance->handle;
    EXPECT_TRUE(instance->created);
    EXPECT_FALSE(h.isDescriptor);
    // instanceOf leads from a handle back to its instance. A descriptor handle has none, so it
    // must give null there.
    EXPECT_EQ(instanceOf(&h), instance.get());
    EXPECT_EQ(instanceOf(script.plugin->descriptor.get()), nullptr);
    EXPECT_EQ(h.props.getString(kOfxPropType, 0, ""), kOfxTypeImageEffectInstance);
    EXPECT_EQ(h.props.getString(kOfxImageEffectPropContext, 0, ""), context);
    EXPECT_EQ(h.props.getPointer(kOfxImageEffectPropPluginHandle, 0), script.plugin->descriptor.get());
    EXPECT_EQ(h.props.getInt(kOfxPropIsInteractive, 0, -1), 0);
    EXPECT_EQ(h.props.getInt(kOfxImageEffectInstancePropSequentialRender, 0, -1), 0);

    // The instance owns copies: clips and parameters point at the instance handle, not the descriptor.
    ASSERT_EQ(instance->inputClipNames(), std::vector<std::string>{"Source"});
    ASSERT_EQ(h.clips.size(), 2u);
    for (const auto& clip : h.clips) EXPECT_EQ(clip->owner, &h);
    // The output counts as connected from the start, while an input stays unconnected until it is
    // given a picture.
    EXPECT_EQ(h.findClip("Output")->props.getInt(kOfxImageClipPropConnected, 0, -1), 1);
    EXPECT_EQ(h.findClip("Source")->props.getInt(kOfxImageClipPropConnected, 0, -1), 0);
    ASSERT_TRUE(h.paramSet.find("gain"));
    EXPECT_EQ(h.paramSet.find("gain")->owner, &h);
    // Different addresses show that the parameter was copied from the context's descriptor, so
    // changing a value on one instance can't alter the description other instances are made from.
    EXPECT_NE(h.paramSet.find("gain"), script.plugin->contextDescriptor(context)->paramSet.find("gain"));

    // Its mandatory Source is not connected yet: the clip preferences wait for the render that
    // connects it.
    EXPECT_EQ(script.calls.back(), kOfxActionCreateInstance);
    EXPECT_FALSE(script.sent(kOfxImageEffectActionGetClipPreferences));
    // Releasing the instance sends the destroy action at once, which is why script must still be
    // alive here.
    instance.reset();
    EXPECT_EQ(script.calls.back(), kOfxActionDestroyInstance);
  }
}

// OK and ReplyDefault both count as success. Other answers tried here leave create with a null
// result and an error that names the action and its status.
TEST(EffectInstanceCreate, CreateInstanceStatus) {
  struct Case {
    OfxStatus answer;
    bool created;
    std::string error;
  };
  const Case cases[] = {
      {kOfxStatOK, true, ""},
      {kOfxStatReplyDefault, true, ""},
      {kOfxStatErrMemory, false, "kOfxActionCreateInstance failed: ErrMemory"},
      {kOfxStatFailed, false, "kOfxActionCreateInstance failed: Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedEffect script;
    // Captures c by reference, which holds because the script and the instance both end within
    // this turn of the loop.
    script.answers[kOfxActionCreateInstance] = [&](auto, auto) { return c.answer; };
    std::string error;
    auto instance = script.create(kOfxImageEffectContextFilter, nullptr, &error);
    EXPECT_EQ(bool(instance), c.created);
    EXPECT_EQ(error, c.error);
    instance.reset();
    // An instance that was never created is never destroyed either.
    EXPECT_EQ(script.sent(kOfxActionDestroyInstance), c.created);
  }
  // Asking for a context the plug-in never declared must fail with a message and not fall back to
  // the filter context.
  ScriptedEffect filterOnly;
  filterOnly.contexts = {kOfxImageEffectContextFilter};
  std::string error;
  EXPECT_FALSE(filterOnly.create(kOfxImageEffectContextGeneral, nullptr, &error));
  EXPECT_FALSE(error.empty());
}

TEST(EffectInstanceProject, PropertiesFollowTheProject) {
  struct Case {
    ProjectSettings project;
    double canonicalWidth;
    double lastFrame;
  };
  // Canonical width is pixel width times pixel aspect: 720 * 2.0 = 1440. The last frame is the
  // duration less one, so 48 gives 47, and a duration of 0.5 is held at 0 where the subtraction
  // would give -0.5.
  const Case cases[] = {
      {ProjectSettings{}, 1920, 0},
      {ProjectSettings{720, 576, 2.0, 25.0, 48.0}, 1440, 47},
      {ProjectSettings{1280, 720, 1.0, 30.0, 0.5}, 1280, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.canonicalWidth);
    ScriptedEffect script;
    auto instance = script.create(kOfxImageEffectContextFilter, &c.project);
    ASSERT_TRUE(instance);
    const PropertySet& p = instance->handle->props;
    const double h = c.project.height;
    // Size and extent are in canonical coordinates, so only the width is stretched by the pixel
    // aspect. The height is the plain pixel height.
    EXPECT_EQ(p.getDoubles(kOfxImageEffectPropProjectSize), (Doubles{c.canonicalWidth, h}));
    EXPECT_EQ(p.getDoubles(kOfxImageEffectPropProjectExtent), (Doubles{c.canonicalWidth, h}));
    EXPECT_EQ(p.getDoubles(kOfxImageEffectPropProjectOffset), (Doubles{0, 0}));
    // Plug-ins look the project's pixel aspect up by the published name; no other name carries it.
    EXPECT_EQ(p.getDouble("OfxImageEffectPropPixelAspectRatio", 0, 0), c.project.pixelAspect);
    EXPECT_EQ(p.find("OfxImageEffectPropProjectPixelAspectRatio"), nullptr);
    EXPECT_EQ(p.getDouble(kOfxImageEffectInstancePropEffectDuration, 0, 0), c.project.duration);
    EXPECT_EQ(p.getDouble(kOfxImageEffectPropFrameRate, 0, 0), c.project.frameRate);
    // Clips take range and pixel aspect from the project as well, and start as RGBA float before
    // any clip preferences have been asked for.
    for (const auto& clip : instance->handle->clips) {
      EXPECT_EQ(clip->props.getDoubles(kOfxImageEffectPropFrameRange), (Doubles{0, c.lastFrame}));
      EXPECT_EQ(clip->props.getDouble(kOfxImagePropPixelAspectRatio, 0, 0), c.project.pixelAspect);
      EXPECT_EQ(clip->props.getString(kOfxImageEffectPropComponents, 0, ""), kOfxImageComponentRGBA);
      EXPECT_EQ(clip->props.getString(kOfxImageEffectPropPixelDepth, 0, ""), kOfxBitDepthFloat);
    }
  }
}

TEST(EffectInstanceProject, SetProjectAsksAgainOnlyOnARealChange) {
  ScriptedEffect script;
  // Declared by the plug-in on its descriptor. The instance has to carry the 1 over and not fall
  // back to the 0 seen when nothing is declared.
  script.describeProps = [](PropertySet& p) { p.setInts(kOfxImageEffectInstancePropSequentialRender, {1}); };
  auto instance = script.create();
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->handle->props.getInt(kOfxImageEffectInstancePropSequentialRender, 0, 0), 1);
  // Connected by hand, because clip preferences are held back while the mandatory Source is
  // unconnected. Without this, the calls counted below would not be sent at all.
  instance->handle->findClip("Source")->props.setInts(kOfxImageClipPropConnected, {1});
  const std::size_t before = script.calls.size();
  // Created without a project, the instance already has the default settings, so passing them
  // again changes nothing and the plug-in isn't bothered.
  instance->setProject(ProjectSettings{});
  EXPECT_EQ(script.calls.size(), before);

  ProjectSettings nan;
  nan.frameRate = std::nan("");
  instance->setProject(nan);
  ASSERT_EQ(script.calls.size(), before + 1);
  EXPECT_EQ(script.calls.back(), kOfxImageEffectActionGetClipPreferences);
  instance->setProject(nan);  // NaN never equals itself: still a change
  EXPECT_EQ(script.calls.size(), before + 2);
  // A new project rewrites the clips' properties but must leave the connection state alone.
  EXPECT_EQ(instance->handle->findClip("Source")->props.getInt(kOfxImageClipPropConnected, 0, 0), 1);
}

// A position given in normalised coordinates lands in pixels and keeps its relative place when
// the project changes, unless the user moved it.
TEST(EffectInstanceProject, NormalisedDefaultsFollowTheProject) {
  ScriptedEffect script;
  script.describeMore = [](EffectHandle& e) {
    // Three parameters with the same default but different histories: "centre" is left alone,
    // "moved" gets a plain value and "keyed" gets a keyframe.
    for (const char* name : {"centre", "moved", "keyed"}) {
      PropertySet& p = defineParam(e, kOfxParamTypeDouble2D, name);
      p.setString(kOfxParamPropDoubleType, kOfxParamDoubleTypeXY);
      p.setString(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesNormalised);
      p.setDoubles(kOfxParamPropDefault, {0.5, 0.25});
    }
    // Normalised like the others but without a spatial double type, which is what decides whether
    // scaling applies.
    PropertySet& plain = defineParam(e, kOfxParamTypeDouble2D, "plain");
    plain.setString(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesNormalised);
    plain.setDoubles(kOfxParamPropDefault, {0.5, 0.25});
  };
  ProjectSettings anamorphic{720, 576, 2.0, 25.0, 10.0};
  auto instance = script.create(kOfxImageEffectContextFilter, &anamorphic);
  ASSERT_TRUE(instance);
  ParamSet& params = instance->handle->paramSet;
  // Works out to {720, 144}: x uses the canonical width of 1440, y the height of 576.
  const Doubles first{0.5 * 720 * 2.0, 0.25 * 576};
  for (const char* name : {"centre", "moved", "keyed"}) {
    EXPECT_EQ(params.find(name)->values(), first) << name;
    EXPECT_EQ(params.find(name)->props.getDoubles(kOfxParamPropDefault), first) << name;
  }
  // Not spatial: the default stays as the plug-in gave it.
  EXPECT_EQ(params.find("plain")->values(), (Doubles{0.5, 0.25}));

  params.find("moved")->setValues({100, 100});
  params.find("keyed")->setValueAt(3.0, {7, 8});
  // Read after the key is set, so the later comparison shows that the project change itself
  // altered nothing.
  const Doubles keyedValues = params.find("keyed")->values();
  instance->setProject(ProjectSettings{1280, 720, 1.0, 25.0, 10.0});
  // Works out to {640, 180}, from the original fractions 0.5 and 0.25. The default property moves
  // for all three parameters, even where the current value is kept, so a reset would land in the
  // right place for the new project.
  const Doubles second{0.5 * 1280, 0.25 * 720};
  EXPECT_EQ(params.find("centre")->values(), second);
  EXPECT_EQ(params.find("moved")->values(), (Doubles{100, 100}));
  EXPECT_EQ(params.find("keyed")->values(), keyedValues);
  EXPECT_EQ(params.find("keyed")->keys().at(3.0), (Doubles{7, 8}));
  for (const char* name : {"centre", "moved", "keyed"})
    EXPECT_EQ(params.find(name)->props.getDoubles(kOfxParamPropDefault), second) << name;
}

// A finite normalised default times the project's size may pass the largest double (1e308 across
// 1920 pixels): what is stored, as default and as value, is held at the largest double of its
// sign, at the making of the instance and at every change of project. A default that is no finite
// number counts as none.
TEST(EffectInstanceProject, NormalisedDefaultsScaleToFiniteNumbersOnly) {
  const double max = std::numeric_limits<double>::max();
  const struct {
    const char* what;
    const char* doubleType;
    const char* type;
    Doubles declared;
    Doubles onHd;     // 1920 x 1080, square pixels
    // The x factor here is 3840 * 2 = 7680 and the y factor 2160, against 1920 and 1080 before. So
    // 0.5 becomes 960 and then 3840, and 1e300 becomes 1.92e303 and then 7.68e303.
    Doubles onWider;  // 3840 x 2160, pixel aspect 2
  } cases[] = {
      {"a point past both sides",
       kOfxParamDoubleTypeXY,
       kOfxParamTypeDouble2D,
       {1e308, -1e308},
       {max, -max},
       {max, -max}},
      {"a point past one side",
       kOfxParamDoubleTypeXYAbsolute,
       kOfxParamTypeDouble2D,
       {0.5, 1e306},
       {960, max},
       {3840, max}},
      {"a large point within",
       kOfxParamDoubleTypeXY,
       kOfxParamTypeDouble2D,
       {1e300, -1e300},
       {1.92e303, -1.08e303},
       {7.68e303, -2.16e303}},
      {"an x past the largest double", kOfxParamDoubleTypeX, kOfxParamTypeDouble, {-1e308}, {-max}, {-max}},
      {"a y past it", kOfxParamDoubleTypeYAbsolute, kOfxParamTypeDouble, {1e308}, {max}, {max}},
      {"NaN and infinity declared",
       kOfxParamDoubleTypeXY,
       kOfxParamTypeDouble2D,
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()},
       {0, 0},
       {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedEffect script;
    script.describeMore = [&c](EffectHandle& e) {
      PropertySet& p = defineParam(e, c.type, "where");
      p.setString(kOfxParamPropDoubleType, c.doubleType);
      p.setString(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesNormalised);
      p.setDoubles(kOfxParamPropDefault, c.declared);
    };
    const ProjectSettings hd{1920, 1080, 1.0, 25.0, 10.0};
    auto instance = script.create(kOfxImageEffectContextFilter, &hd);
    ASSERT_TRUE(instance);
    // A reference into the instance's own parameter set, read again after the project change
    // below, so it also relies on setProject updating the parameter in place.
    const Param& where = *instance->handle->paramSet.find("where");
    // Each finite, then equal within rounding, which alone would take an infinity for the largest
    // double: they are a single step apart.
    const auto expect = [](const Doubles& numbers, const Doubles& wanted) {
      // A failed ASSERT leaves just this lambda, before the loop could index past the end of the
      // shorter list. The test itself goes on.
      ASSERT_EQ(numbers.size(), wanted.size());
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_TRUE(std::isfinite(numbers[i])) << i << ": " << numbers[i];
        EXPECT_DOUBLE_EQ(numbers[i], wanted[i]) << i;
      }
    };
    expect(where.values(), c.onHd);
    expect(where.props.getDoubles(kOfxParamPropDefault), c.onHd);
    // Still on its default, the value follows the project.
    instance->setProject(ProjectSettings{3840, 2160, 2.0, 25.0, 10.0});
    expect(where.values(), c.onWider);
    expect(where.props.getDoubles(kOfxParamPropDefault), c.onWider);
  }
}

// Creation is timed and shows up by name. Clip preferences must be absent, since the unconnected
// Source keeps that action from being sent.
TEST(EffectInstanceActions, TimedActionsReachTheDiagnostics) {
  ScriptedEffect script;
  auto instance = script.create();
  ASSERT_TRUE(instance);
  const std::string times = script.plugin->actionTimes();
  EXPECT_NE(times.find("CreateInstance"), std::string::npos) << times;
  EXPECT_EQ(times.find("GetClipPreferences"), std::string::npos) << times;
  // Passes the action on to the plug-in, so it must be the latest entry in the log.
  instance->syncPrivateData();
  EXPECT_EQ(script.calls.back(), kOfxActionSyncPrivateData);
}

}  // namespace
}  // namespace nuvrel
