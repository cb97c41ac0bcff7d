// Blur, Sharpen and Lens: the filters that take the whole source picture at once. They share one
// suite table and one render road: the source as a picture in, the filtered picture out, either
// through the picture library on the CPU or through the box, blur and warp kernels on the device.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/BoxBlur.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"
#include "engine/image/Filters.h"
#include "engine/image/ParamClamp.h"

namespace nuvrel::builtins {

namespace {

// One slot serves all three plug-ins: setHost writes the host into it through whichever record it
// is called, and blurMain, sharpenMain and lensMain each pass it on to dispatch.
SuitesSlot g_suites;

// Stored graphs may hold any double. These bounds lie far past every slider and past the point
// where a larger value changes the picture, and keep each value inside float and int for the
// kernels, so both paths see the same, safe settings.
constexpr double kMaxBlurSize = 3.0e6;  // a box radius of 1e6: wider than any picture
// Bounds the directional blur's length, in pixels.
constexpr double kMaxStreak = 1.0e6;
constexpr double kMaxOffset = 1.0e6;  // centres, in pixels from the frame's middle
// Applied to both signs: readSharpen lets a negative amount through, and the sharpen code then
// treats it as nothing to do.
constexpr double kMaxSharpenAmount = 1.0e4;
constexpr double kMaxThreshold = 1.0e6;
// Applied before the percentage becomes pixels, so the largest lens radius is 10,000 frame
// heights.
constexpr double kMaxLensSize = 1.0e6;  // percent of the frame height

// ---- settings shared by both paths

// The box radius of each of the three passes for a blur size, as blurImage takes it.
int boxRadius(double size) { return roundToInt(clampOr(size, 0.0, kMaxBlurSize, 0.0) / 3.0); }

// Fixes readBounded's last argument at 0, which lies inside every range the callers here ask for.
double readBoundedOr(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, double lo,
                     double hi) {
  return readBounded(s, effect, name, time, lo, hi, 0.0);
}

// A centre parameter read at a time: pixels from the frame's middle, (0, 0) when unreadable.
Vec2 readOffset(const Suites& s, OfxImageEffectHandle effect, const char* name, double time) {
  double v[2] = {0.0, 0.0};
  readDoubles(s, effect, name, time, v, 2);
  // Each coordinate is bounded on its own, so a broken X does not throw away a good Y.
  return {clampOr(v[0], -kMaxOffset, kMaxOffset, 0.0), clampOr(v[1], -kMaxOffset, kMaxOffset, 0.0)};
}

// What the device path does when a filter has nothing to change: the output still has to be
// filled. The result is the copy's own success, so callers return it directly.
bool copyThrough(const Suites& s, const void* source, void* output, int w, int h) {
  return copyOnDevice(s, source, output, w, h);
}

// ---- Blur

enum BlurMode { kSoft = 0, kDirectional = 1, kRadial = 2, kMosaic = 3 };

// Holds the settings of all four modes at once. readBlur fills every field whatever the mode, and
// the blur functions then look only at those their mode needs.
struct BlurSettings {
  int mode = kSoft;
  double sizeX = 0.0, sizeY = 0.0;
  double angle = 0.0;
  double length = 0.0;
  Vec2 centre;  // from the frame's middle
  double amount = 0.0;
  double mosaicSize = 0.0;
};

// Both render paths and blurIdentity get their settings here, so bounds and fallbacks cannot drift
// apart between them.
BlurSettings readBlur(const Suites& s, OfxImageEffectHandle effect, double time) {
  BlurSettings b;
  const int mode = readInt(s, effect, "mode", time);
  // A stored mode outside 1 to 3, negative ones included, becomes the soft blur, so the switches
  // below can leave kSoft to their default case.
  b.mode = mode >= kDirectional && mode <= kMosaic ? mode : kSoft;
  double size[2] = {0.0, 0.0};
  readDoubles(s, effect, "size", time, size, 2);
  // Linking happens before the bounds are applied, so both axes end up equal: a stored (30, 5)
  // with the link on blurs by 30 each way.
  if (readInt(s, effect, "linkSize", time) != 0) size[1] = size[0];
  b.sizeX = clampOr(size[0], 0.0, kMaxBlurSize, 0.0);
  b.sizeY = clampOr(size[1], 0.0, kMaxBlurSize, 0.0);
  // The angle needs no range, only to be finite, because it is used through sine and cosine.
  b.angle = finiteOr(readDouble(s, effect, "angle", time), 0.0);
  b.length = readBoundedOr(s, effect, "length", time, 0.0, kMaxStreak);
  b.centre = readOffset(s, effect, "centre", time);
  b.amount = readBoundedOr(s, effect, "amount", time, 0.0, 1.0);
  // 1e9 still fits an int; mosaicBlock cuts the size down further to suit the picture.
  b.mosaicSize = readBoundedOr(s, effect, "mosaicSize", time, 0.0, 1.0e9);
  return b;
}

// The mosaic block in whole pixels, 0 for none; every size from twice the larger side up splits
// the picture the same way, as mosaicImage does.
int mosaicBlock(double size, int w, int h) {
  // The same limit as in blurIdentity. From 1.5 up the size rounds to at least 2, so a block of 1
  // never comes out.
  if (size < 1.5) return 0;
  // The minimum is taken in double, before the cast to int. On a 1920 x 1080 picture a size of 1e9
  // becomes 2 * 1920 + 2 = 3842.
  return int(std::min<double>(std::round(size), 2.0 * std::max(w, h) + 2.0));
}

// The parameter names here are the strings readBlur looks up, so a rename has to be made in both
// places.
OfxStatus describeBlur(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  // The stored value is the index of the label, so the labels must keep the order of BlurMode. The
  // "mode:0" to "mode:3" conditions below count on the same indices.
  defineChoiceParam(s, params, "mode", "Mode",
                    "Horizontal / vertical: a soft blur, each way on its own. Directional: motion blur along "
                    "an angle. Radial: a zoom blur from a center point. Mosaic: square blocks.",
                    {"Horizontal / vertical", "Directional", "Radial", "Mosaic"}, kSoft);
  defineBooleanParam(s, params, "linkSize", "Link sizes",
                     "On: one size both ways (vertical follows horizontal). Off: set them separately.", true);
  setParamString(s, params, "linkSize", "QuenmarkShowWhen", "mode:0");
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "size", "Size (horizontal / vertical)",
                    "How wide the blur is each way, in pixels.", 10, 0, 200);
  setParamString(s, params, "size", "QuenmarkShowWhen", "mode:0");
  setParamString(s, params, "size", "QuenmarkLinkedBy", "linkSize");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "angle", "Angle",
                    "Direction of the blur, degrees (0 = horizontal, counterclockwise).", 0, -180, 180,
                    nullptr, kOfxParamDoubleTypeAngle);
  setParamString(s, params, "angle", "QuenmarkShowWhen", "mode:1");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "length", "Length", "How long the streak is, in pixels.",
                    20, 0, 300);
  setParamString(s, params, "length", "QuenmarkShowWhen", "mode:1");
  // The name is spelled "centre" and only the label "Center"; readOffset asks for the name.
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "centre", "Center",
                    "Where the zoom comes from, pixels from the frame center (X right, Y up). Drag it in the "
                    "viewer.",
                    0, -1000, 1000);
  setParamString(s, params, "centre", "QuenmarkShowWhen", "mode:2");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "amount", "Amount",
                    "How strong the zoom blur is: how far towards the center each pixel is smeared.", 0.2, 0,
                    1);
  setParamString(s, params, "amount", "QuenmarkShowWhen", "mode:2");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "mosaicSize", "Block size",
                    "Width of each mosaic block, in pixels.", 16, 1, 200);
  setParamString(s, params, "mosaicSize", "QuenmarkShowWhen", "mode:3");
  return kOfxStatOK;
}

