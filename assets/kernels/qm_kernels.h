/* The image kernels: their list, parameter blocks and bodies.

   Host code includes this file as it is and gets the parameter blocks, the enums and the kernel
   list, so a block has one layout on the host and in every kernel. Defining QM_KERNEL_BODIES
   first also yields the shared helpers and the kernel bodies. The GPU device compiles the
   prelude and this file as one text, the prelude first, so the include below is skipped there. */
#ifndef QM_KERNELS_H
#define QM_KERNELS_H

#ifndef QM_PRELUDE_H
#include "qm_prelude.h"
#endif

/* Every kernel in id order with the type of its parameter block. */
#define QM_KERNEL_LIST(X)                   \
  X(qmCopy, QmImageParams)                  \
  X(qmClear, QmImageParams)                 \
  X(qmToHalf, QmImageParams)                \
  X(qmFromHalf, QmImageParams)              \
  X(qmCrop, QmCropParams)                   \
  X(qmColor, QmColorParams)                 \
  X(qmFill, QmFillParams)                   \
  X(qmSeparate, QmSeparateParams)           \
  X(qmCombine, QmCombineParams)             \
  X(qmBlend, QmBlendParams)                 \
  X(qmWarp, QmWarpParams)                   \
  X(qmWarpMulti, QmWarpMultiParams)         \
  X(qmLens, QmLensParams)                   \
  X(qmDirBlur, QmDirBlurParams)             \
  X(qmRadialBlur, QmRadialBlurParams)       \
  X(qmMosaicBlocks, QmMosaicParams)         \
  X(qmMosaicFill, QmMosaicParams)           \
  X(qmBoxH, QmBoxParams)                    \
  X(qmBoxV, QmBoxParams)                    \
  X(qmSharpen, QmSharpenParams)             \
  X(qmKeyStraight, QmImageParams)           \
  X(qmKeyMatte, QmKeyMatteParams)           \
  X(qmMinMaxH, QmMinMaxParams)              \
  X(qmMinMaxV, QmMinMaxParams)              \
  X(qmKeyRatio, QmKeyRatioParams)           \
  X(qmKeyFinal, QmKeyFinalParams)           \
  X(qmRoto, QmRotoParams)                   \
  X(qmLut, QmLutParams)                     \
  X(qmMaskMix, QmImageParams)               \
  X(qmEdgeClear, QmImageParams)             \
  X(qmEdgeSeed, QmImageParams)              \
  X(qmEdgeDown, QmEdgeLevelParams)          \
  X(qmEdgeUp, QmEdgeLevelParams)            \
  X(qmEdgeOver, QmImageParams)              \
  X(qmEdgeSoften, QmImageParams)            \
  X(qmCurves, QmCurvesParams)               \
  X(qmLumaKeyMatte, QmLumaKeyParams)        \
  X(qmLumaKey, QmLumaKeyParams)             \
  X(qmGlowPrefilter, QmGlowPrefilterParams) \
  X(qmGlowDown, QmGlowLevelParams)          \
  X(qmGlowUp, QmGlowLevelParams)            \
  X(qmGlowFinal, QmGlowFinalParams)         \
  X(qmHsvSaturation, QmHsvSatParams)        \
  X(qmHueCurves, QmHueCurvesParams)

/* Parameter blocks: 32-bit fields only, so the layout has no gaps on any compiler. Every block
   starts with the grid (the device writes it) and the size of the picture the kernel writes. */
#define QM_BLOCK_HEAD \
  QM_GRID;            \
  int w, h

typedef struct QmImageParams {
  QM_BLOCK_HEAD;
} QmImageParams;

typedef struct QmCropParams {
  QM_BLOCK_HEAD;
  float left, right, bottom, top;
  float softness;
  int invert, haveSrc;
} QmCropParams;

typedef struct QmColorParams {
  QM_BLOCK_HEAD;
  float lift[3], gamma[3], gain[3], warm[3];
  float contrast, pivot, saturation;
  float hue[9];
  int haveSrc, exposureOn, exposureCurve;
  float exposureGain;
} QmColorParams;

typedef struct QmFillParams {
  QM_BLOCK_HEAD;
  float rgba[4];
} QmFillParams;

typedef struct QmSeparateParams {
  QM_BLOCK_HEAD;
  int channel, haveSrc;
} QmSeparateParams;

typedef struct QmCombineParams {
  QM_BLOCK_HEAD;
  int have0, have1, have2;
} QmCombineParams;

