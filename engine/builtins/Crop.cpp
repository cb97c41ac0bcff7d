// Crop: each side loses a number of pixels, the cut edges may fade in softly, and the crop may be
// inverted. It tells the graph which part of the incoming picture survives, so that a Corner Pin
// further down can pin the cropped picture rather than the frame.

#include <algorithm>
#include <cmath>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/GeometryNodes.h"

namespace nuvrel::builtins {

namespace {

// setHost fills this slot and cropMain reads it through dispatch. The unnamed namespace keeps it
// apart from the slots of other plug-ins that use the same name.
SuitesSlot g_suites;

// Far past any picture, and inside float for the kernel.
constexpr double kMaxCrop = 1.0e9;

// Amounts in pixels. readCrop delivers each of them between 0 and kMaxCrop, so the code below
// needs no further checks for negative or NaN values.
struct CropValues {
  double left = 0.0, right = 0.0, bottom = 0.0, top = 0.0, softness = 0.0;
  bool invert = false;
  // Softness is left out on purpose of the test: with no side cut and no inversion, isIdentity
  // reports no change whatever the softness is.
  bool any() const { return left > 0.0 || right > 0.0 || bottom > 0.0 || top > 0.0; }
};

// The comparison is false for NaN as well as for zero and negative values, so all of these become
// 0, as does a parameter that can't be read. Infinity ends at kMaxCrop.
double readAmount(const Suites& s, OfxImageEffectHandle effect, const char* name, double time) {
  const double v = readDouble(s, effect, name, time);
  return v > 0.0 ? std::min(v, kMaxCrop) : 0.0;
}

// render, isIdentity and pictureQuad all read through here, so they decide from the same limited
// values. The names must match those in describeInContext, because a name that isn't found reads
// as 0.
CropValues readCrop(const Suites& s, OfxImageEffectHandle effect, double time) {
  CropValues c;
  c.left = readAmount(s, effect, "left", time);
  c.right = readAmount(s, effect, "right", time);
  c.bottom = readAmount(s, effect, "bottom", time);
  c.top = readAmount(s, effect, "top", time);
  c.softness = readAmount(s, effect, "softness", time);
  c.invert = readInt(s, effect, "invert", time) != 0;
  return c;
}

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  constexpr const char* kSideHint =
      "Pixels cut away from this side (transparent). Drag the edge in the viewer too.";
  // The 0 to 1000 is a display range, not a hard limit, so a larger amount can still arrive and is
  // handled by readAmount.
  for (auto [name, label] :
       {std::pair{"left", "Left"}, {"right", "Right"}, {"bottom", "Bottom"}, {"top", "Top"}})
    defineDoubleParam(s, params, kOfxParamTypeDouble, name, label, kSideHint, 0.0, 0.0, 1000.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "softness", "Edge softness",
                    "Fades the cropped edges in over this many pixels, inside the crop.", 0.0, 0.0, 500.0);
  defineBooleanParam(s, params, "invert", "Invert", "Keep the outside and cut the inside away instead.",
                     false);
  return kOfxStatOK;
}

// Inverting with no side cut is not an identity: keepFactor is then 1 - 1 = 0 for each pixel, and
// the picture vanishes.
bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  const CropValues c = readCrop(s, effect, time);
  return !c.any() && !c.invert;
}

