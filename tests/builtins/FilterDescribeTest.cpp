// What the filter built-ins describe, as tables: Blur, Sharpen, Lens, Glow and Camera Shake with
// their clips and every parameter's defaults, ranges and editor hints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescribeTable.h"
#include "engine/image/CameraShake.h"

namespace nuvrel::builtintest {
namespace {

// The five tables share this pair. Each tuple is name, label, optional, and expectDescribed
// compares by index, so the source must stay first.
const std::vector<std::tuple<std::string, std::string, bool>> kClips = {{"Source", "Source", false},
                                                                        {"Output", "Output", false}};

// A hinted double or 2D double: its default and display range on every dimension, then any hard
// range and further properties.
ParamRow dbl(const std::string& name, const std::string& label, double value, double lo, double hi,
             TextProps texts = {}, NumberProps more = {}, bool twoD = false) {
  // expectParam compares whole vectors, so a 2D row needs its number twice: a default of 10 is
  // listed as {10, 10}.
  const int n = twoD ? 2 : 1;
  NumberProps numbers = {{kOfxParamPropDefault, std::vector<double>(n, value)},
                         {kOfxParamPropDisplayMin, std::vector<double>(n, lo)},
                         {kOfxParamPropDisplayMax, std::vector<double>(n, hi)}};
  // Insert keeps a key that is already there, so further numbers can add properties but cannot
  // replace the default or display range set above.
  numbers.insert(more.begin(), more.end());
  return {name, twoD ? kOfxParamTypeDouble2D : kOfxParamTypeDouble, label, true, numbers, texts};
}

// No further numbers are passed on, so a 2D row makes no statement about a hard range.
ParamRow dbl2(const std::string& name, const std::string& label, double value, double lo, double hi,
              TextProps texts = {}) {
  return dbl(name, label, value, lo, hi, std::move(texts), {}, true);
}

// One value per bound, which fits one-dimensional parameters; a 2D parameter would need two in
// each list.
NumberProps hardRange(double lo, double hi) { return {{kOfxParamPropMin, {lo}}, {kOfxParamPropMax, {hi}}}; }

// The expected default is the first option, and a default among the further numbers would be
// ignored, because insert does not overwrite. The full option list is compared, so a renamed or
// moved entry fails.
ParamRow pick(const std::string& name, const std::string& label, std::vector<std::string> options,
              TextProps texts = {}, NumberProps more = {}) {
  NumberProps numbers = {{kOfxParamPropDefault, {0}}};
  numbers.insert(more.begin(), more.end());
  texts[kOfxParamPropChoiceOption] = std::move(options);
  return {name, kOfxParamTypeChoice, label, true, numbers, texts};
}

// Number properties are compared as doubles, so the switch's state is written as 1.0 or 0.0.
ParamRow toggle(const std::string& name, const std::string& label, bool on, TextProps texts = {}) {
  return {name, kOfxParamTypeBoolean, label, true, {{kOfxParamPropDefault, {on ? 1.0 : 0.0}}}, texts};
}

// The default is a string and therefore stands among the texts, not the numbers. Position counts
// as for other rows: Glow has this row last and Camera Shake has it first.
ParamRow since(const std::string& version) {
  return {"qmSince",
          kOfxParamTypeString,
          "Introduced in Zelvo",
          false,
          {{kOfxParamPropSecret, {1}}, {kOfxParamPropPersistant, {1}}, {kOfxParamPropAnimates, {0}}},
          {{kOfxParamPropDefault, {version}}}};
}

// A rule reads "parameter:value", where a choice is given by its index: "mode:3" is Mosaic in
// Blur. Rows without a rule are still tested, because expectParam then demands that the property
// is empty.
TextProps showWhen(const std::string& rule) { return {{"QuenmarkShowWhen", {rule}}}; }
// The double type is not among editorHints, so a row that omits it does not demand its absence.
TextProps angle() { return {{kOfxParamPropDoubleType, {kOfxParamDoubleTypeAngle}}}; }

NodeTable blur() {
  // The size row carries two texts, its rule for mode 0 and the name of the switch that links its
  // two values.
  TextProps linked = showWhen("mode:0");
  linked["QuenmarkLinkedBy"] = {"linkSize"};
  TextProps angled = showWhen("mode:1");
  // Adds the double type to the rule. The temporary map from angle() lives until the end of the
  // statement, long enough for its one entry to be copied.
  angled.insert(*angle().begin());
  return {
      "Blur",
      "Blur",
      "Soft horizontal / vertical blur, directional (motion) blur, radial (zoom) blur or mosaic.",
      "0.18.0",
      kClips,
      {pick("mode", "Mode", {"Horizontal / vertical", "Directional", "Radial", "Mosaic"}),
       toggle("linkSize", "Link sizes", true, showWhen("mode:0")),
       dbl2("size", "Size (horizontal / vertical)", 10, 0, 200, linked),
       dbl("angle", "Angle", 0, -180, 180, angled), dbl("length", "Length", 20, 0, 300, showWhen("mode:1")),
       dbl2("centre", "Center", 0, -1000, 1000, showWhen("mode:2")),
       dbl("amount", "Amount", 0.2, 0, 1, showWhen("mode:2")),
       dbl("mosaicSize", "Block size", 16, 1, 200, showWhen("mode:3"))}};
}

// None of these rows has a show-when rule, so the test also fails if one of the three gets a
// condition.
NodeTable sharpen() {
  return {"Sharpen",
          "Sharpen",
          "Unsharp-mask sharpening with amount, radius and threshold.",
          "0.18.0",
          kClips,
          {dbl("amount", "Amount", 0.5, 0, 3), dbl("radius", "Radius", 2, 0.5, 20),
           dbl("threshold", "Threshold", 0, 0, 0.2)}};
}

// The amount and amountXY rows carry opposite rules on separateXY, so one of the two applies at a
// time. The scale row shows how the ranges differ: 100 to 400 is displayed, while 10 to 1000 is
// accepted.
NodeTable lens() {
  return {"Lens",
          "Lens",
          "Bulges the picture out or pinches it in around a point.",
          "0.18.0",
          kClips,
          {dbl2("centre", "Center", 0, -1000, 1000), dbl("radius", "Size", 50, 1, 200),
           toggle("separateXY", "Separate X / Y", false),
           dbl("amount", "Amount", 30, -100, 100, showWhen("separateXY:0")),
           dbl2("amountXY", "Amount X / Y", 30, -100, 100, showWhen("separateXY:1")),
           toggle("exponential", "Exponential curve", false),
           dbl("curve", "Curve", 2, 0.2, 8, showWhen("exponential:1")),
           dbl("scale", "Scale", 100, 100, 400, {}, hardRange(10, 1000))}};
}

// Hard ranges are often wider than displayed ones here: size displays 2 to 400 but accepts 0 to
// 10000.
NodeTable glow() {
  return {"Glow",
          "Glow",
          "A glow around the bright parts of the picture, spread as a lens scatters light: threshold, size, "
          "spread, tint.",
          "0.28.0",
          kClips,
          {dbl("threshold", "Threshold", 0.7, 0, 1, {}, hardRange(0, 1)),
           dbl("softness", "Softness", 0.5, 0, 1, {}, hardRange(0, 1)),
           dbl("size", "Size", 50, 2, 400, {}, hardRange(0, 10000)),
           dbl("spread", "Spread", 0.8, 0, 1, {}, hardRange(0, 1)),
           dbl("intensity", "Intensity", 1, 0, 4, {}, hardRange(0, 100)),
           {"tint", kOfxParamTypeRGB, "Tint", true, {{kOfxParamPropDefault, {1, 1, 1}}}, {}},
           dbl("saturation", "Saturation", 1, 0, 2, {}, hardRange(0, 4)),
           pick("blend", "Blend", {"Screen", "Add"}),
           pick("output", "Output", {"Picture with glow", "Glow only"}),
           toggle("linearLight", "Glow in linear light", true),
           since("0.28.0")}};
}

NodeTable cameraShake() {
  std::vector<std::string> presets;
  // The option texts come from the engine's own preset list, so the choice must offer the same
  // names in the same order, and a new preset needs no change here.
  for (const ShakePreset& p : cameraShakePresets()) presets.push_back(p.name);
  // An integer row has no helper, so its numbers are gathered by hand. The displayed minimum is 1
  // although the hard minimum is 0.
  NumberProps variation = hardRange(0, 9999);
  variation[kOfxParamPropDefault] = {1};
  variation[kOfxParamPropDisplayMin] = {1};
  variation[kOfxParamPropDisplayMax] = {100};
  variation[kOfxParamPropAnimates] = {0};
  return {
      "CameraShake",
      "Camera Shake",
      "Shakes the picture like a handheld or rattled camera, with motion blur; presets calm it down or build "
      "it up over the clip.",
      "0.30.0",
      kClips,
      {since("0.30.0"),
       pick("preset", "Preset", presets, {}, {{kOfxParamPropAnimates, {0}}}),
       {"applyPreset", kOfxParamTypePushButton, "Apply Preset", true, {}, {}},
       dbl("amount", "Amount", 100, 0, 200, {}, hardRange(0, 200)),
       dbl("shakeX", "Shake X", 20, 0, 200, {}, hardRange(0, 10000)),
       dbl("shakeY", "Shake Y", 15, 0, 200, {}, hardRange(0, 10000)),
       dbl("rotation", "Rotation", 1, 0, 10, angle(), hardRange(0, 180)),
       dbl("rate", "Rate", 6, 0.1, 20, {}, hardRange(0, 100)),
       {"variation", kOfxParamTypeInteger, "Variation", true, variation, {}},
       toggle("motionBlur", "Motion Blur", true),
       dbl("shutterAngle", "Shutter Angle", 180, 0, 360, angle(), hardRange(0, 360)),
       pick("edges", "Edges", {"Repeat edge pixels", "Transparent"}),
       dbl("zoom", "Zoom", 100, 100, 150, {}, hardRange(10, 1000))}};
}

// An ASSERT inside expectDescribed leaves that call only, so the remaining tables are still
// checked after one fails. None of the five clears computeSupported, so each plug-in must declare
// compute support.
TEST(FilterDescribe, EveryNodeDescribesItsTable) {
  for (const NodeTable& table : {blur(), sharpen(), lens(), glow(), cameraShake()}) expectDescribed(table);
}

}  // namespace
}  // namespace nuvrel::builtintest