// True when the settings would leave the picture as it is. Each limit matches the point where the
// device function of that mode falls back to a plain copy, so the two must change together.
bool blurIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  const BlurSettings b = readBlur(s, effect, time);
  switch (b.mode) {
    case kDirectional:
      return b.length < 0.5;
    case kRadial:
      return b.amount <= 0.0001;
    case kMosaic:
      return b.mosaicSize < 1.5;
    default:
      // Below 1.5 a third of the size is under 0.5, and boxRadius rounds it to 0: 1.4 / 3 is about
      // 0.47. Both axes must be that small, since one alone still needs its passes.
      return b.sizeX < 1.5 && b.sizeY < 1.5;
  }
}

void blurOnCpu(const BlurSettings& b, const ImageBuffer& source, ImageBuffer& output,
               const RowParallel& parallel) {
  switch (b.mode) {
    case kDirectional:
      directionalBlur(source, output, b.angle, b.length, parallel);
      return;
    case kRadial:
      // The stored centre counts from the middle of the frame, while radialBlur takes picture
      // coordinates: an X of 100 on a 1920 wide picture becomes 1060. radialOnDevice makes the
      // same shift.
      radialBlur(source, output, {source.width * 0.5 + b.centre.x, source.height * 0.5 + b.centre.y},
                 b.amount, parallel);
      return;
    case kMosaic:
      mosaicImage(source, output, b.mosaicSize);
      return;
    default:
      // The sizes go in as they are, not as radii, because blurImage works out the box radius
      // itself. softOnDevice has to call boxRadius for the same result.
      blurImage(source, output, b.sizeX, b.sizeY, parallel);
  }
}