// How much of the pixel whose centre is (cx, cy), relative to the output's corner, is kept.
double keepFactor(const CropValues& c, double cx, double cy, double w, double h) {
  // The extra 1 gives a hard edge a ramp one pixel wide and keeps the divisor above zero. With
  // left = 10 and softness = 0, centre 9.5 gives 0 and centre 10.5 gives 1; with left = 10.5,
  // centre 10.5 gives 0.5, so fractional crops are antialiased.
  const double soft = c.softness + 1.0;
  // The nearer edge decides. With softness = 4 and left = 10, pixel 10 keeps 1/5 and pixel 14
  // keeps 5/5. When left and right overlap, the smaller distance is negative and clamps to 0, so
  // nothing is left.
  const double kx = std::clamp((std::min(cx - c.left, w - c.right - cx) + 0.5) / soft, 0.0, 1.0);
  const double ky = std::clamp((std::min(cy - c.bottom, h - c.top - cy) + 0.5) / soft, 0.0, 1.0);
  return c.invert ? 1.0 - kx * ky : kx * ky;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  const CropValues c = readCrop(s, effect, args.time);
  const PixelRect& ob = output.bounds();
  if (args.compute) {
    const int w = ob.width(), h = ob.height();
    // The kernel gets no source bounds, so a source that doesn't cover the output is refused here.
    // A missing source is allowed and reported to the kernel through haveSrc.
    if (source.present() && !source.covers(w, h)) return kOfxStatFailed;
    auto block = kernelBlock<QmCropParams>(w, h);
    block.left = float(c.left);
    block.right = float(c.right);
    block.bottom = float(c.bottom);
    block.top = float(c.top);
    block.softness = float(c.softness);
    block.invert = c.invert ? 1 : 0;
    block.haveSrc = source.present() ? 1 : 0;
    return runKernel(s, qmCropId, w, h, output.data(), source.data(), nullptr, nullptr, block)
               ? kOfxStatOK
               : kOfxStatFailed;
  }
  forEachRow(output, args.window, [&](int y, int x1, int x2, float* out) {
    // Clearing first lets the loop skip pixels the source doesn't have, which then stay
    // transparent.
    std::fill(out, out + std::size_t(x2 - x1) * 4, 0.0f);
    // Crop amounts count from the output's corner, not from coordinate 0: with ob.y1 = -20, row
    // -20 has its centre at 0.5.
    const double cy = y + 0.5 - ob.y1;
    for (int x = x1; x < x2; ++x, out += 4) {
      const float* in = source.pixelOrNull(x, y);
      if (!in) continue;
      const double keep = keepFactor(c, x + 0.5 - ob.x1, cy, ob.width(), ob.height());
      // Alpha is scaled by the same factor as the colors, so the cut edges fade to transparent,
      // not to opaque black.
      for (int k = 0; k < 4; ++k) out[k] = float(in[k] * keep);
    }
  });
  return kOfxStatOK;
}

OfxStatus pictureQuad(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs) {
  if (!inArgs) return kOfxStatReplyDefault;
  const CropValues c = readCrop(s, effect, readTime(s, inArgs));
  const std::optional<PictureQuad> in = readInputQuad(s, inArgs);
  // Inverted, what is kept is not one rectangle: the quad passes unchanged.
  if (!in || c.invert || !c.any()) return kOfxStatReplyDefault;
  // The amounts are turned into edges measured from the frame's corner: in a frame 1920 wide, left
  // = 100 and right = 200 keep 100 to 1720.
  const ProjectFrame frame = projectFrame(s, effect);
  return answerQuad(s, outArgs,
                    intersectRect(*in, c.left, c.bottom, frame.width - c.right, frame.height - c.top));
}

OfxStatus other(const Suites& s, const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                OfxPropertySetHandle outArgs) {
  // route passes on any action it hasn't handled itself, so everything but the quad request must
  // get the default reply.
  if (std::string_view(action) != kQuenmarkActionGetPictureQuad) return kOfxStatReplyDefault;
  return pictureQuad(s, effect, inArgs, outArgs);
}

// The values are positional and must follow the order of the fields in PluginActions.
const PluginActions kCrop{
    "Crop",   "Cuts the picture to a rectangle; what's cropped away becomes transparent.",
    "0.14.0", true,
    nullptr,  describeInContext,
    render,   isIdentity,
    other,    false,
    0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

// dispatch is noexcept and turns exceptions into a status, so none can reach the host through this
// entry point.
OfxStatus cropMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kCrop, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.Crop", setHost, cropMain);

}  // namespace

OfxPlugin* cropPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
