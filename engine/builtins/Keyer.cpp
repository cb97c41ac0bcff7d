// Keyer: keys out a colour by an HSL qualifier or by colour difference against a screen colour,
// cleans the matte, despills, and outputs the foreground, the qualified colour, the matte or the
// despilled source.

#include <algorithm>
#include <cmath>
#include <string>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/BoxBlur.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"
#include "engine/image/Keying.h"

namespace nuvrel::builtins {

namespace {

// Pulls a matte from the picture, refines it and combines it with the unblurred picture into the
// chosen output. Calls come in through keyerMain and reach describeInContext or render by way of
// dispatch and the kKeyer table. Render gives renderKey one settings reader and two routes,
// keyImage for the CPU and keyOnDevice for the compute path. The device route works through a few
// scratch pictures in a fixed order: straight picture, optional blur, matte, matte cleaning, final
// blend. The suites slot must have its host from setHost before the first action.
SuitesSlot g_suites;

// Far past every slider, inside float, and with whole radii that fit an int.
constexpr double kSettingLimit = 1 << 20;
// Serves both as the parameter's default and as the fallback in readSettings, so a broken colour
// reads as the one a new node starts with.
constexpr float kDefaultKeyColor[3] = {0.15f, 0.7f, 0.25f};

// The 1 in "method:1" is the index of HSL qualifier in the method choice, so reordering that
// choice would show these controls for the wrong method.
void setQualifierHints(const Suites& s, OfxParamSetHandle params, const std::string& name) {
  setParamString(s, params, name.c_str(), "QuenmarkWidget", "qualifier");
  setParamString(s, params, name.c_str(), "QuenmarkShowWhen", "method:1");
}

// Builds the names from the prefix: "hue" gives hueEnable, hueLow, hueHigh, hueLowSoft and
// hueHighSoft. readQualifier puts the same names together again, so the suffixes must match there.
// The scale is the channel's full span: with 360 the low and high sliders reach 360 and the soft
// ones 180.
void defineQualifier(const Suites& s, OfxParamSetHandle params, const std::string& prefix,
                     const std::string& label, const QualifierRange& range, double scale) {
  defineBooleanParam(s, params, (prefix + "Enable").c_str(), label.c_str(),
                     "Use this channel in the qualifier.", range.enabled);
  const struct {
    const char* suffix;
    const char* labelSuffix;
    double value, displayMax;
  } doubles[] = {{"Low", " Low", range.low, scale},
                 {"High", " High", range.high, scale},
                 {"LowSoft", " Low soft", range.lowSoft, scale / 2.0},
                 {"HighSoft", " High soft", range.highSoft, scale / 2.0}};
  for (const auto& d : doubles) {
    const std::string name = prefix + d.suffix;
    defineDoubleParam(s, params, kOfxParamTypeDouble, name.c_str(), (label + d.labelSuffix).c_str(), "",
                      d.value, 0.0, d.displayMax);
    setQualifierHints(s, params, name);
  }
  setQualifierHints(s, params, prefix + "Enable");
}

void defineMatteAdjustments(const Suites& s, OfxParamSetHandle params) {
  const char* group = "matteAdjust";
  // The group is defined ahead of the parameters that name it as their parent.
  defineParam(s, params, kOfxParamTypeGroup, group, "Matte adjustments");
  const struct {
    const char *name, *label, *hint;
    double value, displayMin, displayMax;
  } doubles[] = {
      {"preBlur", "Pre-filter",
       "Blurs the picture (pixels) before pulling the matte: calms noise and compression.", 0, 0, 20},
      {"blackClip", "Black clip",
       "Matte values at or below this become fully transparent: clears what's left of the screen.", 0, 0, 1},
      {"whiteClip", "White clip",
       "Matte values at or above this become fully solid: firms up the foreground.", 1, 0, 1},
      {"cleanBlack", "Clean black", "Removes solid specks up to this size (pixels) from the keyed-out area.",
       0, 0, 10},
      {"cleanWhite", "Clean white", "Fills holes up to this size (pixels) in the foreground.", 0, 0, 10},
      {"shrinkGrow", "Shrink / grow",
       "Pixels: negative shrinks the foreground (eats fringes), positive grows it.", 0, -20, 20},
      {"soften", "Blur radius", "Blurs the matte edge, in pixels.", 0, 0, 20},
      {"inOutRatio", "In/Out ratio",
       "Where the blur goes: -1 only inside the edge, 0 both sides, 1 only outside it.", 0, -1, 1},
      {"cleanBackground", "cleanBackground", "", 0, 0, 1},
      {"cleanForeground", "cleanForeground", "", 0, 0, 1},
  };
  for (const auto& d : doubles)
    defineDoubleParam(s, params, kOfxParamTypeDouble, d.name, d.label, d.hint, d.value, d.displayMin,
                      d.displayMax, group);
  // These two are hidden from the user but still defined, because readSettings reads them and the
  // matte kernel takes them: a value stored in a graph keeps its effect.
  for (const char* secret : {"cleanBackground", "cleanForeground"}) {
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle props = nullptr;
    if (s.parameter->paramGetHandle(params, secret, &param, &props) == kOfxStatOK && props)
      s.property->propSetInt(props, kOfxParamPropSecret, 0, 1);
  }
}

void defineOutput(const Suites& s, OfxParamSetHandle params) {
  const char* group = "outputGroup";
  defineParam(s, params, kOfxParamTypeGroup, group, "Output");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "despill", "Despill",
                    "Removes the key color's cast from the foreground, keeping its brightness.", 1.0, 0.0,
                    1.0);
  defineBooleanParam(s, params, "invert", "Invert matte", "Keep the picked color instead of removing it.",
                     false);
  // The default, index 1, is Inverse qualification. readSettings translates these indices into the
  // key's own numbering, so a change in the order here needs its kOutputOf table changed too.
  if (OfxPropertySetHandle output =
          defineChoiceParam(s, params, "output", "Output",
                            "Qualification: the color you picked, cut out (everything else transparent). "
                            "Inverse qualification: "
                            "everything except it, despilled (a green screen key). Both have alpha, for "
                            "Merge / Mixer. Matte shows "
                            "the key as gray to check it.",
                            {"Qualification", "Inverse qualification", "Matte", "Despilled source"}, 1))
    s.property->propSetString(output, kQuenmarkChoiceAliases, 0, "Keyed foreground=Inverse qualification");
  // The three were defined without a group, so their parent is set afterwards.
  for (const char* name : {"despill", "invert", "output"})
    setParamString(s, params, name, kOfxParamPropParent, group);
  // A viewing aid rather than part of the look: hidden, not saved with the graph and not animated.
  // The order of the five entries is the number that the final kernel receives.
  if (OfxPropertySetHandle preview = defineChoiceParam(
          s, params, "qmPreview", "Viewer", "", {"Result", "Alpha", "Inner", "Outer", "Original"}, 0)) {
    s.property->propSetInt(preview, kOfxParamPropSecret, 0, 1);
    s.property->propSetInt(preview, kOfxParamPropPersistant, 0, 0);
    s.property->propSetInt(preview, kOfxParamPropAnimates, 0, 0);
  }
}

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  if (OfxPropertySetHandle key = defineParam(
          s, params, kOfxParamTypeRGB, "keyColor", "Key Color",
          "The screen color, for Color difference and Despill. Picking in the Zelvo viewer sets it."))
    for (int c = 0; c < 3; ++c)
      s.property->propSetDouble(key, kOfxParamPropDefault, c, double(kDefaultKeyColor[c]));
  // Index 0 is Color difference and 1 is HSL qualifier. The show-when hints and the device code
  // both go by these numbers.
  if (OfxPropertySetHandle method = defineChoiceParam(s, params, "method", "Method",
                                                      "HSL qualifier keys a hue, saturation and luminance "
                                                      "range picked from the picture. Color difference "
                                                      "keys by how much of the screen's color each pixel "
                                                      "carries: soft, and good with hair and motion blur.",
                                                      {"Color difference", "HSL qualifier"}, 1))
    s.property->propSetString(method, kQuenmarkChoiceAliases, 0, "Hue range=HSL qualifier");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "gain", "Matte gain",
                    "Strength of the key: higher removes more of the screen (and more of the foreground).",
                    1.0, 0.0, 4.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "balance", "Balance",
                    "How much color that isn't the screen's protects a pixel from being keyed.", 0.5, 0.0,
                    1.0);
  // Tied to Color difference, the opposite of the qualifier controls.
  setParamString(s, params, "balance", "QuenmarkShowWhen", "method:0");
  // Hue is given in degrees, the other two channels from 0 to 1. The defaults select greens from
  // 90 to 150 with soft edges of 20, while luminance spans its whole range and so leaves the
  // choice to hue and saturation.
  defineQualifier(s, params, "hue", "Hue", {true, 90.0, 150.0, 20.0, 20.0}, 360.0);
  defineQualifier(s, params, "sat", "Saturation", {true, 0.2, 1.0, 0.1, 0.0}, 1.0);
  defineQualifier(s, params, "lum", "Luminance", {true, 0.0, 1.0, 0.0, 0.0}, 1.0);
  defineMatteAdjustments(s, params);
  defineOutput(s, params);
  return kOfxStatOK;
}

