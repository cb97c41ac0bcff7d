/* Warp, multi-warp and lens kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_WARP_H
#define QM_WARP_H

#if defined(QM_KERNEL_BODIES)

/* Projective warp from output pixel centres to source sample positions, with the optional soft
   crop of Corner Pin and the cut of what lies behind the camera for 3D turns. */
QM_KERNEL(qmWarp, QmWarpParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (p.haveSrc == 0) {
    qm_zero(dst, i);
    return;
  }
  const float X = (float)x + 0.5f;
  const float Y = (float)y + 0.5f;
  const float W = p.m[6] * X + p.m[7] * Y + p.m[8];
  if (p.clipBehind != 0) {
    if (!(W > 0.0f)) {
      qm_zero(dst, i);
      return;
    }
  } else if (qm_fabs(W) < 1e-12f) {
    qm_zero(dst, i);
    return;
  }
  const float sx = (p.m[0] * X + p.m[1] * Y + p.m[2]) / W;
  const float sy = (p.m[3] * X + p.m[4] * Y + p.m[5]) / W;
  /* Near the horizon of a turned picture the position runs off towards infinity. */
  if (p.clipBehind != 0 && !(sx > -1.0f && sy > -1.0f && sx < (float)p.sw && sy < (float)p.sh)) {
    qm_zero(dst, i);
    return;
  }
  float s[4];
  qm_sampleZero(a, p.sw, p.sh, sx, sy, s);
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
