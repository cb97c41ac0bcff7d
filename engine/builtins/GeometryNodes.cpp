/*
 * Bounds and decodes the track and shape texts stored in hidden parameters, passes picture quads
 * to and from the host, and warps a picture through a 3x3 map. Stored text goes through a length
 * check, the decoder and then a range check, so callers get either bounded numbers or nothing;
 * readTrack adds optional smoothing on top. For a warp, sampleMap turns an inverse map into the
 * index-based one that warpOnCpu expects, and renderWarp picks the device, the CPU or a plain
 * clear. The functions keep no state of their own between calls.
 */
#include "engine/builtins/GeometryNodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "assets/kernels/qm_kernels.h"
#include "engine/image/Homography.h"
#include "engine/image/PointTracker.h"
#include "engine/model/RotoShapeText.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel::builtins {

namespace {

bool sensible(double v) { return std::fabs(v) <= kMaxCoordinate; }  // false for NaN
bool sensible(Vec2 p) { return sensible(p.x) && sensible(p.y); }

bool sensibleTrack(const TrackData& track) {
  if (track.points.size() > kMaxTrackPoints || !sensible(track.referenceFrame)) return false;
  // Counts samples across the whole track, not per point, and is tested before a point's samples
  // are walked, so an oversized track is rejected without reading them all.
  std::size_t samples = 0;
  for (const TrackPoint& point : track.points) {
    samples += point.samples.size();
    if (samples > kMaxTrackSamples || !sensible(point.offset)) return false;
    for (const TrackSample& sample : point.samples)
      if (!sensible(sample.time) || !sensible(sample.position)) return false;
  }
  return true;
}

bool sensibleShape(const RotoShape& shape) {
  if (shape.keys.size() > kMaxShapeKeys) return false;
  for (const auto& [time, points] : shape.keys) {
    if (!sensible(time) || points.size() > kMaxShapePoints) return false;
    for (const RotoPoint& p : points)
      if (!sensible(p.pos) || !sensible(p.feather) || !sensible(p.in) || !sensible(p.out)) return false;
  }
  return true;
}

}  // namespace

// ---- texts of the hidden parameters

std::optional<TrackData> decodeStoredTrack(std::string_view text) {
  // The length is tested before decoding, so the cost of parsing is bounded too. Too long,
  // undecodable and out of range all give the same nullopt.
  if (text.size() > kMaxStoredText) return std::nullopt;
  std::optional<TrackData> track = decodeTrackData(text);
  if (track && !sensibleTrack(*track)) return std::nullopt;
  return track;
}

// Failure gives a shape without keys, which usableShape turns down, so callers need no separate
// error path.
RotoShape decodeStoredShape(std::string_view text) {
  if (text.size() > kMaxStoredText) return {};
  RotoShape shape = decodeRotoShape(text);
  return sensibleShape(shape) ? shape : RotoShape{};
}

bool usableShape(const RotoShape& shape) {
  // Only the first key is looked at; three points are the fewest that enclose an area. The empty
  // test must come first, since front() on an empty container is undefined.
  return !shape.keys.empty() && shape.keys.front().second.size() >= 3;
}

// ---- tracks fed to a node

void defineTrackSmoothing(const Suites& s, OfxParamSetHandle params, const char* dataName) {
  defineBooleanParam(s, params, "trackSmooth", "Track smoothing",
                     "Smooths jitter out of the connected track before this node uses it.", false);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "trackSmoothAmount", "Smoothing",
                    "0: none. 50: clearly smoother. 100: heavy, sudden moves get rounded off.", 50.0, 0.0,
                    100.0);
  // setParamString finds parameters by name and does nothing for an unknown one, so these calls
  // have to follow the definitions above.
  setParamString(s, params, "trackSmooth", "QuenmarkNeedsData", dataName);
  setParamString(s, params, "trackSmoothAmount", "QuenmarkNeedsData", dataName);
  setParamString(s, params, "trackSmoothAmount", "QuenmarkShowWhen", "trackSmooth:1");
}