// The common way in for the numeric settings: one limit on both sides, and a fallback that the
// caller picks to be harmless for that setting.
double setting(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, double fallback) {
  return readBounded(s, effect, name, time, -kSettingLimit, kSettingLimit, fallback);
}

// The names must match those built in defineQualifier. The four numbers fall back to 0.
QualifierRange readQualifier(const Suites& s, OfxImageEffectHandle effect, const std::string& prefix,
                             double time) {
  QualifierRange range;
  range.enabled = readInt(s, effect, (prefix + "Enable").c_str(), time) != 0;
  range.low = setting(s, effect, (prefix + "Low").c_str(), time, 0.0);
  range.high = setting(s, effect, (prefix + "High").c_str(), time, 0.0);
  range.lowSoft = setting(s, effect, (prefix + "LowSoft").c_str(), time, 0.0);
  range.highSoft = setting(s, effect, (prefix + "HighSoft").c_str(), time, 0.0);
  return range;
}

// Every value made finite and bounded here, so that both paths key with the same settings and
// none of them reaches a kernel as a NaN or an int as an overflow.
KeySettings readSettings(const Suites& s, OfxImageEffectHandle effect, double time) {
  KeySettings k;
  // Folds stray indices onto the two methods: a value above 0 is the qualifier, the rest Color
  // difference.
  k.method = readInt(s, effect, "method", time) > 0 ? 1 : 0;
  double key[3];
  // Filled with the default first, so a read that writes nothing still leaves a usable colour.
  std::copy(kDefaultKeyColor, kDefaultKeyColor + 3, key);
  readDoubles(s, effect, "keyColor", time, key, 3);
  // Judged channel by channel: a NaN in green becomes 0.7 while red and blue stay as stored. The
  // finite test comes first because std::clamp lets a NaN through.
  for (int c = 0; c < 3; ++c)
    k.keyColor[c] = std::isfinite(key[c]) ? float(std::clamp(key[c], -kSettingLimit, kSettingLimit))
                                          : kDefaultKeyColor[c];
  k.gain = setting(s, effect, "gain", time, 1.0);
  k.balance = setting(s, effect, "balance", time, 0.5);
  k.hue = readQualifier(s, effect, "hue", time);
  k.sat = readQualifier(s, effect, "sat", time);
  k.lum = readQualifier(s, effect, "lum", time);
  k.preBlur = setting(s, effect, "preBlur", time, 0.0);
  k.cleanBackground = setting(s, effect, "cleanBackground", time, 0.0);
  k.cleanForeground = setting(s, effect, "cleanForeground", time, 0.0);
  k.blackClip = setting(s, effect, "blackClip", time, 0.0);
  // Falls back to 1, not 0 like its neighbours: a white clip of 0 would turn the whole matte
  // solid.
  k.whiteClip = setting(s, effect, "whiteClip", time, 1.0);
  k.cleanBlack = setting(s, effect, "cleanBlack", time, 0.0);
  k.cleanWhite = setting(s, effect, "cleanWhite", time, 0.0);
  k.shrinkGrow = setting(s, effect, "shrinkGrow", time, 0.0);
  k.soften = setting(s, effect, "soften", time, 0.0);
  // Clamped a second time, since the general limit is far wider than the -1 to 1 that the ratio
  // means anything in.
  k.inOutRatio = std::clamp(setting(s, effect, "inOutRatio", time, 0.0), -1.0, 1.0);
  k.despill = setting(s, effect, "despill", time, 1.0);
  k.invert = readInt(s, effect, "invert", time) != 0;
  // The choice shows "Qualification" first; the key numbers it last.
  constexpr int kOutputOf[4] = {3, 0, 1, 2};
  // For example, the default index 1 becomes 0 and Qualification, index 0, becomes 3. The count
  // given to readChoice has to equal the table's length, or an index could run past its end.
  k.output = kOutputOf[readChoice(s, effect, "output", time, 4)];
  k.preview = readChoice(s, effect, "qmPreview", time, 5);
  return k;
}