typedef struct QmBlendParams {
  QM_BLOCK_HEAD;
  int mode;
  float opacity;
  int haveBg, haveFg;
} QmBlendParams;

typedef struct QmWarpParams {
  QM_BLOCK_HEAD;
  int sw, sh;
  float m[9];
  int haveSrc, cropOn;
  float crop[4];
  float cropSoft;
  int clipBehind;
} QmWarpParams;

typedef struct QmWarpMultiParams {
  QM_BLOCK_HEAD;
  int sw, sh, n, clampEdges, haveSrc;
} QmWarpMultiParams;

typedef struct QmLensParams {
  QM_BLOCK_HEAD;
  float cx, cy, radius, zx, zy, curve, par, scale;
  int lensOn;
} QmLensParams;

typedef struct QmDirBlurParams {
  QM_BLOCK_HEAD;
  float dx, dy, length;
  int samples;
} QmDirBlurParams;

typedef struct QmRadialBlurParams {
  QM_BLOCK_HEAD;
  float cx, cy, amount;
} QmRadialBlurParams;

typedef struct QmMosaicParams {
  QM_BLOCK_HEAD;
  int block, ox, oy;
} QmMosaicParams;

typedef struct QmBoxParams {
  QM_BLOCK_HEAD;
  int r;
} QmBoxParams;

typedef struct QmSharpenParams {
  QM_BLOCK_HEAD;
  float amount, threshold;
} QmSharpenParams;

typedef struct QmKeyMatteParams {
  QM_BLOCK_HEAD;
  int method, pull;
  float kc[3];
  float kn2, gain, balance;
  float hue[5], sat[5], lum[5];
  float cleanBackground, cleanForeground, blackClip, whiteClip;
} QmKeyMatteParams;

typedef struct QmMinMaxParams {
  QM_BLOCK_HEAD;
  int r, grow;
} QmMinMaxParams;

typedef struct QmKeyRatioParams {
  QM_BLOCK_HEAD;
  float ratio;
} QmKeyRatioParams;

typedef struct QmKeyFinalParams {
  QM_BLOCK_HEAD;
  float kc[3];
  float kn2, despill;
  int invert, output, preview;
} QmKeyFinalParams;

typedef struct QmRotoParams {
  QM_BLOCK_HEAD;
  int n;
  float feather;
  int invert, matteOnly, haveSrc;
} QmRotoParams;

/* shaperSize 0: no shaper. Otherwise the table's entries are followed by the shaper's, a curve
   each channel goes through, over smn..smx, before the lookup in the table. */
typedef struct QmLutParams {
  QM_BLOCK_HEAD;
  int size, is3D, haveSrc;
  float mn[3], mx[3];
  float mix;
  int shaperSize;
  float smn[3], smx[3];
} QmLutParams;

typedef struct QmEdgeLevelParams {
  QM_BLOCK_HEAD;
  int ow, oh;
} QmEdgeLevelParams;

typedef struct QmCurvesParams {
  QM_BLOCK_HEAD;
  int size, haveSrc, toneOnly;
  int on[5];
  float slopeLow[5], slopeHigh[5];
} QmCurvesParams;

typedef struct QmLumaKeyParams {
  QM_BLOCK_HEAD;
  int brights, brightest, invert, matteOut, haveMatte;
  float level, range;
} QmLumaKeyParams;

typedef struct QmGlowPrefilterParams {
  QM_BLOCK_HEAD;
  int linear;
  float threshold, low, width, scale, norm;
} QmGlowPrefilterParams;

typedef struct QmGlowLevelParams {
  QM_BLOCK_HEAD;
  int ow, oh, haveCoarse;
  float weight;
} QmGlowLevelParams;

typedef struct QmGlowFinalParams {
  QM_BLOCK_HEAD;
  int ow, oh, haveCoarse, linear, add, glowOnly;
  float w0, saturation, intensity;
  float tint[3];
} QmGlowFinalParams;

typedef struct QmHsvSatParams {
  QM_BLOCK_HEAD;
  float gain;
  int haveSrc;
} QmHsvSatParams;

typedef struct QmHueCurvesParams {
  QM_BLOCK_HEAD;
  int size, haveSrc;
  int on[3];
  float fullChroma;
} QmHueCurvesParams;