bool directionalOnDevice(const Suites& s, const BlurSettings& b, const void* source, void* output, int w,
                         int h) {
  if (b.length < 0.5) return copyThrough(s, source, output, w, h);
  // Degrees to radians; the kernel gets the direction as a unit vector, so 0 gives (1, 0) and 90
  // gives (0, 1).
  const double theta = b.angle * std::numbers::pi / 180.0;
  auto block = kernelBlock<QmDirBlurParams>(w, h);
  block.dx = float(std::cos(theta));
  block.dy = float(std::sin(theta));
  block.length = float(b.length);
  // One sample for each started pixel of length plus one, 96 at most: a length of 20 gives 21, 300
  // gives 96. The early return above keeps the count at 2 or more. The cap comes before the cast
  // to int.
  block.samples = int(std::min(std::ceil(b.length), 95.0)) + 1;
  return runKernel(s, qmDirBlurId, w, h, output, source, nullptr, nullptr, block);
}

// The kernel reads the source directly and writes the output in a single run, so this mode needs
// no scratch picture.
bool radialOnDevice(const Suites& s, const BlurSettings& b, const void* source, void* output, int w, int h) {
  if (b.amount <= 0.0001) return copyThrough(s, source, output, w, h);
  auto block = kernelBlock<QmRadialBlurParams>(w, h);
  block.cx = float(w * 0.5 + b.centre.x);
  block.cy = float(h * 0.5 + b.centre.y);
  block.amount = float(b.amount);
  return runKernel(s, qmRadialBlurId, w, h, output, source, nullptr, nullptr, block);
}

// Works in two runs: the first covers a grid with one cell per block and writes it into a scratch
// picture, the second covers every pixel and fills the output from that picture.
bool mosaicOnDevice(const Suites& s, const BlurSettings& b, const void* source, void* output, int w, int h) {
  const int block = mosaicBlock(b.mosaicSize, w, h);
  // mosaicBlock gives 0 for no mosaic. Returning here also keeps the remainders and divisions
  // below away from a zero divisor.
  if (block < 2) return copyThrough(s, source, output, w, h);
  // The grid is centred on the frame: a block edge passes through the middle column and row.
  const int ox = (w / 2) % block;
  // ox and oy are the widths of the cut-off first column and row of blocks. They are 0 when the
  // middle is a whole number of blocks from the edge.
  const int oy = (h / 2) % block;
  // The index of the block holding the last column, plus one. With w = 100 and a block of 16, ox
  // is 50 % 16 = 2 and bx is (100 + 32 - 2 - 1) / 16 = 8: a strip of 2, six full blocks and a
  // strip of 2. When ox is 0, the first cell covers no pixels but is still counted.
  const int bx = int((std::int64_t(w) + 2 * std::int64_t(block) - ox - 1) / block);
  const int by = int((std::int64_t(h) + 2 * std::int64_t(block) - oy - 1) / block);
  void* means = temporaryPicture(s, w, h);
  // The grid is stored in a picture of the source's size, so it must fit there. A picture one
  // pixel wide does not pass: a block of 2 gives bx = (1 + 4 - 0 - 1) / 2 = 2.
  if (!means || w < bx || h < by) return false;
  auto params = kernelBlock<QmMosaicParams>(w, h);
  params.block = block;
  params.ox = ox;
  params.oy = oy;
  // The fill reads what the first run wrote, so the order is fixed, and the && skips the fill when
  // the first run fails.
  return runKernel(s, qmMosaicBlocksId, bx, by, means, source, nullptr, nullptr, params) &&
         runKernel(s, qmMosaicFillId, w, h, output, means, nullptr, nullptr, params);
}

