// Luma Key: removes the dark bottom (or the bright top) of a picture by its brightness, for
// elements shot on black or on white.

#include "engine/image/LumaKey.h"

#include <algorithm>
#include <cmath>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/BoxBlur.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

// The one slot shared by both entry points: setHost stores the host in it, and lumaKeyMain hands
// it to dispatch together with kLumaKey.
SuitesSlot g_suites;

// Far past the sliders' hard ranges, inside float, and with a blur radius that fits an int.
constexpr double kSettingLimit = 1e6;

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  // The order of the options is the stored value: readSettings takes 0 as Darks and anything above
  // as Brights, and the "keyOut:0" and "keyOut:1" strings in the table below count the same way.
  defineChoiceParam(
      s, params, "keyOut", "Key out",
      "Darks: removes the black bottom of the picture (fire, sparks, smoke shot on black). Brights: "
      "removes the white top (elements shot on white, a blown-out sky).",
      {"Darks", "Brights"}, 0);
  defineChoiceParam(
      s, params, "keyFrom", "Key from",
      "Luma: the brightness the eye sees, a classic luma key. Brightest channel: the brightest of red, "
      "green and blue, the picture taken as light over black (the Unmult method), cleaner on fire, "
      "sparks and glows, which keep their color. With Black level 0 and Range 1, Merge's Normal then "
      "looks like Screen, with an alpha. Mirrored in Brights mode (dark over white: the darkest "
      "channel decides, and Normal looks like Multiply).",
      {"Luma (Rec.709)", "Brightest channel"}, 0);
  // The three numbers are the default, the top of the slider and the hard top; the bottom is 0 for
  // all of them. Blur shows a slider up to 50 but accepts values up to 1000.
  const struct {
    const char *name, *label, *hint;
    double value, displayMax, hardMax;
    const char* showWhen;
  } doubles[] = {
      {"blackLevel", "Black level", "At or below this brightness the picture is removed completely.", 0, 1, 1,
       "keyOut:0"},
      {"whiteLevel", "White level", "At or above this brightness the picture is removed completely.", 1, 1, 1,
       "keyOut:1"},
      {"range", "Range",
       "How far past the level the picture becomes fully solid: small for a hard edge, larger for a soft "
       "one.",
       0.25, 1, 1, nullptr},
      {"blur", "Blur", "Softens the matte, in pixels.", 0, 50, 1000, nullptr},
  };
  for (const auto& d : doubles) {
    defineDoubleParam(s, params, kOfxParamTypeDouble, d.name, d.label, d.hint, d.value, 0.0, d.displayMax);
    setParamRange(s, params, d.name, 0.0, d.hardMax);
    // The string pairs keyOut with an option index, so Black level belongs to Darks and White
    // level to Brights. Range and Blur serve both modes and leave the property unset.
    if (d.showWhen) setParamString(s, params, d.name, "QuenmarkShowWhen", d.showWhen);
  }
  defineBooleanParam(s, params, "invert", "Invert", "Keeps what would be removed and removes the rest.",
                     false);
  defineChoiceParam(
      s, params, "output", "Output",
      "Keyed picture: the picture with its alpha, for Merge. Matte: the alpha as gray, to check the key.",
      {"Keyed picture", "Matte"}, 0);
  defineSinceParam(s, params, "0.28.0");
  return kOfxStatOK;
}

// The bounds are wider than the hard ranges of describeInContext, and the levels may even be
// negative, but range and blur stay at 0 or above. The last number in each readBounded call
// repeats that parameter's default, so change the two together.
LumaKeySettings readSettings(const Suites& s, OfxImageEffectHandle effect, double time) {
  LumaKeySettings k;
  k.keyOut = readInt(s, effect, "keyOut", time) > 0 ? LumaKeyOut::Brights : LumaKeyOut::Darks;
  k.keyFrom = readInt(s, effect, "keyFrom", time) > 0 ? LumaKeyFrom::BrightestChannel : LumaKeyFrom::Luma;
  k.blackLevel = readBounded(s, effect, "blackLevel", time, -kSettingLimit, kSettingLimit, 0.0);
  k.whiteLevel = readBounded(s, effect, "whiteLevel", time, -kSettingLimit, kSettingLimit, 1.0);
  k.range = readBounded(s, effect, "range", time, 0.0, kSettingLimit, 0.25);
  k.blur = readBounded(s, effect, "blur", time, 0.0, kSettingLimit, 0.0);
  k.invert = readInt(s, effect, "invert", time) != 0;
  k.output = readInt(s, effect, "output", time) > 0 ? LumaKeyOutput::Matte : LumaKeyOutput::KeyedPicture;
  return k;
}

// Without a blur one kernel keys the source straight into the output. With a blur the matte is
// made first, softened in place and then passed to that kernel. False means that a step failed.
bool keyOnDevice(const Suites& s, const LumaKeySettings& k, const void* source, void* output, int w, int h) {
  auto block = kernelBlock<QmLumaKeyParams>(w, h);
  block.brights = k.keyOut == LumaKeyOut::Brights ? 1 : 0;
  block.brightest = k.keyFrom == LumaKeyFrom::BrightestChannel ? 1 : 0;
  block.invert = k.invert ? 1 : 0;
  block.matteOut = k.output == LumaKeyOutput::Matte ? 1 : 0;
  block.level = lumaKeyLevel(k);
  block.range = float(k.range);
  // Stays null unless the rounded radius reaches 1: Blur 1 gives lround(0.33) = 0 and skips the
  // extra passes, 1.5 gives 1 and 10 gives 3. At kSettingLimit the radius is 333333, which still
  // fits an int.
  void* matte = nullptr;
  // The blur's three box passes each take a third of it, as on the CPU.
  if (const int b = int(std::lround(k.blur / 3.0)); b >= 1) {
    matte = temporaryPicture(s, w, h);
    // The short circuit keeps the order: no kernel runs without a matte to write to, and the blur
    // needs the finished matte.
    if (!matte || !runKernel(s, qmLumaKeyMatteId, w, h, matte, source, nullptr, nullptr, block) ||
        !gpuBoxBlur(s, matte, w, h, b, b))
      return false;
    // Both kernels get the same block, so the flag goes up only after the matte pass, when there
    // is a matte to read.
    block.haveMatte = 1;
  }
  return runKernel(s, qmLumaKeyId, w, h, output, source, matte, nullptr, block);
}

// readSettings supplies the settings that both keying routines work from, so a new setting has to
// be read there and honoured on the CPU and on the device alike.
OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  return renderKey(s, effect, inArgs, readSettings, lumaKeyImage, keyOnDevice);
}

const PluginActions kLumaKey{
    "Luma Key",
    "Removes the black bottom (or the white top) of the picture: fire, sparks and smoke "
    "shot on black, ready to go over a background with Merge.",
    "0.28.0",
    true,
    nullptr,
    describeInContext,
    render,
    nullptr,
    nullptr,
    false,
    2};

// OFX hosts call this before the first action, so the slot is filled by the time lumaKeyMain
// dispatches.
void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus lumaKeyMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kLumaKey, action, handle, inArgs, outArgs);
}

// OFX hosts know a plugin by its identifier, so another string here would make it a different
// plugin to them and to projects that use it.
OfxPlugin g_record = pluginRecord("com.quenmark.LumaKey", setHost, lumaKeyMain);

}  // namespace

OfxPlugin* lumaKeyPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