/* The order of the Color Correction node's "Exposure in" choice. */
enum QmExposureCurve {
  qmCurveRec709 = 0,
  qmCurveSrgb = 1,
  qmCurveLinear = 2,
  qmCurveLogC3 = 3,
  qmCurveSLog3 = 4,
  qmCurveAcesCct = 5,
  qmCurveCount = 6
};

#if !defined(QM_OPENCL)
#define QM_KERNEL_ID(name, P) name##Id,
enum QmKernelId { QM_KERNEL_LIST(QM_KERNEL_ID) qmKernelCount };
#undef QM_KERNEL_ID
#endif

#if defined(QM_KERNEL_BODIES)

/* ---- Shared helpers ---------------------------------------------------------------------- */

QM_FN void qm_store(QM_GLOBAL float* d, int i, float r, float g, float b, float al) {
  d[i] = r;
  d[i + 1] = g;
  d[i + 2] = b;
  d[i + 3] = al;
}

/* Where a bilinear sample at (sx, sy) in pixel-index space (pixel (i, j) at (i, j)) reads: its
   first tap (*x0, *y0) and how far past it the position lies (*tx, *ty). */
QM_FN void qm_bilinearTaps(float sx, float sy, QM_THREAD int* x0, QM_THREAD int* y0, QM_THREAD float* tx,
                           QM_THREAD float* ty) {
  const float fx = qm_floor(sx);
  const float fy = qm_floor(sy);
  *x0 = qm_ftoi(fx);
  *y0 = qm_ftoi(fy);
  *tx = sx - fx;
  *ty = sy - fy;
}

/* The four taps from (x0, y0) weighed by tx, ty; taps outside the picture add nothing, so the
   picture fades to transparent over its last pixel. */
QM_FN void qm_sumTaps(const QM_GLOBAL float* img, int w, int h, int x0, int y0, float tx, float ty,
                      QM_THREAD float* out) {
  out[0] = 0.0f;
  out[1] = 0.0f;
  out[2] = 0.0f;
  out[3] = 0.0f;
  const float wt[4] = {(1.0f - tx) * (1.0f - ty), tx * (1.0f - ty), (1.0f - tx) * ty, tx * ty};
  if (x0 >= 0 && y0 >= 0 && x0 < w - 1 && y0 < h - 1) {
    /* All four taps inside, as for most of a picture: the same sums in the same order, untested. */
    const int i = qm_at(w, x0, y0);
    const int j = i + 4 * w;
    for (int ch = 0; ch < 4; ++ch)
      out[ch] = (((out[ch] + wt[0] * img[i + ch]) + wt[1] * img[i + 4 + ch]) + wt[2] * img[j + ch]) +
                wt[3] * img[j + 4 + ch];
    return;
  }
  for (int k = 0; k < 4; ++k) {
    const int px = x0 + (k & 1);
    const int py = y0 + (k >> 1);
    if (px < 0 || px >= w || py < 0 || py >= h) continue;
    const int i = qm_at(w, px, py);
    for (int ch = 0; ch < 4; ++ch) out[ch] += wt[k] * img[i + ch];
  }
}

/* Bilinear sample in pixel-index space, transparent outside the picture (qm_sumTaps). A NaN
   position lies nowhere and samples transparent black. */
QM_FN void qm_sampleZero(const QM_GLOBAL float* img, int w, int h, float sx, float sy, QM_THREAD float* out) {
  int x0;
  int y0;
  float tx;
  float ty;
  qm_bilinearTaps(sx, sy, &x0, &y0, &tx, &ty);
  if (!(sx == sx) || !(sy == sy)) {
    for (int ch = 0; ch < 4; ++ch) out[ch] = 0.0f;
    return;
  }
  qm_sumTaps(img, w, h, x0, y0, tx, ty, out);
}

/* Bilinear sample in pixel-centre space (pixel (i, j) covers [i, i + 1) x [j, j + 1)); outside
   the picture it reads the nearest edge pixel. A NaN coordinate reads the first column or row
   rather than letting the NaN through the clamp into an index. */