// A radius as the compute path takes it: the nearest whole number, halves away from zero.
int radius(double v) { return int(std::lround(v)); }

// The order of the five floats is the layout the matte kernel reads: switch, low, high, low soft,
// high soft.
void fillRange(float* out, const QualifierRange& r) {
  const float values[5] = {r.enabled ? 1.0f : 0.0f, float(r.low), float(r.high), float(r.lowSoft),
                           float(r.highSoft)};
  std::copy(values, values + 5, out);
}

// The screen colour's chroma and its squared length.
void screenTerms(const KeySettings& k, float* kc, float& kn2) {
  // Rec.709 luma. Its weights add up to 1, so a gray colour leaves a chroma of about 0. The
  // default key 0.15, 0.7, 0.25 has a luma of about 0.551, which gives a chroma of about -0.401,
  // 0.149, -0.301 and a squared length of about 0.273.
  const double l = 0.2126 * k.keyColor[0] + 0.7152 * k.keyColor[1] + 0.0722 * k.keyColor[2];
  double n = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = k.keyColor[c] - l;
    kc[c] = float(d);
    n += d * d;
  }
  kn2 = float(n);
}

// One grow (max) or shrink (min) step of the matte M through the spare picture T.
bool morphology(const Suites& s, void* m, void* t, int w, int h, int r, bool grow) {
  // The horizontal pass goes from m into t and the vertical one from t back into m. The result is
  // therefore in m again and the former content of t is lost.
  auto block = kernelBlock<QmMinMaxParams>(w, h);
  block.r = r;
  block.grow = grow ? 1 : 0;
  return runKernel(s, qmMinMaxHId, w, h, t, m, nullptr, nullptr, block) &&
         runKernel(s, qmMinMaxVId, w, h, m, t, nullptr, nullptr, block);
}

