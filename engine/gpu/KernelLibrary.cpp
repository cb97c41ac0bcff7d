// The one translation unit that compiles the kernel bodies for the CPU device.
#define QM_KERNEL_BODIES 1
#include "engine/gpu/KernelLibrary.h"

#include <array>
#include <cstring>

#include "assets/kernels/qm_kernels.h"

namespace nuvrel::gpu {

extern const char kKernelSourceText[];  // generated from the assets at build time

namespace {

template <typename P>
using KernelBody = void (*)(float*, const float*, const float*, const float*, const float*, const P&, int,
                            int);

// Copies the block into a P (the device padded it to sizeof(P)) and visits the band.
template <typename P, KernelBody<P> K>
void runRange(float* dst, const float* a, const float* b, const float* c, const float* data,
              const void* block, int gx, int gy, int first, int end) {
  P p;
  std::memcpy(&p, block, sizeof p);
  if (gy == 1) {
    for (int x = first; x < end; ++x) K(dst, a, b, c, data, p, x, 0);
    return;
  }
  for (int y = first; y < end; ++y)
    for (int x = 0; x < gx; ++x) K(dst, a, b, c, data, p, x, y);
}

#define QM_KERNEL_INFO(name, P) KernelInfo{#name, nullptr, sizeof(P)},

constexpr std::array<KernelInfo, qmKernelCount> makeTable() {
  std::array<KernelInfo, qmKernelCount> t{QM_KERNEL_LIST(QM_KERNEL_INFO)};
  // Kernels with a CPU body; ids come from the list, so the order cannot slip.
  t[qmCopyId].cpu = &runRange<QmImageParams, qmCopy>;
  t[qmClearId].cpu = &runRange<QmImageParams, qmClear>;
  t[qmToHalfId].cpu = &runRange<QmImageParams, qmToHalf>;
  t[qmFromHalfId].cpu = &runRange<QmImageParams, qmFromHalf>;
  t[qmCropId].cpu = &runRange<QmCropParams, qmCrop>;
  t[qmFillId].cpu = &runRange<QmFillParams, qmFill>;
  t[qmSeparateId].cpu = &runRange<QmSeparateParams, qmSeparate>;
  t[qmCombineId].cpu = &runRange<QmCombineParams, qmCombine>;
  // Blend, warp, blur and glow families.
  t[qmBlendId].cpu = &runRange<QmBlendParams, qmBlend>;
  t[qmWarpId].cpu = &runRange<QmWarpParams, qmWarp>;
  t[qmWarpMultiId].cpu = &runRange<QmWarpMultiParams, qmWarpMulti>;
  t[qmLensId].cpu = &runRange<QmLensParams, qmLens>;
  t[qmDirBlurId].cpu = &runRange<QmDirBlurParams, qmDirBlur>;
  t[qmRadialBlurId].cpu = &runRange<QmRadialBlurParams, qmRadialBlur>;
  t[qmMosaicBlocksId].cpu = &runRange<QmMosaicParams, qmMosaicBlocks>;
  t[qmMosaicFillId].cpu = &runRange<QmMosaicParams, qmMosaicFill>;
  t[qmBoxHId].cpu = &runRange<QmBoxParams, qmBoxH>;
  t[qmBoxVId].cpu = &runRange<QmBoxParams, qmBoxV>;
  t[qmSharpenId].cpu = &runRange<QmSharpenParams, qmSharpen>;
  t[qmGlowPrefilterId].cpu = &runRange<QmGlowPrefilterParams, qmGlowPrefilter>;
  t[qmGlowDownId].cpu = &runRange<QmGlowLevelParams, qmGlowDown>;
  t[qmGlowUpId].cpu = &runRange<QmGlowLevelParams, qmGlowUp>;
  t[qmGlowFinalId].cpu = &runRange<QmGlowFinalParams, qmGlowFinal>;
  // (end of blend, warp, blur and glow families)
  // Keyer, roto, colour and curves families.
  t[qmKeyStraightId].cpu = &runRange<QmImageParams, qmKeyStraight>;
  t[qmKeyMatteId].cpu = &runRange<QmKeyMatteParams, qmKeyMatte>;
  t[qmMinMaxHId].cpu = &runRange<QmMinMaxParams, qmMinMaxH>;
  t[qmMinMaxVId].cpu = &runRange<QmMinMaxParams, qmMinMaxV>;
  t[qmKeyRatioId].cpu = &runRange<QmKeyRatioParams, qmKeyRatio>;
  t[qmKeyFinalId].cpu = &runRange<QmKeyFinalParams, qmKeyFinal>;
  t[qmLumaKeyMatteId].cpu = &runRange<QmLumaKeyParams, qmLumaKeyMatte>;
  t[qmLumaKeyId].cpu = &runRange<QmLumaKeyParams, qmLumaKey>;
  t[qmRotoId].cpu = &runRange<QmRotoParams, qmRoto>;
  t[qmMaskMixId].cpu = &runRange<QmImageParams, qmMaskMix>;
  t[qmEdgeClearId].cpu = &runRange<QmImageParams, qmEdgeClear>;
  t[qmEdgeSeedId].cpu = &runRange<QmImageParams, qmEdgeSeed>;
  t[qmEdgeDownId].cpu = &runRange<QmEdgeLevelParams, qmEdgeDown>;
  t[qmEdgeUpId].cpu = &runRange<QmEdgeLevelParams, qmEdgeUp>;
  t[qmEdgeOverId].cpu = &runRange<QmImageParams, qmEdgeOver>;
  t[qmEdgeSoftenId].cpu = &runRange<QmImageParams, qmEdgeSoften>;
  t[qmColorId].cpu = &runRange<QmColorParams, qmColor>;
  t[qmLutId].cpu = &runRange<QmLutParams, qmLut>;
  t[qmCurvesId].cpu = &runRange<QmCurvesParams, qmCurves>;
  t[qmHsvSaturationId].cpu = &runRange<QmHsvSatParams, qmHsvSaturation>;
  t[qmHueCurvesId].cpu = &runRange<QmHueCurvesParams, qmHueCurves>;
  // (end of keyer, roto, colour and curves families)
  return t;
}

#undef QM_KERNEL_INFO

constexpr std::array<KernelInfo, qmKernelCount> kKernels = makeTable();

}  // namespace

const KernelInfo* kernelInfo(int id) {
  if (unsigned(id) >= unsigned(kKernels.size())) return nullptr;
  return &kKernels[std::size_t(id)];
}

const char* kernelName(int id) {
  const KernelInfo* k = kernelInfo(id);
  return k ? k->name : nullptr;
}

int kernelCount() { return qmKernelCount; }

const char* kernelSource() { return kKernelSourceText; }

std::uint16_t floatToHalf(float v) { return std::uint16_t(qm_toHalf(v)); }

float halfToFloat(std::uint16_t h) { return qm_fromHalf(h); }

}  // namespace nuvrel::gpu
