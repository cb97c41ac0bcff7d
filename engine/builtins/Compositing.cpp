#include "engine/builtins/Compositing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/image/BlendModes.h"
#include "engine/image/Filters.h"

namespace nuvrel::builtins {

namespace {

constexpr const char* kFillHint =
    "Fills the see-through parts of this layer with the colors along their edges, so a picture scaled or "
    "moved "
    "into the frame (a muzzle flash) shows no box edge when it is screened or added on.";
constexpr const char* kEdgeHint =
    "How far in from the edge the colors are taken, in pixels: narrow keeps the exact edge colors, wide "
    "averages "
    "more. Keep it narrower than the distance to anything bright.";

// A double parameter as the float a blend takes; finite values beyond float's range saturate.
float toFloat(double v) {
  return std::isfinite(v) ? float(std::clamp(v, -double(FLT_MAX), double(FLT_MAX))) : float(v);
}

struct Level {
  void* picture;
  int w, h;
};

// The band of see-through pixels grown by the radius, then the picture kept only inside it, as
// level 0 of the pyramid.
bool seedBand(const Suites& s, const void* source, void* a, void* b, int w, int h, int radius) {
  const auto image = kernelBlock<QmImageParams>(w, h);
  auto grow = kernelBlock<QmMinMaxParams>(w, h);
  grow.r = radius;
  grow.grow = 1;
  return runKernel(s, qmEdgeClearId, w, h, a, source, nullptr, nullptr, image) &&
         runKernel(s, qmMinMaxHId, w, h, b, a, nullptr, nullptr, grow) &&
         runKernel(s, qmMinMaxVId, w, h, a, b, nullptr, nullptr, grow) &&
         runKernel(s, qmEdgeSeedId, w, h, b, source, a, nullptr, image);
}

// Halves the last level until it is one pixel, then pulls the coarse colours back down into the
// see-through parts of each finer level.
bool pushPullPyramid(const Suites& s, std::vector<Level>& levels) {
  while (levels.back().w > 1 || levels.back().h > 1) {
    const Level fine = levels.back();
    const int nw = (fine.w + 1) / 2, nh = (fine.h + 1) / 2;
    void* coarse = temporaryPicture(s, nw, nh);
    auto block = kernelBlock<QmEdgeLevelParams>(nw, nh);
    block.ow = fine.w;
    block.oh = fine.h;
    if (!coarse || !runKernel(s, qmEdgeDownId, nw, nh, coarse, fine.picture, nullptr, nullptr, block))
      return false;
    levels.push_back({coarse, nw, nh});
  }
  for (int i = int(levels.size()) - 2; i >= 0; --i) {
    const Level& coarse = levels[std::size_t(i) + 1];
    const Level& level = levels[std::size_t(i)];
    void* softened = temporaryPicture(s, coarse.w, coarse.h);
    auto up = kernelBlock<QmEdgeLevelParams>(level.w, level.h);
    up.ow = coarse.w;
    up.oh = coarse.h;
    if (!softened ||
        !runKernel(s, qmEdgeSoftenId, coarse.w, coarse.h, softened, coarse.picture, nullptr, nullptr,
                   kernelBlock<QmImageParams>(coarse.w, coarse.h)) ||
        !runKernel(s, qmEdgeUpId, level.w, level.h, level.picture, level.picture, softened, nullptr, up))
      return false;
  }
  return true;
}

}  // namespace

void defineBlendModeParam(const Suites& s, OfxParamSetHandle params, const char* name, const char* label,
                          const char* parent) {
  std::vector<const char*> options;
  for (int m = 0; m < kBlendModeCount; ++m) options.push_back(blendModeName(BlendMode(m)));
  defineChoiceParam(s, params, name, label, nullptr, options, 0, parent);
}

void defineEdgeFill(const Suites& s, OfxParamSetHandle params, const std::string& prefix,
                    const char* parent) {
  const std::string fill = prefix + "fillEdges";
  const std::string size = prefix + "fillEdgeSize";
  defineBooleanParam(s, params, fill.c_str(), "Fill alpha with edge colors", kFillHint, false, parent);
  defineDoubleParam(s, params, kOfxParamTypeDouble, size.c_str(), "Edge", kEdgeHint, 10.0, 1.0, 50.0, parent);
  setParamRange(s, params, size.c_str(), 1.0, 1000.0);
  setParamString(s, params, size.c_str(), "QuenmarkShowWhen", (fill + ":1").c_str());
}

double edgeFillBand(const Suites& s, OfxImageEffectHandle effect, const std::string& prefix, double time) {
  if (readInt(s, effect, (prefix + "fillEdges").c_str(), time) == 0) return 0.0;
  return std::max(1.0, readDouble(s, effect, (prefix + "fillEdgeSize").c_str(), time));
}

bool gpuFillFromEdges(const Suites& s, const void* source, void* destination, int w, int h, double band) {
  void* a = temporaryPicture(s, w, h);
  void* b = temporaryPicture(s, w, h);
  if (!a || !b || !seedBand(s, source, a, b, w, h, edgeBandRadius(band))) return false;
  std::vector<Level> levels{{b, w, h}};
  return pushPullPyramid(s, levels) &&
         runKernel(s, qmEdgeOverId, w, h, destination, source, b, nullptr, kernelBlock<QmImageParams>(w, h));
}

LayerBlend readLayerBlend(const Suites& s, OfxImageEffectHandle effect, const std::string& prefix,
                          double time) {
  LayerBlend blend;
  blend.mode = readChoice(s, effect, (prefix + "mode").c_str(), time, kBlendModeCount);
  blend.opacity = toFloat(readDouble(s, effect, (prefix + "opacity").c_str(), time));
  blend.band = edgeFillBand(s, effect, prefix, time);
  return blend;
}

void fillWithBackground(const RowParallel& parallel, const ClipImage& output, const PixelRect& window,
                        const ClipImage& background) {
  forEachRow(parallel, output, window, [&](int y, int x1, int x2, float* out) {
    int b1 = x1, b2 = x2;
    if (!spanInside(background, y, b1, b2)) b1 = b2 = x2;
    // Only what the background leaves uncovered is cleared: each byte of the row is written once.
    std::memset(out, 0, std::size_t(b1 - x1) * 16);
    if (b2 > b1)
      std::memcpy(out + std::size_t(b1 - x1) * 4, background.pixel(b1, y), std::size_t(b2 - b1) * 16);
    std::memset(out + std::size_t(b2 - x1) * 4, 0, std::size_t(x2 - b2) * 16);
  });
}

void blendLayerOnCpu(const RowParallel& parallel, const ClipImage& output, const PixelRect& window,
                     const ClipImage& layer, const LayerBlend& blend) {
  const PixelRect& lb = layer.bounds();
  ImageBuffer filled;
  if (blend.band > 0.0) {
    filled = copyToBuffer(layer, lb.x1, lb.y1, lb.width(), lb.height());
    fillFromEdges(filled, blend.band, RowParallel{});
  }
  forEachRow(parallel, output, window, [&](int y, int x1, int x2, float* out) {
    int l1 = x1, l2 = x2;
    if (!spanInside(layer, y, l1, l2)) return;
    const float* fg = filled.pixels.empty() ? layer.pixel(l1, y) : filled.at(l1 - lb.x1, y - lb.y1);
    float* o = out + std::size_t(l1 - x1) * 4;
    blendRowPremultiplied(BlendMode(blend.mode), o, fg, blend.opacity, o, l2 - l1, l1, y);
  });
}

bool blendOnDevice(const Suites& s, void* output, const void* a, const void* b, int w, int h, int mode,
                   float opacity) {
  auto block = kernelBlock<QmBlendParams>(w, h);
  block.mode = mode;
  block.opacity = opacity;
  block.haveBg = a ? 1 : 0;
  block.haveFg = b ? 1 : 0;
  return runKernel(s, qmBlendId, w, h, output, a, b, nullptr, block);
}

const void* layerOnDevice(const Suites& s, const ClipImage& layer, double band, int w, int h,
                          void*& scratch) {
  if (band <= 0.0) return layer.data();
  if (!scratch) scratch = temporaryPicture(s, w, h);
  if (!scratch || !gpuFillFromEdges(s, layer.data(), scratch, w, h, band)) return nullptr;
  return scratch;
}

}  // namespace nuvrel::builtins