QM_FN void qm_sampleClamp(const QM_GLOBAL float* img, int w, int h, float x, float y, QM_THREAD float* out) {
  float xc = qm_clamp(x - 0.5f, 0.0f, (float)(w - 1));
  float yc = qm_clamp(y - 0.5f, 0.0f, (float)(h - 1));
  if (!(xc == xc)) xc = 0.0f;
  if (!(yc == yc)) yc = 0.0f;
  const int x0 = qm_ftoi(xc);
  const int y0 = qm_ftoi(yc);
  const int x1 = qm_imin(x0 + 1, w - 1);
  const int y1 = qm_imin(y0 + 1, h - 1);
  const float tx = xc - (float)x0;
  const float ty = yc - (float)y0;
  const int i00 = qm_at(w, x0, y0), i10 = qm_at(w, x1, y0);
  const int i01 = qm_at(w, x0, y1), i11 = qm_at(w, x1, y1);
  for (int ch = 0; ch < 4; ++ch) {
    out[ch] = (img[i00 + ch] * (1.0f - tx) + img[i10 + ch] * tx) * (1.0f - ty) +
              (img[i01 + ch] * (1.0f - tx) + img[i11 + ch] * tx) * ty;
  }
}

/* How much of a pixel a crop keeps, d being the distance of its centre inside the cut edge:
   with no softness the pixel's coverage by the kept area, else a ramp over softness + 1 pixels. */
QM_FN float qm_cropKeep(float d, float softness) {
  return qm_clamp((d + 0.5f) / (softness + 1.0f), 0.0f, 1.0f);
}

/* ---- Copy, clear, half floats, crop, fill, channels -------------------------------------- */

QM_KERNEL(qmCopy, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  qm_store(dst, i, a[i], a[i + 1], a[i + 2], a[i + 3]);
}

QM_KERNEL(qmClear, QmImageParams) {
  QM_INDEX(x, y);
  qm_zero(dst, qm_at(p.w, x, y));
}

QM_KERNEL(qmToHalf, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  QM_GLOBAL unsigned short* words = (QM_GLOBAL unsigned short*)dst;
  for (int ch = 0; ch < 4; ++ch) words[i + ch] = (unsigned short)qm_toHalf(a[i + ch]);
}

QM_KERNEL(qmFromHalf, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const QM_GLOBAL unsigned short* words = (const QM_GLOBAL unsigned short*)a;
  for (int ch = 0; ch < 4; ++ch) dst[i + ch] = qm_fromHalf(words[i + ch]);
}

QM_KERNEL(qmCrop, QmCropParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (p.haveSrc == 0) {
    qm_zero(dst, i);
    return;
  }
  const float fx = (float)x + 0.5f;
  const float fy = (float)y + 0.5f;
  const float my = qm_cropKeep(qm_min(fy - p.bottom, (float)p.h - p.top - fy), p.softness);
  float m = qm_cropKeep(qm_min(fx - p.left, (float)p.w - p.right - fx), p.softness) * my;
  if (p.invert != 0) m = 1.0f - m;
  qm_store(dst, i, a[i] * m, a[i + 1] * m, a[i + 2] * m, a[i + 3] * m);
}

QM_KERNEL(qmFill, QmFillParams) {
  QM_INDEX(x, y);
  qm_store(dst, qm_at(p.w, x, y), p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
}

/* A channel number outside 0 to 3 has no meaning; it gives transparent black rather than
   reading into the neighbouring pixel. */
QM_KERNEL(qmSeparate, QmSeparateParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (p.haveSrc == 0 || p.channel < 0 || p.channel > 3) {
    qm_zero(dst, i);
    return;
  }
  const float v = a[i + p.channel];
  const float alpha = p.channel == 3 ? 1.0f : a[i + 3];
  qm_store(dst, i, v, v, v, alpha);
}

QM_KERNEL(qmCombine, QmCombineParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float r = p.have0 != 0 ? a[i] : 0.0f;
  const float g = p.have1 != 0 ? b[i + 1] : 0.0f;
  const float bl = p.have2 != 0 ? c[i + 2] : 0.0f;
  float alpha = p.have0 != 0 ? a[i + 3] : 0.0f;
  if (p.have0 == 0) {
    if (p.have1 != 0) alpha = qm_max(alpha, b[i + 3]);
    if (p.have2 != 0) alpha = qm_max(alpha, c[i + 3]);
  }
  qm_store(dst, i, r, g, bl, alpha);
}

#endif /* QM_KERNEL_BODIES */

/* The kernel families. The GPU text has them appended after this file, so only the host build
   includes them here. */
#if !defined(QM_OPENCL)
#include "qm_blend.h"
#include "qm_warp.h"
#include "qm_blur.h"
#include "qm_glow.h"
#include "qm_keyer.h"
#include "qm_roto.h"
#include "qm_color.h"
#include "qm_curves.h"
#endif

#endif /* QM_KERNELS_H */