std::optional<TrackData> readTrack(const Suites& s, OfxImageEffectHandle effect, const char* name,
                                   double time) {
  // A node defined without the smoothing controls, or with the switch off at this time, gets the
  // decoded track as it is.
  std::optional<TrackData> track = decodeStoredTrack(readString(s, effect, name));
  if (!track || !hasParam(s, effect, "trackSmooth") || readInt(s, effect, "trackSmooth", time) == 0)
    return track;
  double rate = 24.0;
  OfxPropertySetHandle props = nullptr;
  if (s.imageEffect->getPropertySet(effect, &props) != kOfxStatOK || !props ||
      s.property->propGetDouble(props, kOfxImageEffectPropFrameRate, 0, &rate) != kOfxStatOK)
    rate = 24.0;
  return smoothTrack(*track, readDouble(s, effect, "trackSmoothAmount", time), rate);
}

void defineHiddenText(const Suites& s, OfxParamSetHandle params, const char* name, const char* label,
                      bool persistent) {
  OfxPropertySetHandle props = defineParam(s, params, kOfxParamTypeString, name, label);
  if (!props) return;
  s.property->propSetInt(props, kOfxParamPropSecret, 0, 1);
  s.property->propSetInt(props, kOfxParamPropPersistant, 0, persistent ? 1 : 0);
  s.property->propSetInt(props, kOfxParamPropAnimates, 0, 0);
}

// ---- picture quads

ProjectFrame projectFrame(const Suites& s, OfxImageEffectHandle effect) {
  ProjectFrame frame;
  OfxPropertySetHandle props = nullptr;
  if (s.imageEffect->getPropertySet(effect, &props) != kOfxStatOK || !props) return frame;
  double size[2] = {0.0, 0.0};
  if (s.property->propGetDoubleN(props, kOfxImageEffectPropProjectSize, 2, size) != kOfxStatOK)
    size[0] = size[1] = 0.0;
  double aspect = 1.0;
  if (s.property->propGetDouble(props, kOfxImageEffectPropProjectPixelAspectRatio, 0, &aspect) != kOfxStatOK)
    aspect = 1.0;
  frame.pixelAspect = usableAspect(aspect);
  // The project width is divided by the pixel aspect to count pixels: 1920 at aspect 1.5 gives
  // 1280. The height is taken unchanged.
  frame.width = std::round(size[0] / frame.pixelAspect);
  frame.height = size[1];
  return frame;
}

std::optional<PictureQuad> readInputQuad(const Suites& s, OfxPropertySetHandle args) {
  double v[8];
  if (!args || s.property->propGetDoubleN(args, kQuenmarkInputQuad, 8, v) != kOfxStatOK) return std::nullopt;
  return fromDoubles(v, 8);
}

OfxStatus answerQuad(const Suites& s, OfxPropertySetHandle outArgs, const PictureQuad& quad) {
  const std::array<double, 8> v = toDoubles(quad);
  // When the quad cannot be written the action is answered as unhandled, rather than claiming a
  // result the host would not find.
  if (!outArgs || s.property->propSetDoubleN(outArgs, kQuenmarkOutputQuad, 8, v.data()) != kOfxStatOK)
    return kOfxStatReplyDefault;
  return kOfxStatOK;
}

double readTime(const Suites& s, OfxPropertySetHandle inArgs) {
  double time = 0.0;
  if (!inArgs || s.property->propGetDouble(inArgs, kOfxPropTime, 0, &time) != kOfxStatOK) return 0.0;
  return time;
}

// ---- the projective warp

bool usableMap(const Matrix3& m) {
  constexpr double kFloatRange = double(std::numeric_limits<float>::max());
  return std::all_of(m.begin(), m.end(), [](double v) { return std::fabs(v) <= kFloatRange; });
}

// Takes half of the bottom row from the two upper rows, which after the division by W lowers u and
// v by exactly 0.5. With the identity, output pixel 10 has its centre at 10.5 and now maps to u =
// 10.0, so it reads source pixel 10 alone instead of blending two.
Matrix3 sampleMap(const Matrix3& inverse) {
  Matrix3 m = inverse;
  for (int c = 0; c < 3; ++c) {
    m[c] -= 0.5 * inverse[6 + c];
    m[3 + c] -= 0.5 * inverse[6 + c];
  }
  return m;
}

