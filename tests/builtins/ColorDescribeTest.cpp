// What the colour and keying built-ins describe, as tables: descriptor texts, clips, and every
// parameter with its default, ranges, editor hints and show-when rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescribeTable.h"

namespace nuvrel::builtintest {
namespace {

// Writes down by hand what each colour and keying node should describe, then compares those tables
// with the registered built-ins. Small row builders produce one parameter each, and modifiers take
// a row by value and return the changed copy, so they nest around a builder. A function per node
// assembles the rows into a table, and one test passes every table to expectDescribed. The tables
// hold no curve points, so a second test reads those from the descriptors directly.
const std::vector<std::tuple<std::string, std::string, bool>> kSourceAndOutput = {
    {"Source", "Source", false}, {"Output", "Output", false}};

// A double with its default and display range.
ParamRow slider(const std::string& name, const std::string& label, bool hinted, double value,
                double displayMin, double displayMax) {
  // Only the display range is filled in here. A parameter that also has hard limits gets them from
  // hard(), so a plain slider row has no Min or Max entry.
  return {name,
          kOfxParamTypeDouble,
          label,
          hinted,
          {{kOfxParamPropDefault, {value}},
           {kOfxParamPropDisplayMin, {displayMin}},
           {kOfxParamPropDisplayMax, {displayMax}}},
          {}};
}

// Hard limits are separate from the slider's display range and may be wider: exposure shows -4 to
// 4 but has limits of -10 to 10.
ParamRow hard(ParamRow row, double min, double max) {
  row.numbers[kOfxParamPropMin] = {min};
  row.numbers[kOfxParamPropMax] = {max};
  return row;
}

// Replaces the whole value list of the property with this one string, so when calls nest on the
// same property the outermost one wins.
ParamRow text(ParamRow row, const std::string& property, const std::string& value) {
  row.texts[property] = {value};
  return row;
}

// The numeric counterpart of text(), mostly used for flags such as kOfxParamPropSecret, where 1
// means set and 0 means cleared.
ParamRow number(ParamRow row, const std::string& property, double value) {
  row.numbers[property] = {value};
  return row;
}

// The default is a zero-based index into options: the keyer's method has 1, which selects "HSL
// qualifier". Show-when texts such as "method:1" use the same index, so reordering options changes
// their meaning too.
ParamRow choice(const std::string& name, const std::string& label, int value,
                std::vector<std::string> options, bool hinted = true) {
  return {name,
          kOfxParamTypeChoice,
          label,
          hinted,
          {{kOfxParamPropDefault, {double(value)}}},
          {{kOfxParamPropChoiceOption, std::move(options)}}};
}

// Numbers in a row are doubles, so the default is stored as 1.0 or 0.0. Toggles always expect a
// hint.
ParamRow toggle(const std::string& name, const std::string& label, bool value) {
  return {name, kOfxParamTypeBoolean, label, true, {{kOfxParamPropDefault, {value ? 1.0 : 0.0}}}, {}};
}

// A hidden, saved, non-animating string. Its default repeats the 0.28.0 in the fourth field of the
// three tables that use this row, so a table with a different value there can't share it
// unchanged.
ParamRow since() {
  return {"qmSince",
          kOfxParamTypeString,
          "Introduced in Zelvo",
          false,
          {{kOfxParamPropSecret, {1}}, {kOfxParamPropPersistant, {1}}, {kOfxParamPropAnimates, {0}}},
          {{kOfxParamPropDefault, {"0.28.0"}}}};
}

// The curve count comes from the number of labels, but the colours are passed separately and must
// supply three numbers per curve: five labels need 15 values, three need 9.
ParamRow curvesParam(const std::string& name, const std::string& widget, bool animates,
                     const std::vector<std::string>& labels, std::vector<double> colours) {
  return {name,
          kOfxParamTypeParametric,
          "Curves",
          true,
          {{kOfxParamPropParametricDimension, {double(labels.size())}},
           {kOfxParamPropParametricRange, {0.0, 1.0}},
           {kOfxParamPropAnimates, {animates ? 1.0 : 0.0}},
           {kOfxParamPropParametricUIColour, std::move(colours)}},
          {{kOfxParamPropDimensionLabel, labels}, {"QuenmarkWidget", {widget}}}};
}

// Gives two rows per wheel: a 2D position centred on 0 within -1 to 1, and a slider for the master
// value. The slider's widget text "master:lift" names the wheel it belongs to, and both names
// derive from the same argument, so they can't drift apart.
std::vector<ParamRow> wheel(const std::string& name, const std::string& label, double master,
                            double displayMin, double displayMax) {
  ParamRow w{name,
             kOfxParamTypeDouble2D,
             label,
             true,
             {{kOfxParamPropDefault, {0, 0}},
              {kOfxParamPropMin, {-1, -1}},
              {kOfxParamPropMax, {1, 1}},
              {kOfxParamPropDisplayMin, {-1, -1}},
              {kOfxParamPropDisplayMax, {1, 1}}},
             {{"QuenmarkWidget", {"wheel"}}}};
  // The master gets a display range only, unlike the 2D row above, which states hard limits as
  // well.
  return {w, text(slider(name + "Master", label, true, master, displayMin, displayMax), "QuenmarkWidget",
                  "master:" + name)};
}

NodeTable colorCorrection() {
  NodeTable t{
      "Color",
      "Color Correction",
      "Lift / gamma / gain wheels, exposure in stops, temperature, tint, contrast with pivot, saturation.",
      "0.9.0",
      kSourceAndOutput,
      {}};
  // The master defaults are the neutral values, 0 for lift and 1 for gamma and gain. The gamma
  // call, for example, yields "gamma" at 0, 0 and "gammaMaster" at 1, shown from 0.2 to 3.
  for (const auto& w : {wheel("lift", "Lift", 0, -0.5, 0.5), wheel("gamma", "Gamma", 1, 0.2, 3),
                        wheel("gain", "Gain", 1, 0, 3)})
    t.params.insert(t.params.end(), w.begin(), w.end());
  // The tempTintRange row states two different values: its default is index 0, "Standard", while
  // QuenmarkNewNodeValue holds "Double". That second value is an option's label, not its index, so
  // renaming the option means changing both places.
  const std::vector<ParamRow> rest = {
      text(hard(slider("exposure", "Exposure", true, 0, -4, 4), -10, 10), "QuenmarkWidget", "wheelrow"),
      choice("exposureCurve", "Exposure in", 0,
             {"Rec.709 (gamma 2.4)", "sRGB", "Linear", "ARRI LogC3", "Sony S-Log3", "ACEScct"}),
      slider("temperature", "Temperature", true, 0, -100, 100),
      slider("tint", "Tint", true, 0, -100, 100),
      text(choice("tempTintRange", "Temperature / tint range", 0, {"Standard", "Double"}),
           "QuenmarkNewNodeValue", "Double"),
      slider("contrast", "Contrast", true, 1, 0, 2),
      slider("pivot", "Contrast pivot", true, 0.33, 0, 1),
      slider("saturation", "Saturation", true, 1, 0, 2),
      slider("hueShift", "Hue shift", true, 0, -180, 180)};
  t.params.insert(t.params.end(), rest.begin(), rest.end());
  return t;
}

// The five labels set the parametric dimension to 5, the same count that the identity curve test
// below asserts.
NodeTable curves() {
  return {"Curves",
          "Curves",
          "An RGB curve, a curve for each channel and a Luminance curve, drawn over the histogram of the "
          "picture.",
          "0.27.0",
          kSourceAndOutput,
          {curvesParam("curves", "curves", true, {"RGB", "Red", "Green", "Blue", "Luminance"},
                       {0.85, 0.85, 0.85, 0.9, 0.3, 0.3, 0.35, 0.8, 0.4, 0.35, 0.55, 0.95, 0.65, 0.65, 0.65}),
           toggle("toneOnly", "RGB curves change tone only", false)}};
}

// The gain slider shows 0 to 2 but has hard limits of 0 to 4, so values above the display range
// remain valid.
NodeTable hsvSaturation() {
  return {"HsvSaturation",
          "HSV Saturation",
          "Richer, denser color that darkens as it saturates, the brightest channel of each pixel kept.",
          "0.28.0",
          kSourceAndOutput,
          {since(), hard(slider("satGain", "Saturation gain", true, 1, 0, 2), 0, 4)}};
}

// These curves differ from those of the Curves node in their widget and in not animating. The
// description is joined from adjacent literals, so the space at the end of each piece is part of
// the expected text.
NodeTable colorWarper() {
  return {"ColorWarper",
          "Color Warper",
          "Hue vs Hue, Hue vs Saturation and Hue vs Luminance curves that turn one range of hues, make it "
          "richer or "
          "grayer, brighter or darker.",
          "0.28.0",
          kSourceAndOutput,
          {since(), curvesParam("hueCurves", "huecurves", false,
                                {"Hue vs Hue", "Hue vs Saturation", "Hue vs Luminance"},
                                {0.85, 0.85, 0.85, 0.9, 0.55, 0.3, 0.75, 0.75, 0.55})}};
}

NodeTable avidLut() {
  // Both LUT strings share the widget and don't animate. They differ in the hint, the default and,
  // through number() below, in lutScope being secret.
  const auto lutText = [](const std::string& name, const std::string& label, bool hinted,
                          const std::string& value) {
    return ParamRow{name,
                    kOfxParamTypeString,
                    label,
                    hinted,
                    {{kOfxParamPropAnimates, {0}}},
                    {{kOfxParamPropDefault, {value}}, {"QuenmarkWidget", {"avidlut"}}}};
  };
  return {"AvidLut",
          "Avid LUT",
          "Applies one of the LUTs Media Composer has for the project (project, shared or system LUTs), with "
          "a mix.",
          "0.23.0",
          kSourceAndOutput,
          {lutText("lutName", "LUT", true, ""),
           number(lutText("lutScope", "LUT folder", false, "Project"), kOfxParamPropSecret, 1),
           hard(slider("mix", "Mix", true, 100, 0, 100), 0, 100)}};
}

// Gives an enable toggle and four sliders for one key range. Scale is the top of the low and high
// sliders, and the softness sliders end at half of it: 360 for hue gives softness up to 180, and 1
// for saturation gives 0.5.
std::vector<ParamRow> qualifier(const std::string& prefix, const std::string& label, bool on, double low,
                                double high, double lowSoft, double highSoft, double scale) {
  // This lambda adds the widget and the show-when rule. It is unrelated to the row's own hinted
  // flag, which stays false for the four sliders. Index 1 is "HSL qualifier" in the keyer's method
  // choice, so the two must change together.
  const auto hinted = [](ParamRow row) {
    return text(text(std::move(row), "QuenmarkWidget", "qualifier"), "QuenmarkShowWhen", "method:1");
  };
  return {hinted(toggle(prefix + "Enable", label, on)),
          hinted(slider(prefix + "Low", label + " Low", false, low, 0, scale)),
          hinted(slider(prefix + "High", label + " High", false, high, 0, scale)),
          hinted(slider(prefix + "LowSoft", label + " Low soft", false, lowSoft, 0, scale / 2)),
          hinted(slider(prefix + "HighSoft", label + " High soft", false, highSoft, 0, scale / 2))};
}

NodeTable keyer() {
  // The key colour is written as floats widened to double because 0.15f becomes about 0.150000006,
  // a different number from the double 0.15. In the alias text, the part after the equals sign
  // repeats an option label exactly.
  NodeTable t{"Keyer",
              "Keyer",
              "Keys out any color (HSL qualifier or color difference); outputs the foreground with alpha for "
              "Merge / Mixer.",
              "0.10.0",
              kSourceAndOutput,
              {{"keyColor",
                kOfxParamTypeRGB,
                "Key Color",
                true,
                {{kOfxParamPropDefault, {double(0.15f), double(0.7f), double(0.25f)}}},
                {}},
               text(choice("method", "Method", 1, {"Color difference", "HSL qualifier"}),
                    kQuenmarkChoiceAliases, "Hue range=HSL qualifier"),
               slider("gain", "Matte gain", true, 1, 0, 4),
               text(slider("balance", "Balance", true, 0.5, 0, 1), "QuenmarkShowWhen", "method:0")}};
  // The arguments run low, high, low softness, high softness, scale. Hue therefore starts at 90 to
  // 150 with a softness of 20 on both sides, while saturation is soft by 0.1 at its low end only.
  for (const auto& q : {qualifier("hue", "Hue", true, 90, 150, 20, 20, 360),
                        qualifier("sat", "Saturation", true, 0.2, 1, 0.1, 0, 1),
                        qualifier("lum", "Luminance", true, 0, 1, 0, 0, 1)})
    t.params.insert(t.params.end(), q.begin(), q.end());
  // The parent is given by name, so it has to equal the name of a group row in the list below,
  // "matteAdjust" or "outputGroup".
  const auto in = [](ParamRow row, const std::string& group) {
    return text(std::move(row), kOfxParamPropParent, group);
  };
  // Group rows carry no numbers or texts; the rows wrapped in in() point to them. The qmPreview
  // row has no parent, and its nested number() calls set three different properties, so their
  // order doesn't matter.
  const std::vector<ParamRow> rest = {
      {"matteAdjust", kOfxParamTypeGroup, "Matte adjustments", false, {}, {}},
      in(slider("preBlur", "Pre-filter", true, 0, 0, 20), "matteAdjust"),
      in(slider("blackClip", "Black clip", true, 0, 0, 1), "matteAdjust"),
      in(slider("whiteClip", "White clip", true, 1, 0, 1), "matteAdjust"),
      in(slider("cleanBlack", "Clean black", true, 0, 0, 10), "matteAdjust"),
      in(slider("cleanWhite", "Clean white", true, 0, 0, 10), "matteAdjust"),
      in(slider("shrinkGrow", "Shrink / grow", true, 0, -20, 20), "matteAdjust"),
      in(slider("soften", "Blur radius", true, 0, 0, 20), "matteAdjust"),
      in(slider("inOutRatio", "In/Out ratio", true, 0, -1, 1), "matteAdjust"),
      number(in(slider("cleanBackground", "cleanBackground", false, 0, 0, 1), "matteAdjust"),
             kOfxParamPropSecret, 1),
      number(in(slider("cleanForeground", "cleanForeground", false, 0, 0, 1), "matteAdjust"),
             kOfxParamPropSecret, 1),
      {"outputGroup", kOfxParamTypeGroup, "Output", false, {}, {}},
      in(slider("despill", "Despill", true, 1, 0, 1), "outputGroup"),
      in(toggle("invert", "Invert matte", false), "outputGroup"),
      text(in(choice("output", "Output", 1,
                     {"Qualification", "Inverse qualification", "Matte", "Despilled source"}),
              "outputGroup"),
           kQuenmarkChoiceAliases, "Keyed foreground=Inverse qualification"),
      number(number(number(choice("qmPreview", "Viewer", 0, {"Result", "Alpha", "Inner", "Outer", "Original"},
                                  false),
                           kOfxParamPropSecret, 1),
                    kOfxParamPropPersistant, 0),
             kOfxParamPropAnimates, 0)};
  t.params.insert(t.params.end(), rest.begin(), rest.end());
  return t;
}

// Each level is tied to one choice of keyOut: blackLevel shows for index 0, "Darks", and
// whiteLevel for index 1, "Brights". The blur slider shows up to 50 but has a hard limit of 1000.
NodeTable lumaKey() {
  return {
      "LumaKey",
      "Luma Key",
      "Removes the black bottom (or the white top) of the picture: fire, sparks and smoke shot on black, "
      "ready to "
      "go over a background with Merge.",
      "0.28.0",
      kSourceAndOutput,
      {choice("keyOut", "Key out", 0, {"Darks", "Brights"}),
       choice("keyFrom", "Key from", 0, {"Luma (Rec.709)", "Brightest channel"}),
       text(hard(slider("blackLevel", "Black level", true, 0, 0, 1), 0, 1), "QuenmarkShowWhen", "keyOut:0"),
       text(hard(slider("whiteLevel", "White level", true, 1, 0, 1), 0, 1), "QuenmarkShowWhen", "keyOut:1"),
       hard(slider("range", "Range", true, 0.25, 0, 1), 0, 1),
       hard(slider("blur", "Blur", true, 0, 0, 50), 0, 1000), toggle("invert", "Invert", false),
       choice("output", "Output", 0, {"Keyed picture", "Matte"}), since()}};
}

TEST(ColorDescribe, EachNodeDescribesItsClipsAndParametersAsTabled) {
  // A table is compared only if it is listed here, so a new node function also needs an entry in
  // this loop.
  for (const NodeTable& table :
       {colorCorrection(), curves(), hsvSaturation(), colorWarper(), avidLut(), keyer(), lumaKey()})
    expectDescribed(table);
}

TEST(ColorDescribe, CurvesStartAsIdentityCurvesWhileHueCurvesStartEmpty) {
  // Reads the curves a parameter has in the general context's descriptor, before any instance
  // exists. Both names must belong to a registered node and one of its parameters.
  const auto curvesOf = [](const std::string& node, const std::string& param) {
    const EffectHandle* d = builtin(node)->contextDescriptor(kOfxImageEffectContextGeneral);
    return d->paramSet.find(param)->curves();
  };
  const ParamCurveSet tone = curvesOf("Curves", "curves");
  // Checked before the loop, which would pass without comparing anything if the set were empty.
  ASSERT_EQ(tone.size(), 5u);
  for (const ParamCurve& curve : tone) EXPECT_EQ(curve, (ParamCurve{{0.0, 0.0}, {1.0, 1.0}}));
  for (const ParamCurve& curve : curvesOf("ColorWarper", "hueCurves")) EXPECT_TRUE(curve.empty());
}

}  // namespace
}  // namespace nuvrel::builtintest
