// The CPU entries of the kernels: the range runners and the table of them. Included only by the
// translation units that build one table each (KernelLibrary.cpp, KernelLibraryAvx2.cpp), after
// they define QM_KERNEL_BODIES and choose their instruction set; everything here has internal
// linkage, so no copy built for one instruction set can stand in for another at link time.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/gpu/CpuKernels.h"

namespace nuvrel::gpu {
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

// The box passes hand their whole band of lines to the CPU form that walks several at once.
template <int Vertical>
void runBoxSpan(float* dst, const float* a, const float*, const float*, const float*, const void* block, int,
                int, int first, int end) {
  QmBoxParams p;
  std::memcpy(&p, block, sizeof p);
  qmBoxSpan(dst, a, p, Vertical, first, end);
}

// Kernels whose CPU form takes a span of cells at once, x0 <= x < x1 of the rows y0 <= y < y1:
// the band is cells of the first row for a one-row grid, else whole rows.
template <typename P, void (*Span)(float*, const float*, const P&, int, int, int, int)>
void runSpan(float* dst, const float* a, const float*, const float*, const float*, const void* block, int gx,
             int gy, int first, int end) {
  P p;
  std::memcpy(&p, block, sizeof p);
  if (gy == 1)
    Span(dst, a, p, first, end, 0, 1);
  else
    Span(dst, a, p, 0, gx, first, end);
}

// Half floats for a whole band at once. The AVX2 build (QM_CPU_F16C) converts eight values an instruction
// (its processors all convert in hardware, rounding to nearest even as qm_toHalf does); a NaN then becomes
// the quiet NaN of its sign, as qm_toHalf makes every NaN, so the bits match everywhere.
void runToHalf(float* dst, const float* a, const float*, const float*, const float*, const void*, int gx,
               int gy, int first, int end) {
  const std::size_t from = gy == 1 ? std::size_t(first) * 4 : std::size_t(qm_at(gx, 0, first));
  const std::size_t to = gy == 1 ? std::size_t(end) * 4 : std::size_t(qm_at(gx, 0, end));
  auto* words = reinterpret_cast<std::uint16_t*>(dst);
  std::size_t i = from;
#ifdef QM_CPU_F16C
  for (; i + 8 <= to; i += 8) {
    const __m256 v = _mm256_loadu_ps(a + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    if (_mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)) != 0)
      for (std::size_t k = i; k < i + 8; ++k) words[k] = std::uint16_t(qm_toHalf(a[k]));
  }
#endif
  for (; i < to; ++i) words[i] = std::uint16_t(qm_toHalf(a[i]));
}

template <int AlongY>
void minMaxSpan(float* dst, const float* a, const QmMinMaxParams& p, int x0, int x1, int y0, int y1) {
  qmMinMaxSpan(dst, a, p, AlongY, x0, x1, y0, y1);
}

using CpuKernelTable = std::array<CpuKernel, qmKernelCount>;

constexpr CpuKernelTable makeCpuKernels() {
  CpuKernelTable t{};
  t[qmCopyId] = &runRange<QmImageParams, qmCopy>;
  t[qmClearId] = &runRange<QmImageParams, qmClear>;
  t[qmToHalfId] = &runToHalf;
  t[qmFromHalfId] = &runRange<QmImageParams, qmFromHalf>;
  t[qmCropId] = &runRange<QmCropParams, qmCrop>;
  t[qmFillId] = &runRange<QmFillParams, qmFill>;
  t[qmSeparateId] = &runRange<QmSeparateParams, qmSeparate>;
  t[qmCombineId] = &runRange<QmCombineParams, qmCombine>;
  t[qmBlendId] = &runRange<QmBlendParams, qmBlend>;
  t[qmWarpId] = &runSpan<QmWarpParams, qmWarpSpan>;
  t[qmWarpMultiId] = &runRange<QmWarpMultiParams, qmWarpMulti>;
  t[qmLensId] = &runRange<QmLensParams, qmLens>;
  t[qmDirBlurId] = &runRange<QmDirBlurParams, qmDirBlur>;
  t[qmRadialBlurId] = &runRange<QmRadialBlurParams, qmRadialBlur>;
  t[qmMosaicBlocksId] = &runRange<QmMosaicParams, qmMosaicBlocks>;
  t[qmMosaicFillId] = &runRange<QmMosaicParams, qmMosaicFill>;
  t[qmBoxHId] = &runBoxSpan<0>;
  t[qmBoxVId] = &runBoxSpan<1>;
  t[qmSharpenId] = &runRange<QmSharpenParams, qmSharpen>;
  t[qmGlowPrefilterId] = &runRange<QmGlowPrefilterParams, qmGlowPrefilter>;
  t[qmGlowDownId] = &runRange<QmGlowLevelParams, qmGlowDown>;
  t[qmGlowUpId] = &runRange<QmGlowLevelParams, qmGlowUp>;
  t[qmGlowFinalId] = &runRange<QmGlowFinalParams, qmGlowFinal>;
  t[qmKeyStraightId] = &runRange<QmImageParams, qmKeyStraight>;
  t[qmKeyMatteId] = &runRange<QmKeyMatteParams, qmKeyMatte>;
  t[qmMinMaxHId] = &runSpan<QmMinMaxParams, minMaxSpan<0>>;
  t[qmMinMaxVId] = &runSpan<QmMinMaxParams, minMaxSpan<1>>;
  t[qmKeyRatioId] = &runRange<QmKeyRatioParams, qmKeyRatio>;
  t[qmKeyFinalId] = &runRange<QmKeyFinalParams, qmKeyFinal>;
  t[qmLumaKeyMatteId] = &runRange<QmLumaKeyParams, qmLumaKeyMatte>;
  t[qmLumaKeyId] = &runRange<QmLumaKeyParams, qmLumaKey>;
  t[qmRotoId] = &runRange<QmRotoParams, qmRoto>;
  t[qmMaskMixId] = &runRange<QmImageParams, qmMaskMix>;
  t[qmEdgeClearId] = &runRange<QmImageParams, qmEdgeClear>;
  t[qmEdgeSeedId] = &runRange<QmImageParams, qmEdgeSeed>;
  t[qmEdgeDownId] = &runRange<QmEdgeLevelParams, qmEdgeDown>;
  t[qmEdgeUpId] = &runRange<QmEdgeLevelParams, qmEdgeUp>;
  t[qmEdgeOverId] = &runRange<QmImageParams, qmEdgeOver>;
  t[qmEdgeSoftenId] = &runRange<QmImageParams, qmEdgeSoften>;
  t[qmColorId] = &runRange<QmColorParams, qmColor>;
  t[qmLutId] = &runRange<QmLutParams, qmLut>;
  t[qmCurvesId] = &runRange<QmCurvesParams, qmCurves>;
  t[qmHsvSaturationId] = &runRange<QmHsvSatParams, qmHsvSaturation>;
  t[qmHueCurvesId] = &runRange<QmHueCurvesParams, qmHueCurves>;
  return t;
}

}  // namespace
}  // namespace nuvrel::gpu