bool cleanMatteOnDevice(const Suites& s, const KeySettings& k, void* m, void* t, int w, int h) {
  // Shrinking first wipes out small solid specks, and growing by the same radius gives the
  // surviving shapes their size back. The other order would fill holes instead. A setting of 0.4
  // rounds to 0 and skips the step.
  if (const int c = radius(k.cleanBlack); c > 0)
    if (!morphology(s, m, t, w, h, c, false) || !morphology(s, m, t, w, h, c, true)) return false;
  // The mirror image of the step above: growing closes small holes and shrinking restores the
  // outer edge. It works on the matte already freed of specks, so those are not grown together.
  if (const int c = radius(k.cleanWhite); c > 0)
    if (!morphology(s, m, t, w, h, c, true) || !morphology(s, m, t, w, h, c, false)) return false;
  // The sign picks the direction and the size the radius: -3 shrinks by 3. Halves round away from
  // zero, so -0.5 already shrinks by 1.
  if (const int g = radius(k.shrinkGrow); g != 0)
    if (!morphology(s, m, t, w, h, std::abs(g), g > 0)) return false;
  // The blur works in place, so the sharp matte is first saved in t. The ratio kernel then gets
  // the blurred matte and the sharp one and can weigh the blur inside and outside the edge. No
  // later step here needs t, so it may be overwritten.
  if (const int b = radius(k.soften); b > 0) {
    auto ratio = kernelBlock<QmKeyRatioParams>(w, h);
    ratio.ratio = float(k.inOutRatio);
    if (!copyOnDevice(s, m, t, w, h) || !gpuBoxBlur(s, m, w, h, b, b) ||
        !runKernel(s, qmKeyRatioId, w, h, m, m, t, nullptr, ratio))
      return false;
  }
  return true;
}