// Three box passes along each axis that has a radius, from `source` into `output`. The passes
// alternate between the output and one scratch picture, starting on whichever makes the last pass
// land in the output, so the source is never copied first and the result never copied back.
bool softOnDevice(const Suites& s, const BlurSettings& b, const void* source, void* output, int w, int h) {
  const int rx = boxRadius(b.sizeX), ry = boxRadius(b.sizeY);
  // Comes to 0, 3 or 6. An axis whose radius rounds to 0 gets no passes at all.
  const int passes = (rx >= 1 ? 3 : 0) + (ry >= 1 ? 3 : 0);
  if (passes == 0) return copyThrough(s, source, output, w, h);
  void* scratch = passes > 1 ? temporaryPicture(s, w, h) : nullptr;
  if (passes > 1 && !scratch) return false;
  const void* from = source;
  // Counted back from the last pass. With 6 passes the first writes the scratch picture and passes
  // 2, 4 and 6 the output; with 3 the first writes the output, and so does the third.
  void* to = passes % 2 == 0 ? scratch : output;
  for (int pass = 0; pass < passes; ++pass) {
    // The rows go first if they have a radius. If they have none, all three passes run down the
    // columns.
    const bool across = rx >= 1 && pass < 3;
    auto block = kernelBlock<QmBoxParams>(w, h);
    block.r = across ? rx : ry;
    // The grid has one cell per line, not per pixel: h rows for the horizontal kernel, w columns
    // for the vertical one. On a failure the output may already hold an unfinished pass.
    if (!runKernel(s, across ? qmBoxHId : qmBoxVId, across ? h : w, 1, to, from, nullptr, nullptr, block))
      return false;
    // Each pass reads what the last one wrote. The source is read by the first pass only and never
    // becomes a target, so it stays intact.
    from = to;
    to = to == output ? scratch : output;
  }
  return true;
}

// The device twin of blurOnCpu, with the same choice of modes; a new mode needs a case in both,
// and in blurIdentity. False means that a scratch picture, a copy or a kernel run failed.
bool blurOnDevice(const Suites& s, const BlurSettings& b, const void* source, void* output, int w, int h) {
  switch (b.mode) {
    case kDirectional:
      return directionalOnDevice(s, b, source, output, w, h);
    case kRadial:
      return radialOnDevice(s, b, source, output, w, h);
    case kMosaic:
      return mosaicOnDevice(s, b, source, output, w, h);
    default:
      return softOnDevice(s, b, source, output, w, h);
  }
}

// Hands renderWhole one function for each path. Both read the settings at the time renderWhole
// passes in, not beforehand. The unnamed last argument is the aspect, which only the lens uses.
// The functions capture by reference, so they must not outlive this call.
OfxStatus renderBlur(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  return renderWhole(
      s, effect, inArgs,
      [&](const ImageBuffer& source, ImageBuffer& output, double time, double) {
        blurOnCpu(readBlur(s, effect, time), source, output, hostRowParallel(s));
      },
      [&](const void* source, void* output, int w, int h, double time, double) {
        return blurOnDevice(s, readBlur(s, effect, time), source, output, w, h);
      });
}

// ---- Sharpen

struct SharpenSettings {
  double amount = 0.0;
  double radius = 0.0;
  double threshold = 0.0;
  // Set when the effect has a "radius" parameter at all; sharpenOnDevice copies the source through
  // without one.
  bool haveRadius = false;
};

