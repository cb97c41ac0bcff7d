// What a plug-in's kernel launch may touch. The kernels trust their parameter block: the picture
// size in it decides where they write, and the sizes, flags and counts in it decide which inputs
// and how much of them and of the table they read. A plug-in's block is outside input, so every
// image and the table are measured against what that kernel reads for that block before any
// device sees the launch.

#include <cstdint>
#include <cstring>
#include <limits>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/KernelLibrary.h"
#include "engine/ofxhost/ComputePass.h"

namespace nuvrel {

namespace {

constexpr std::int64_t kFloatPixel = 16;  // four 32-bit floats
constexpr std::int64_t kHalfPixel = 8;    // four 16-bit halves
// Radii past this would overflow the kernels' int index sums (i + r + 1, 2r + 1).
constexpr std::int64_t kMaxRadius = (std::int64_t(1) << 30) - 1;

// What one launch reads: bytes from the start of inputs a, b and c, and floats of the table.
// `sound` is false when the block itself makes the kernel index outside any picture.
struct Reads {
  std::int64_t bytes[3] = {0, 0, 0};
  std::int64_t floats = 0;
  bool sound = true;
};

template <typename P>
P blockAs(const void* block) {
  P p;
  std::memcpy(&p, block, sizeof p);
  return p;
}

std::int64_t picture(std::int64_t w, std::int64_t h, std::int64_t pixel = kFloatPixel) {
  return w > 0 && h > 0 ? w * h * pixel : 0;
}

// A source sampled with taps outside it adding nothing: a side of 0 or less reads nothing.
std::int64_t sampledZero(int w, int h) { return picture(w, h); }

// A source sampled with its edges repeating reads its last pixel, so it needs one.
std::int64_t sampledClamp(Reads& r, int w, int h) {
  if (w < 1 || h < 1) r.sound = false;
  return picture(w, h);
}

// A table of `size` entries per curve, read for the curves switched on; `least` entries a curve
// needs for its interpolation.
void curveTables(Reads& r, const int* on, int curves, int size, int least) {
  int last = -1;
  for (int k = 0; k < curves; ++k)
    if (on[k] != 0) last = k;
  if (last < 0) return;
  if (size < least) r.sound = false;
  r.floats = std::int64_t(last + 1) * size;
}

Reads readsOf(int kernel, const void* block) {
  const auto head = blockAs<QmImageParams>(block);
  const std::int64_t full = picture(head.w, head.h);
  Reads r;
  std::int64_t(&in)[3] = r.bytes;
  switch (kernel) {
    case qmClearId:
    case qmFillId:
      break;
    case qmFromHalfId:
      in[0] = picture(head.w, head.h, kHalfPixel);
      break;
    case qmCropId:
      if (blockAs<QmCropParams>(block).haveSrc != 0) in[0] = full;
      break;
    case qmColorId:
      if (blockAs<QmColorParams>(block).haveSrc != 0) in[0] = full;
      break;
    case qmSeparateId:
      if (blockAs<QmSeparateParams>(block).haveSrc != 0) in[0] = full;
      break;
    case qmHsvSaturationId:
      if (blockAs<QmHsvSatParams>(block).haveSrc != 0) in[0] = full;
      break;
    case qmCombineId: {
      const auto p = blockAs<QmCombineParams>(block);
      if (p.have0 != 0) in[0] = full;
      if (p.have1 != 0) in[1] = full;
      if (p.have2 != 0) in[2] = full;
      break;
    }
    case qmBlendId: {
      const auto p = blockAs<QmBlendParams>(block);
      if (p.haveBg != 0) in[0] = full;
      if (p.haveFg != 0) in[1] = full;
      break;
    }
    case qmWarpId: {
      const auto p = blockAs<QmWarpParams>(block);
      if (p.haveSrc != 0) in[0] = sampledZero(p.sw, p.sh);
      break;
    }
    case qmWarpMultiId: {
      const auto p = blockAs<QmWarpMultiParams>(block);
      if (p.haveSrc == 0 || p.n < 1) break;
      in[0] = p.clampEdges != 0 ? sampledClamp(r, p.sw, p.sh) : sampledZero(p.sw, p.sh);
      r.floats = 6 * std::int64_t(p.n);
      break;
    }
    case qmMosaicBlocksId:
    case qmMosaicFillId:
      if (blockAs<QmMosaicParams>(block).block >= 1) in[0] = full;
      break;
    case qmBoxHId:
    case qmBoxVId:
      in[0] = full;
      if (blockAs<QmBoxParams>(block).r > kMaxRadius) r.sound = false;
      break;
    case qmMinMaxHId:
    case qmMinMaxVId: {
      in[0] = full;
      const std::int64_t radius = blockAs<QmMinMaxParams>(block).r;
      if (radius > kMaxRadius || radius < -kMaxRadius) r.sound = false;
      break;
    }
    case qmSharpenId:
    case qmKeyRatioId:
    case qmEdgeSeedId:
    case qmEdgeOverId:
      in[0] = in[1] = full;
      break;
    case qmMaskMixId:
      in[0] = in[1] = in[2] = full;
      break;
    case qmKeyFinalId: {
      const auto p = blockAs<QmKeyFinalParams>(block);
      in[0] = in[1] = full;
      if (p.output == 3 || p.preview == 2 || p.preview == 3 || p.preview == 4) in[2] = full;
      break;
    }
    case qmRotoId: {
      const auto p = blockAs<QmRotoParams>(block);
      if (p.n >= 3) r.floats = 3 * std::int64_t(p.n);
      if (p.matteOnly == 0 && p.haveSrc != 0) in[0] = full;
      break;
    }
    case qmLutId: {
      const auto p = blockAs<QmLutParams>(block);
      if (p.haveSrc == 0) break;
      in[0] = full;
      // Interpolation reads entries i0 and i0 + 1 with i0 at most size - 2, in the shaper too.
      if (p.size < 2 || p.shaperSize == 1 || p.shaperSize < 0) r.sound = false;
      const std::int64_t n = p.size;
      // A cube past 1291 entries a side has more floats than any table's int count.
      r.floats = p.is3D == 0 ? 3 * n : (n > 1291 ? std::numeric_limits<std::int64_t>::max() : 3 * n * n * n);
      if (r.floats != std::numeric_limits<std::int64_t>::max()) r.floats += 3 * std::int64_t(p.shaperSize);
      break;
    }
    case qmCurvesId: {
      const auto p = blockAs<QmCurvesParams>(block);
      if (p.haveSrc == 0) break;
      in[0] = full;
      curveTables(r, p.on, 5, p.size, 2);
      break;
    }
    case qmHueCurvesId: {
      const auto p = blockAs<QmHueCurvesParams>(block);
      if (p.haveSrc == 0) break;
      in[0] = full;
      curveTables(r, p.on, 3, p.size, 1);
      break;
    }
    case qmEdgeDownId: {
      const auto p = blockAs<QmEdgeLevelParams>(block);
      in[0] = sampledZero(p.ow, p.oh);
      break;
    }
    case qmEdgeUpId: {
      const auto p = blockAs<QmEdgeLevelParams>(block);
      in[0] = full;
      in[1] = sampledClamp(r, p.ow, p.oh);
      break;
    }
    case qmLumaKeyId:
      in[0] = full;
      if (blockAs<QmLumaKeyParams>(block).haveMatte != 0) in[1] = full;
      break;
    case qmGlowDownId: {
      const auto p = blockAs<QmGlowLevelParams>(block);
      in[0] = sampledClamp(r, p.ow, p.oh);
      break;
    }
    case qmGlowUpId: {
      const auto p = blockAs<QmGlowLevelParams>(block);
      in[0] = full;
      if (p.haveCoarse != 0) in[1] = sampledClamp(r, p.ow, p.oh);
      break;
    }
    case qmGlowFinalId: {
      const auto p = blockAs<QmGlowFinalParams>(block);
      if (p.glowOnly == 0) in[0] = full;
      if (p.haveCoarse != 0) in[1] = sampledClamp(r, p.ow, p.oh);
      in[2] = full;
      break;
    }
    default:  // copy, to half, lens, directional and radial blur, the keyers' one-input passes
      in[0] = full;
      break;
  }
  return r;
}

// Whether the grid stays inside the w x h picture the kernel writes.
bool gridFits(int kernel, int gx, int gy, std::int64_t w, std::int64_t h) {
  switch (kernel) {
    case qmMosaicBlocksId:  // clamps its block cells into the picture itself
      return true;
    case qmBoxHId:  // one cell a row
      return gx <= h;
    case qmBoxVId:  // one cell a column
      return gx <= w;
    default:
      return gx <= w && gy <= h;
  }
}

}  // namespace

OfxStatus checkKernelLaunch(int kernel, int gx, int gy, const gpu::DeviceImage& dst,
                            const gpu::DeviceImage* const inputs[3], int tableCount, const void* block,
                            int blockSize) {
  const gpu::KernelInfo* info = gpu::kernelInfo(kernel);
  if (!info) return kOfxStatFailed;
  // Every block starts gx, gy, w, h; a shorter block than the kernel's would be read past its end.
  if (!block || blockSize < 16 || std::size_t(blockSize) < info->blockSize) return kOfxStatErrValue;
  const auto head = blockAs<QmImageParams>(block);
  const std::int64_t w = head.w, h = head.h;
  // Kernels write pixel (x, y) of a w-wide picture at (y * w + x), x < w and y < h.
  if (w < 1 || h < 1 || w * h > std::int64_t(dst.width) * std::int64_t(dst.height)) return kOfxStatErrValue;
  if (!gridFits(kernel, gx, gy, w, h)) return kOfxStatErrValue;

  const Reads reads = readsOf(kernel, block);
  if (!reads.sound || reads.floats > tableCount) return kOfxStatErrValue;
  for (int i = 0; i < 3; ++i) {
    if (reads.bytes[i] == 0) continue;
    if (!inputs[i] || std::int64_t(inputs[i]->bytes()) < reads.bytes[i]) return kOfxStatErrValue;
  }
  return kOfxStatOK;
}

}  // namespace nuvrel
