/* Warp, multi-warp and lens kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_WARP_H
#define QM_WARP_H

#if defined(QM_KERNEL_BODIES)

/* Where the projective warp's output pixel (x, y) samples its source, in *sx, *sy; 0 when the
   pixel is transparent black instead: no source, a point at or behind the camera for 3D turns
   (with clipBehind, where the third row gives the inverse distance), else one on the horizon,
   and for 3D turns a position that ran off the source towards infinity. Worked out in full for
   every pixel, with no early way out, so that the CPU device can take a run of pixels at once. */
QM_FN int qm_warpSource(QmWarpParams p, int x, int y, QM_THREAD float* sx, QM_THREAD float* sy) {
  const float X = (float)x + 0.5f;
  const float Y = (float)y + 0.5f;
  const float W = p.m[6] * X + p.m[7] * Y + p.m[8];
  const float u = (p.m[0] * X + p.m[1] * Y + p.m[2]) / W;
  const float v = (p.m[3] * X + p.m[4] * Y + p.m[5]) / W;
  *sx = u;
  *sy = v;
  const int behind = p.clipBehind != 0;
  const int seen = behind ? W > 0.0f : !(qm_fabs(W) < 1e-12f);
  const int onSource = (u > -1.0f) & (v > -1.0f) & (u < (float)p.sw) & (v < (float)p.sh);
  return (p.haveSrc != 0) & seen & ((!behind) | onSource);
}

/* The warped pixel i from its source position and the taps there (qm_bilinearTaps), with the
   optional soft crop of Corner Pin. */
QM_FN void qm_warpStore(QM_GLOBAL float* dst, int i, const QM_GLOBAL float* a, QmWarpParams p, float sx, float sy,
                        int x0, int y0, float tx, float ty) {
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  /* A NaN position lies nowhere and samples transparent black. */
  if (sx == sx && sy == sy) qm_sumTaps(a, p.sw, p.sh, x0, y0, tx, ty, s);
  if (p.cropOn != 0) {
    const float u = sx + 0.5f;
    const float v = sy + 0.5f;
    const float soft = qm_max(0.0f, p.cropSoft) + 1.0f;
    const float kx = qm_clamp((qm_min(u - p.crop[0], p.crop[2] - u) + 0.5f) / soft, 0.0f, 1.0f);
    const float ky = qm_clamp((qm_min(v - p.crop[1], p.crop[3] - v) + 0.5f) / soft, 0.0f, 1.0f);
    for (int k = 0; k < 4; ++k) s[k] = s[k] * kx * ky;
  }
  qm_store(dst, i, s[0], s[1], s[2], s[3]);
}

/* Projective warp from output pixel centres to source sample positions, with the optional soft
   crop of Corner Pin and the cut of what lies behind the camera for 3D turns. */
QM_KERNEL(qmWarp, QmWarpParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float sx;
  float sy;
  if (qm_warpSource(p, x, y, &sx, &sy) == 0) {
    qm_zero(dst, i);
    return;
  }
  int x0;
  int y0;
  float tx;
  float ty;
  qm_bilinearTaps(sx, sy, &x0, &y0, &tx, &ty);
  qm_warpStore(dst, i, a, p, sx, sy, x0, y0, tx, ty);
}

#if defined(QM_CPU)
/* The CPU device's form of the warp over the cells x0 <= x < x1 of the rows y0 <= y < y1: the
   source positions and taps of a run of neighbouring pixels are worked out together (the
   divides, floors and tests side by side in vector registers), then read one by one. */
#define QM_WARP_RUN 16
QM_FN void qmWarpSpan(float* dst, const float* a, const QmWarpParams& p, int x0, int x1, int y0, int y1) {
  float sx[QM_WARP_RUN];
  float sy[QM_WARP_RUN];
  int keep[QM_WARP_RUN];
  int tapX[QM_WARP_RUN];
  int tapY[QM_WARP_RUN];
  float tx[QM_WARP_RUN];
  float ty[QM_WARP_RUN];
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; x += QM_WARP_RUN) {
      const int n = qm_imin(QM_WARP_RUN, x1 - x);
      for (int k = 0; k < n; ++k) keep[k] = qm_warpSource(p, x + k, y, &sx[k], &sy[k]);
      for (int k = 0; k < n; ++k) qm_bilinearTaps(sx[k], sy[k], &tapX[k], &tapY[k], &tx[k], &ty[k]);
      for (int k = 0; k < n; ++k) {
        const int i = qm_at(p.w, x + k, y);
        if (keep[k] != 0)
          qm_warpStore(dst, i, a, p, sx[k], sy[k], tapX[k], tapY[k], tx[k], ty[k]);
        else
          qm_zero(dst, i);
      }
    }
}
#endif

/* The mean of n affine warps (the camera shake's motion blur); the maps are six floats each. */
QM_KERNEL(qmWarpMulti, QmWarpMultiParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (p.haveSrc == 0 || p.n < 1) {
    qm_zero(dst, i);
    return;
  }
  const float X = (float)x + 0.5f;
  const float Y = (float)y + 0.5f;
  float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float s[4];
  for (int k = 0; k < p.n; ++k) {
    const int o = 6 * k;
    const float sx = data[o] * X + data[o + 1] * Y + data[o + 2];
    const float sy = data[o + 3] * X + data[o + 4] * Y + data[o + 5];
    if (p.clampEdges != 0)
      qm_sampleClamp(a, p.sw, p.sh, sx + 0.5f, sy + 0.5f, s);
    else
      qm_sampleZero(a, p.sw, p.sh, sx, sy, s);
    for (int ch = 0; ch < 4; ++ch) sum[ch] += s[ch];
  }
  const float inv = 1.0f / (float)p.n;
  qm_store(dst, i, sum[0] * inv, sum[1] * inv, sum[2] * inv, sum[3] * inv);
}

/* Radial magnification or pinch inside the lens circle, then a zoom about the frame's centre,
   folded into one sample. */
QM_KERNEL(qmLens, QmLensParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const int scaled = p.scale != 1.0f;
  float qx = (float)x + 0.5f;
  float qy = (float)y + 0.5f;
  int moved = 0;
  if (p.lensOn != 0) {
    const float vx = qx - p.cx;
    const float vy = qy - p.cy;
    const float r = qm_sqrt(vx * p.par * vx * p.par + vy * vy) / p.radius;
    if (r < 1.0f) {
      const float f = qm_pow(r, p.curve);
      const float scaleX = 1.0f / p.zx + (1.0f - 1.0f / p.zx) * f;
      const float scaleY = 1.0f / p.zy + (1.0f - 1.0f / p.zy) * f;
      qx = p.cx + vx * scaleX;
      qy = p.cy + vy * scaleY;
      moved = 1;
    }
  }
  if (scaled) {
    const float fcx = (float)p.w * 0.5f;
    const float fcy = (float)p.h * 0.5f;
    qx = fcx + (qx - fcx) / p.scale;
    qy = fcy + (qy - fcy) / p.scale;
  }
  if (!scaled && !moved) {
    qm_store(dst, i, a[i], a[i + 1], a[i + 2], a[i + 3]);
    return;
  }
  /* A zero or broken scale gives infinite or undefined positions; the edge-repeating sampler
     reads the nearest edge for the first and the first pixel for the second. */
  float s[4];
  qm_sampleClamp(a, p.w, p.h, qx, qy, s);
  qm_store(dst, i, s[0], s[1], s[2], s[3]);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_WARP_H */