SharpenSettings readSharpen(const Suites& s, OfxImageEffectHandle effect, double time) {
  SharpenSettings k;
  k.amount = readBoundedOr(s, effect, "amount", time, -kMaxSharpenAmount, kMaxSharpenAmount);
  // A third of the blur bound, because sharpenOnDevice triples the radius to get a blur size: 1e6
  // becomes 3e6, just what boxRadius still accepts.
  k.radius = readBoundedOr(s, effect, "radius", time, 0.0, kMaxBlurSize / 3.0);
  k.threshold = readBoundedOr(s, effect, "threshold", time, -kMaxThreshold, kMaxThreshold);
  k.haveRadius = hasParam(s, effect, "radius");
  return k;
}

// readSharpen, and sharpenIdentity for the amount, look these parameters up by the names given
// here.
OfxStatus describeSharpen(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "amount", "Amount",
                    "How much the edges are boosted. 0 leaves the picture alone.", 0.5, 0, 3);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "radius", "Radius",
                    "Size of the detail that gets sharpened, in pixels: small for fine detail, larger for "
                    "broader contrast.",
                    2, 0.5, 20);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "threshold", "Threshold",
                    "Differences smaller than this are left alone, so flat areas and noise stay smooth.", 0,
                    0, 0.2);
  return kOfxStatOK;
}

// Tests the amount as stored, without the bounds. They do not alter its sign, so this agrees with
// the check in sharpenOnDevice. The radius and threshold are not considered.
bool sharpenIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  return !hasParam(s, effect, "amount") || readDouble(s, effect, "amount", time) <= 0.0;
}

// Blurs a copy of the source, then lets the kernel combine source and blurred copy by amount and
// threshold.
bool sharpenOnDevice(const Suites& s, const SharpenSettings& k, const void* source, void* output, int w,
                     int h) {
  // Written as !(x > 0) rather than x <= 0, so that a NaN would also end in the plain copy.
  if (!k.haveRadius || !(k.amount > 0.0) || !(k.radius > 0.0)) return copyThrough(s, source, output, w, h);
  void* blurred = temporaryPicture(s, w, h);
  // gpuBoxBlur works in place and the last run still needs the untouched source, so the blur is
  // made on a copy.
  if (!blurred || !copyThrough(s, source, blurred, w, h)) return false;
  // The same blur sharpenImage makes on the CPU: size three radii each way.
  const int r = boxRadius(3.0 * k.radius);
  // A radius of 2 gives size 6 and a box radius of 2 again. A radius of 0.4 rounds to 0:
  // gpuBoxBlur then reports success without a pass, and the kernel gets two equal pictures.
  if (!gpuBoxBlur(s, blurred, w, h, r, r)) return false;
  auto block = kernelBlock<QmSharpenParams>(w, h);
  block.amount = float(k.amount);
  block.threshold = float(k.threshold);
  return runKernel(s, qmSharpenId, w, h, output, source, blurred, nullptr, block);
}

// Follows renderBlur's pattern: each path reads the settings afresh through readSharpen.
OfxStatus renderSharpen(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  return renderWhole(
      s, effect, inArgs,
      [&](const ImageBuffer& source, ImageBuffer& output, double time, double) {
        const SharpenSettings k = readSharpen(s, effect, time);
        sharpenImage(source, output, k.amount, k.radius, k.threshold, hostRowParallel(s));
      },
      [&](const void* source, void* output, int w, int h, double time, double) {
        return sharpenOnDevice(s, readSharpen(s, effect, time), source, output, w, h);
      });
}

// ---- Lens

// The two amounts in percent, bulge positive; a broken one counts as 0.
void lensAmounts(const Suites& s, OfxImageEffectHandle effect, double time, double& ax, double& ay) {
  if (readInt(s, effect, "separateXY", time) != 0) {
    // Starts from the caller's values, and ax and ay are only replaced when the read succeeds.
    // Both callers pass zeros, so a failed read means no bulge.
    double v[2] = {ax, ay};
    if (readDoubles(s, effect, "amountXY", time, v, 2)) ax = v[0], ay = v[1];
  } else {
    ax = ay = readDouble(s, effect, "amount", time);
  }
  // Applied after either branch, so linked and separate amounts obey the same limits. 100 is where
  // the zoom in lensOnDevice reaches its 16x.
  ax = clampOr(ax, -100.0, 100.0, 0.0);
  ay = clampOr(ay, -100.0, 100.0, 0.0);
}