void warpOnCpu(const RowParallel& parallel, const ClipImage& source, const ClipImage& output,
               const PixelRect& window, const Warp& warp) {
  const PixelRect& b = source.bounds();
  const Matrix3& m = warp.map;
  forEachRow(parallel, output, window, [&](int y, int x1, int x2, float* out) {
    // Cleared first, so each `continue` below leaves transparent black; `out` still advances
    // because the loop header moves it.
    std::fill(out, out + std::size_t(x2 - x1) * 4, 0.0f);
    if (!source.present()) return;
    const double Y = y + 0.5;
    for (int x = x1; x < x2; ++x, out += 4) {
      const double X = x + 0.5;
      const double W = m[6] * X + m[7] * Y + m[8];
      // Both tests are negated so that a NaN W is skipped too. With clipBehind, points at or
      // behind the horizon (W <= 0) are dropped; without it only a W too near zero to divide by
      // is.
      if (warp.clipBehind ? !(W > 0.0) : !(std::fabs(W) >= 1e-12)) continue;
      const double u = (m[0] * X + m[1] * Y + m[2]) / W;
      const double v = (m[3] * X + m[4] * Y + m[5]) / W;
      // Beyond these no neighbour lies inside; NaN fails here too.
      if (!(u > b.x1 - 1.0 && u < b.x2 && v > b.y1 - 1.0 && v < b.y2)) continue;
      // Relies on the range test above, as converting a double outside int's range is undefined.
      // With bounds starting at 0, u = -0.25 gives x0 = -1 and fx = 0.75, so pixel 0 still counts
      // for three quarters.
      const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
      const double fx = u - x0, fy = v - y0;
      // Order matters: bit 0 of k below steps in x and bit 1 in y, matching these entries.
      const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const float* p = source.pixelOrNull(x0 + (k & 1), y0 + (k >> 1));
        // A missing neighbour counts as transparent and the weights are not rescaled, which fades
        // the picture's edge over one pixel.
        if (!p) continue;
        for (int c = 0; c < 4; ++c) sum[c] += weights[k] * p[c];
      }
      // Adding 0.5 undoes the shift of sampleMap, so the crop is measured in pixel-centre
      // coordinates.
      const double keep = warp.cropOn ? cornerPinCropKeep(u + 0.5, v + 0.5, warp.crop[0], warp.crop[1],
                                                          warp.crop[2], warp.crop[3], warp.cropSoftness)
                                      : 1.0;
      for (int c = 0; c < 4; ++c) out[c] = float(sum[c] * keep);
    }
  });
}

bool warpOnDevice(const Suites& s, const void* source, void* output, int w, int h, const Warp& warp) {
  auto block = kernelBlock<QmWarpParams>(w, h);
  // The source is given the output's size, which holds because renderWarp refuses a source that
  // does not cover exactly that.
  block.sw = w;
  block.sh = h;
  // Narrowing to float is defined only for a map that passed usableMap.
  for (int i = 0; i < 9; ++i) block.m[i] = float(warp.map[std::size_t(i)]);
  block.haveSrc = source ? 1 : 0;
  block.cropOn = warp.cropOn ? 1 : 0;
  for (int i = 0; i < 4; ++i)
    block.crop[i] = float(std::clamp(warp.crop[i], -kMaxCoordinate, kMaxCoordinate));
  block.cropSoft = float(std::clamp(warp.cropSoftness, 0.0, kMaxCoordinate));
  block.clipBehind = warp.clipBehind ? 1 : 0;
  return runKernel(s, qmWarpId, w, h, output, source, nullptr, nullptr, block);
}

OfxStatus renderWarp(const Suites& s, const RenderArgs& args, const ClipImage& source,
                     const ClipImage& output, const std::optional<Warp>& warp) {
  const bool usable = source.present() && warp && usableMap(warp->map);
  if (args.compute) {
    const int w = output.bounds().width(), h = output.bounds().height();
    // A mismatched source fails the render even when the warp is unusable and the output would
    // only be cleared.
    if (source.present() && !source.covers(w, h)) return kOfxStatFailed;
    // The device path works on the whole output, while the CPU path below keeps to the render
    // window.
    const bool ran = usable ? warpOnDevice(s, source.data(), output.data(), w, h, *warp)
                            : clearOnDevice(s, output.data(), w, h);
    return ran ? kOfxStatOK : kOfxStatFailed;
  }
  if (usable) {
    warpOnCpu(hostRowParallel(s), source, output, args.window, *warp);
  } else {
    forEachRow(output, args.window,
               [](int, int x1, int x2, float* out) { std::fill(out, out + std::size_t(x2 - x1) * 4, 0.0f); });
  }
  return kOfxStatOK;
}

}  // namespace nuvrel::builtins