// Returns false as soon as a picture or a pass is missing. Only the last kernel writes the output,
// so after an earlier failure the output is as it was.
bool keyOnDevice(const Suites& s, const KeySettings& k, const void* source, void* output, int w, int h) {
  void* straight = temporaryPicture(s, w, h);
  void* matte = temporaryPicture(s, w, h);
  void* spare = temporaryPicture(s, w, h);
  if (!straight || !matte || !spare) return false;
  const auto image = kernelBlock<QmImageParams>(w, h);
  if (!runKernel(s, qmKeyStraightId, w, h, straight, source, nullptr, nullptr, image)) return false;
  const void* pulled = straight;
  // Blurs a copy, since the final kernel needs the straight picture with its detail intact: the
  // pre-filter is meant to calm the matte, not to soften the result.
  if (const int r = radius(k.preBlur); r > 0) {
    void* blurred = temporaryPicture(s, w, h);
    if (!blurred || !copyOnDevice(s, straight, blurred, w, h) || !gpuBoxBlur(s, blurred, w, h, r, r))
      return false;
    pulled = blurred;
  }
  auto pull = kernelBlock<QmKeyMatteParams>(w, h);
  pull.method = k.method;
  // Has to run before the next line, which tests the kn2 it fills in.
  screenTerms(k, pull.kc, pull.kn2);
  // Color difference needs a screen colour with some chroma: for a gray key kn2 is about 0 and the
  // flag goes off. The HSL qualifier does not depend on the key colour, so for method 1 the flag
  // is on regardless. The condition groups as (kn2 test or method test) ? 1 : 0.
  pull.pull = pull.kn2 > 1e-8f || k.method == 1 ? 1 : 0;
  pull.gain = float(k.gain);
  pull.balance = float(k.balance);
  fillRange(pull.hue, k.hue);
  fillRange(pull.sat, k.sat);
  fillRange(pull.lum, k.lum);
  pull.cleanBackground = float(k.cleanBackground);
  pull.cleanForeground = float(k.cleanForeground);
  pull.blackClip = float(k.blackClip);
  pull.whiteClip = float(k.whiteClip);
  // The order counts: the matte must exist before it is cleaned, and && stops the cleaning when
  // the kernel fails. The spare picture is pure scratch here.
  if (!runKernel(s, qmKeyMatteId, w, h, matte, pulled, nullptr, nullptr, pull) ||
      !cleanMatteOnDevice(s, k, matte, spare, w, h))
    return false;
  auto finish = kernelBlock<QmKeyFinalParams>(w, h);
  // Despill works from the same screen terms as the matte, so they are copied rather than worked
  // out anew.
  std::copy(pull.kc, pull.kc + 3, finish.kc);
  finish.kn2 = pull.kn2;
  finish.despill = float(k.despill);
  finish.invert = k.invert ? 1 : 0;
  // Values outside 1 to 3 become 0, the despilled foreground.
  finish.output = k.output >= 1 && k.output <= 3 ? k.output : 0;
  finish.preview = k.preview;
  // Takes the straight picture for the colours, the cleaned matte, and the untouched source as a
  // third input.
  return runKernel(s, qmKeyFinalId, w, h, output, straight, matte, source, finish);
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  // One reader feeds both routes, so keyImage and keyOnDevice start from the same bounded
  // settings. A new setting has to be honoured in both.
  return renderKey(s, effect, inArgs, readSettings, keyImage, keyOnDevice);
}

// The entry after render is null where Glow and HSV Saturation name their isIdentity, so this node
// offers no identity test of its own.
const PluginActions kKeyer{"Keyer",
                           "Keys out any color (HSL qualifier or color difference); outputs the foreground "
                           "with alpha for Merge / Mixer.",
                           "0.10.0",
                           true,
                           nullptr,
                           describeInContext,
                           render,
                           nullptr,
                           nullptr,
                           false,
                           3};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus keyerMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kKeyer, action, handle, inArgs, outArgs);
}

// Has to outlast the call to keyerPlugin, which returns its address, hence a global.
OfxPlugin g_record = pluginRecord("com.quenmark.Keyer", setHost, keyerMain);

}  // namespace

OfxPlugin* keyerPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