// Unlike BlurSettings, the centre is already in picture coordinates and the radius in pixels, so
// these settings hold only for the picture size they were read with.
struct LensSettings {
  double ax = 0.0, ay = 0.0;
  double curve = 2.0;
  double radius = 0.0;  // pixels
  Vec2 centre;          // pixels from the lower left
  double scale = 1.0;
  // The lens needs a radius of at least a pixel and an amount on one axis or more. Scale is left
  // out on purpose of this test: it can zoom the picture with the lens off.
  bool lensOn() const { return radius >= 1.0 && (std::fabs(ax) >= 1e-6 || std::fabs(ay) >= 1e-6); }
};

LensSettings readLens(const Suites& s, OfxImageEffectHandle effect, double time, int w, int h) {
  LensSettings l;
  lensAmounts(s, effect, time, l.ax, l.ay);
  // lensWarp's own reading of a broken curve, so both paths bend alike.
  l.curve = readInt(s, effect, "exponential", time) != 0
                ? clampOr(readDouble(s, effect, "curve", time), 0.05, 20.0, 1.0)
                : 2.0;
  // The stored size is a percentage of the height, whatever the width: 50 on a 1080 high picture
  // is a radius of 540 pixels.
  l.radius = readBoundedOr(s, effect, "radius", time, 0.0, kMaxLensSize) / 100.0 * h;
  const Vec2 offset = readOffset(s, effect, "centre", time);
  l.centre = {w * 0.5 + offset.x, h * 0.5 + offset.y};
  // Turns the stored percentage into a factor; 1.0 is the value that lensIdentity and lensOnDevice
  // take as no zoom.
  l.scale = lensScaleFactor(readDouble(s, effect, "scale", time));
  return l;
}

// The names must match those that lensAmounts and readLens ask for.
OfxStatus describeLens(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "centre", "Center",
                    "The lens's middle, pixels from the frame center (X right, Y up). Drag it in the viewer.",
                    0, -1000, 1000);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "radius", "Size",
                    "How far the lens reaches, as a percentage of the frame height.", 50, 1, 200);
  defineBooleanParam(s, params, "separateXY", "Separate X / Y", "Bulge or pinch differently across and up.",
                     false);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "amount", "Amount",
      "Positive bulges out (magnifies the middle, up to 16x), negative pinches in (down to 1/16).", 30, -100,
      100);
  // amount and amountXY take turns with the separateXY switch, as lensAmounts reads only one of
  // them. Both default to 30, so flipping the switch on a new lens does not change the picture.
  setParamString(s, params, "amount", "QuenmarkShowWhen", "separateXY:0");
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "amountXY", "Amount X / Y",
                    "Bulge (positive) or pinch (negative) across (X) and up (Y), each on its own.", 30, -100,
                    100);
  setParamString(s, params, "amountXY", "QuenmarkShowWhen", "separateXY:1");
  defineBooleanParam(s, params, "exponential", "Exponential curve",
                     "Shape how the effect fades out towards the edge of the lens with a curve of your own.",
                     false);
  // The default of 2 is also what readLens uses while "exponential" is off, so turning that on
  // changes nothing until the curve is moved.
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "curve", "Curve",
      "Falloff curve: 2 is a natural lens; lower spreads the warp out to the edge, higher keeps "
      "it in the middle with a hard rim.",
      2, 0.2, 8);
  setParamString(s, params, "curve", "QuenmarkShowWhen", "exponential:1");
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "scale", "Scale",
      "Zooms the whole picture in (percent, from the frame's center) so the edges a pinch pulls "
      "in end up out of frame. 100 leaves the picture alone.",
      100, 100, 400);
  // Sets a range of 10 to 1000, wider than the 100 to 400 given in the definition above.
  setParamRange(s, params, "scale", 10, 1000);
  return kOfxStatOK;
}

// Uses the same 1e-6 limit as lensOn but ignores the radius, which needs the picture height. A
// lens under one pixel is therefore not caught here; lensOnDevice copies it through if the scale
// is 1.
bool lensIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  double ax = 0.0, ay = 0.0;
  lensAmounts(s, effect, time, ax, ay);
  return std::fabs(ax) < 1e-6 && std::fabs(ay) < 1e-6 &&
         lensScaleFactor(readDouble(s, effect, "scale", time)) == 1.0;
}

