/* Glow kernels: the bright pass, the pyramid down and up, and the final blend.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_GLOW_H
#define QM_GLOW_H

#if defined(QM_KERNEL_BODIES)

/* The working space: the picture's own encoding, or linear light through the 2.4 display power,
   the sign kept. */
QM_FN float qm_glowPower(float v, int linear, float e) {
  if (linear == 0) return v;
  const float m = qm_pow(qm_fabs(v), e);
  return v < 0.0f ? -m : m;
}

QM_FN float qm_glowToWorking(float v, int linear) { return qm_glowPower(v, linear, 2.4f); }

QM_FN float qm_glowFromWorking(float v, int linear) { return qm_glowPower(v, linear, 1.0f / 2.4f); }

/* The 3 x 3 tent on the coarser level (w x h) at the finer pixel (x, y). */
QM_FN void qm_glowTent(const QM_GLOBAL float* img, int w, int h, int x, int y, QM_THREAD float* out) {
  const float u = ((float)x + 0.5f) * 0.5f;
  const float v = ((float)y + 0.5f) * 0.5f;
  float centre[4];
  float side[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float corner[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float s[4];
  qm_sampleClamp(img, w, h, u, v, centre);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      qm_sampleClamp(img, w, h, u + (float)dx, v + (float)dy, s);
      const int isCorner = dx != 0 && dy != 0;
      for (int ch = 0; ch < 4; ++ch) {
        if (isCorner)
          corner[ch] += s[ch];
        else
          side[ch] += s[ch];
      }
    }
  }
  for (int ch = 0; ch < 4; ++ch) out[ch] = (centre[ch] * 4.0f + side[ch] * 2.0f + corner[ch]) * 0.0625f;
}

/* The light that feeds the glow: a soft-knee threshold on the brightest colour channel. Maxima
   here and below keep on a NaN what the CPU glow keeps. */
QM_KERNEL(qmGlowPrefilter, QmGlowPrefilterParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float br = qm_max(a[i + 2], qm_max(a[i + 1], a[i]));
  float rq = qm_clamp(br - p.low, 0.0f, p.width);
  rq = p.scale * rq * rq;
  const float f = qm_max(rq, br - p.threshold) / qm_max(1e-4f, br) * p.norm;
  qm_store(dst, i, qm_glowToWorking(a[i], p.linear) * f, qm_glowToWorking(a[i + 1], p.linear) * f,
           qm_glowToWorking(a[i + 2], p.linear) * f, 0.0f);
}

/* One level down: a 13-tap filter on the finer level around the corner its four pixels share. */
QM_KERNEL(qmGlowDown, QmGlowLevelParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float cx = 2.0f * (float)x + 1.0f;
  const float cy = 2.0f * (float)y + 1.0f;
  float centre[4];
  float outerCorner[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float outerSide[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float inner[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float s[4];
  qm_sampleClamp(a, p.ow, p.oh, cx, cy, centre);
  const float corners[8] = {-2.0f, 2.0f, 2.0f, 2.0f, -2.0f, -2.0f, 2.0f, -2.0f};
  const float sides[8] = {0.0f, 2.0f, -2.0f, 0.0f, 2.0f, 0.0f, 0.0f, -2.0f};
  const float inners[8] = {-1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f};
  for (int k = 0; k < 4; ++k) {
    qm_sampleClamp(a, p.ow, p.oh, cx + corners[2 * k], cy + corners[2 * k + 1], s);
    for (int ch = 0; ch < 4; ++ch) outerCorner[ch] += s[ch];
    qm_sampleClamp(a, p.ow, p.oh, cx + sides[2 * k], cy + sides[2 * k + 1], s);
    for (int ch = 0; ch < 4; ++ch) outerSide[ch] += s[ch];
    qm_sampleClamp(a, p.ow, p.oh, cx + inners[2 * k], cy + inners[2 * k + 1], s);
    for (int ch = 0; ch < 4; ++ch) inner[ch] += s[ch];
  }
  float o[4];
  for (int ch = 0; ch < 4; ++ch)
    o[ch] = centre[ch] * 0.125f + outerCorner[ch] * 0.03125f + outerSide[ch] * 0.0625f + inner[ch] * 0.125f;
  qm_store(dst, i, o[0], o[1], o[2], o[3]);
}

/* This level times its weight plus the coarser levels' sum through the tent; dst may be a. */
QM_KERNEL(qmGlowUp, QmGlowLevelParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (p.haveCoarse != 0) qm_glowTent(b, p.ow, p.oh, x, y, t);
  qm_store(dst, i, a[i] * p.weight + t[0], a[i + 1] * p.weight + t[1], a[i + 2] * p.weight + t[2],
           a[i + 3] * p.weight + t[3]);
}

/* The glow saturated, tinted and scaled, then laid over the picture as light, added, or alone. */
QM_KERNEL(qmGlowFinal, QmGlowFinalParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (p.haveCoarse != 0) qm_glowTent(b, p.ow, p.oh, x, y, t);
  float raw[3];
  for (int k = 0; k < 3; ++k) raw[k] = c[i + k] * p.w0 + t[k];
  const float luma = 0.2126f * raw[0] + 0.7152f * raw[1] + 0.0722f * raw[2];
  float g[3];
  for (int k = 0; k < 3; ++k)
    g[k] = qm_max(luma + (raw[k] - luma) * p.saturation, 0.0f) * p.tint[k] * p.intensity;
  float o[3];
  float alpha;
  if (p.glowOnly != 0) {
    for (int k = 0; k < 3; ++k) o[k] = qm_glowFromWorking(g[k], p.linear);
    alpha = qm_clamp(qm_max(o[2], qm_max(o[1], o[0])), 0.0f, 1.0f);
  } else {
    for (int k = 0; k < 3; ++k) {
      const float wv = qm_glowToWorking(a[i + k], p.linear);
      const float r = p.add != 0 ? wv + g[k] : wv + g[k] * (1.0f - qm_clamp(wv, 0.0f, 1.0f));
      o[k] = qm_glowFromWorking(r, p.linear);
    }
    alpha = qm_max(qm_clamp(qm_max(o[2], qm_max(o[1], o[0])), 0.0f, 1.0f), a[i + 3]);
  }
  qm_store(dst, i, o[0], o[1], o[2], alpha);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_GLOW_H */