bool lensOnDevice(const Suites& s, const LensSettings& l, const void* source, void* output, int w, int h,
                  double aspect) {
  // Both must be idle for the copy: with the lens off and a scale other than 1 the kernel still
  // has to zoom.
  if (!l.lensOn() && l.scale == 1.0) return copyThrough(s, source, output, w, h);
  auto block = kernelBlock<QmLensParams>(w, h);
  block.cx = float(l.centre.x);
  block.cy = float(l.centre.y);
  // The floor only matters when the lens is off, since lensOn already asks for a radius of 1 or
  // more.
  block.radius = float(std::max(l.radius, 1.0));
  // 25 percent doubles the zoom: 0 gives 1, 30 about 2.3, 100 gives 16 and -100 gives 1/16.
  block.zx = float(std::exp2(l.ax / 25.0));
  block.zy = float(std::exp2(l.ay / 25.0));
  block.curve = float(l.curve);
  // An aspect of 0.1 or less, or NaN, counts as square pixels.
  block.par = float(aspect > 0.1 ? aspect : 1.0);
  block.scale = float(l.scale);
  block.lensOn = l.lensOn() ? 1 : 0;
  return runKernel(s, qmLensId, w, h, output, source, nullptr, nullptr, block);
}

// Passes the picture's size into readLens, since centre and radius depend on it, and hands the
// aspect on to both paths.
OfxStatus renderLens(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  return renderWhole(
      s, effect, inArgs,
      [&](const ImageBuffer& source, ImageBuffer& output, double time, double aspect) {
        const LensSettings l = readLens(s, effect, time, source.width, source.height);
        lensWarp(source, output, l.centre, l.radius, l.ax, l.ay, l.curve, aspect, l.scale,
                 hostRowParallel(s));
      },
      [&](const void* source, void* output, int w, int h, double time, double aspect) {
        return lensOnDevice(s, readLens(s, effect, time, w, h), source, output, w, h, aspect);
      });
}

// ---- the three records

constexpr const char* kSince = "0.18.0";

// The values go in by position, so describe, render and identity must stay in the order
// PluginActions expects. The same holds for the two records below.
const PluginActions kBlur{"Blur",
                          "Soft horizontal / vertical blur, directional (motion) blur, radial (zoom) blur or "
                          "mosaic.",
                          kSince,
                          true,
                          nullptr,
                          describeBlur,
                          renderBlur,
                          blurIdentity,
                          nullptr,
                          true,
                          2};
const PluginActions kSharpen{"Sharpen",
                             "Unsharp-mask sharpening with amount, radius and threshold.",
                             kSince,
                             true,
                             nullptr,
                             describeSharpen,
                             renderSharpen,
                             sharpenIdentity,
                             nullptr,
                             true,
                             3};
const PluginActions kLens{"Lens",     "Bulges the picture out or pinches it in around a point.",
                          kSince,     true,
                          nullptr,    describeLens,
                          renderLens, lensIdentity,
                          nullptr,    true,
                          2};

// Shared by all three plug-in records, so each call sets the host for every filter in this file.
void setHost(OfxHost* host) { g_suites.setHost(host); }

// An OpenFX entry point is a plain function pointer with no room for context, so each plug-in has
// its own small function that ties the shared slot to its record.
OfxStatus blurMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kBlur, action, handle, inArgs, outArgs);
}
OfxStatus sharpenMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kSharpen, action, handle, inArgs, outArgs);
}
OfxStatus lensMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kLens, action, handle, inArgs, outArgs);
}

// Hosts know a plug-in by this identifier, so changing it would make the filter a different
// plug-in to them.
OfxPlugin g_blur = pluginRecord("com.quenmark.Blur", setHost, blurMain);
OfxPlugin g_sharpen = pluginRecord("com.quenmark.Sharpen", setHost, sharpenMain);
OfxPlugin g_lens = pluginRecord("com.quenmark.Lens", setHost, lensMain);

}  // namespace

// Returns the address of the static record above, which the caller must not free.
OfxPlugin* blurPlugin() { return &g_blur; }
OfxPlugin* sharpenPlugin() { return &g_sharpen; }
OfxPlugin* lensPlugin() { return &g_lens; }

}  // namespace nuvrel::builtins
