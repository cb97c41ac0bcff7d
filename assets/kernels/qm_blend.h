/* The blend kernel: 27 blend modes and the dissolve noise.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_BLEND_H
#define QM_BLEND_H

#if defined(QM_KERNEL_BODIES)

/* Luma with the Rec. 709 weights (the keyer's). */
QM_FN float qm_luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

/* Luminosity of the non-separable blend modes and of the curves. */
QM_FN float qm_lum3(const QM_THREAD float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

/* Pulls a colour back into gamut about its luminosity; both corrections measure the colour as it
   stood before either of them, so the order of the channels does not matter. */
QM_FN void qm_clipColor(QM_THREAD float* c) {
  const float l = qm_lum3(c);
  const float n = qm_min(c[2], qm_min(c[1], c[0]));
  const float x = qm_max(c[2], qm_max(c[1], c[0]));
  for (int i = 0; i < 3; ++i) {
    if (n < 0.0f && l - n > 1e-6f) c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1.0f && x - l > 1e-6f) c[i] = l + (c[i] - l) * (1.0f - l) / (x - l);
  }
}

/* A coverage in 0 to 1; one that is not a number counts as none, so a broken alpha shows the
   other picture instead of spreading NaN (the CPU blend does the same). */
QM_FN float qm_blendUnit(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

QM_FN float qm_screen(float b, float s) { return b + s - b * s; }

QM_FN float qm_burn(float b, float s) {
  if (b >= 1.0f) return 1.0f;
  if (s <= 0.0f) return 0.0f;
  return 1.0f - qm_min((1.0f - b) / s, 1.0f);
}

QM_FN float qm_dodge(float b, float s) {
  if (b <= 0.0f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return qm_min(b / (1.0f - s), 1.0f);
}

QM_FN float qm_hardLight(float b, float s) {
  return s <= 0.5f ? b * (2.0f * s) : qm_screen(b, 2.0f * s - 1.0f);
}

QM_FN float qm_vivid(float b, float s) {
  return s <= 0.5f ? qm_burn(b, 2.0f * s) : qm_dodge(b, 2.0f * s - 1.0f);
}

/* b the backdrop, s the source; results are left unclamped unless the mode clamps. Minima and
   maxima put the value kept on a NaN second, so NaN pictures give what the CPU blend gives. */
QM_FN float qm_separable(int mode, float b, float s) {
  switch (mode) {
    case 2:
      return qm_min(s, b);
    case 3:
      return b * s;
    case 4:
      return qm_burn(b, s);
    case 5:
      return qm_max(b + s - 1.0f, 0.0f);
    case 7:
      return qm_max(s, b);
    case 8:
      return qm_screen(b, s);
    case 9:
      return qm_dodge(b, s);
    case 10:
      return b + s;
    case 12:
      return qm_hardLight(s, b);
    case 13: {
      if (s <= 0.5f) return b - (1.0f - 2.0f * s) * b * (1.0f - b);
      const float d = b <= 0.25f ? ((16.0f * b - 12.0f) * b + 4.0f) * b : qm_sqrt(qm_max(b, 0.0f));
      return b + (2.0f * s - 1.0f) * (d - b);
    }
    case 14:
      return qm_hardLight(b, s);
    case 15:
      return qm_vivid(b, s);
    case 16:
      return b + 2.0f * s - 1.0f;
    case 17:
      return s <= 0.5f ? qm_min(2.0f * s, b) : qm_max(2.0f * s - 1.0f, b);
    case 18:
      return qm_vivid(qm_clamp(b, 0.0f, 1.0f), qm_clamp(s, 0.0f, 1.0f)) < 0.5f ? 0.0f : 1.0f;
    case 19:
      return qm_fabs(b - s);
    case 20:
      return b + s - 2.0f * b * s;
    case 21:
      return b - s;
    case 22:
      if (s <= 0.0f) return b <= 0.0f ? 0.0f : 1.0f;
      return b / s;
    default:
      return s;
  }
}

QM_FN float qm_sat3(const QM_THREAD float* c) {
  return qm_max(c[2], qm_max(c[1], c[0])) - qm_min(c[2], qm_min(c[1], c[0]));
}

QM_FN void qm_setLum(const QM_THREAD float* c, float l, QM_THREAD float* out) {
  const float d = l - qm_lum3(c);
  out[0] = c[0] + d;
  out[1] = c[1] + d;
  out[2] = c[2] + d;
  qm_clipColor(out);
}

/* Among equal channels the lower one is taken as the largest or smallest. */
QM_FN void qm_setSat(const QM_THREAD float* c, float s, QM_THREAD float* out) {
  int maxI = 0;
  int minI = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[maxI]) maxI = i;
    if (c[i] < c[minI]) minI = i;
  }
  if (maxI == minI) {
    out[0] = 0.0f;
    out[1] = 0.0f;
    out[2] = 0.0f;
    return;
  }
  const int midI = 3 - maxI - minI;
  const float mid = (c[midI] - c[minI]) * s / (c[maxI] - c[minI]);
  out[maxI] = s;
  out[minI] = 0.0f;
  out[midI] = mid;
}

/* A fixed hash of the pixel position in [0, 1): the dissolve pattern stands still from frame to
   frame and is the same on every device. */
QM_FN float qm_dissolveNoise(int x, int y) {
  unsigned int h = (unsigned int)x * 374761393u + (unsigned int)y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return (float)((h ^ (h >> 16)) & 0xFFFFFFu) / 16777216.0f;
}

/* Straight colour and alpha in bg and fg, straight colour and alpha out. */
QM_FN void qm_blendStraight(int mode, const QM_THREAD float* bg, const QM_THREAD float* fg, float opacity,
                            int x, int y, QM_THREAD float* out) {
  float alpha = qm_blendUnit(fg[3] * opacity);
  if (mode == 1) {
    alpha = qm_dissolveNoise(x, y) < alpha ? 1.0f : 0.0f;
    mode = 0;
  }
  float B[3];
  float t[3];
  if (mode == 23) {
    qm_setSat(fg, qm_sat3(bg), t);
    qm_setLum(t, qm_lum3(bg), B);
  } else if (mode == 24) {
    qm_setSat(bg, qm_sat3(fg), t);
    qm_setLum(t, qm_lum3(bg), B);
  } else if (mode == 25) {
    qm_setLum(fg, qm_lum3(bg), B);
  } else if (mode == 26) {
    qm_setLum(bg, qm_lum3(fg), B);
  } else if (mode == 6 || mode == 11) {
    const float lb = qm_lum3(bg);
    const float lf = qm_lum3(fg);
    const int takeBg = mode == 6 ? (lb < lf) : (lb > lf);
    for (int k = 0; k < 3; ++k) B[k] = takeBg ? bg[k] : fg[k];
  } else {
    for (int k = 0; k < 3; ++k) B[k] = qm_separable(mode, bg[k], fg[k]);
  }
  const float ba = qm_blendUnit(bg[3]);
  const float outA = alpha + ba * (1.0f - alpha);
  for (int k = 0; k < 3; ++k) {
    const float top = B[k] * ba + fg[k] * (1.0f - ba);
    const float premult = top * alpha + bg[k] * ba * (1.0f - alpha);
    out[k] = outA > 0.0f ? premult / outA : 0.0f;
  }
  out[3] = outA;
}

/* Straight colour of a premultiplied pixel; no colour where there is (almost) no alpha. */
QM_FN void qm_straight(const QM_GLOBAL float* img, int i, QM_THREAD float* out) {
  const float al = img[i + 3];
  for (int k = 0; k < 3; ++k) out[k] = al > 1e-6f ? img[i + k] / al : 0.0f;
  out[3] = al;
}

QM_KERNEL(qmBlend, QmBlendParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float bgp[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (p.haveBg != 0)
    for (int k = 0; k < 4; ++k) bgp[k] = a[i + k];
  if (p.haveFg == 0) {
    qm_store(dst, i, bgp[0], bgp[1], bgp[2], bgp[3]);
    return;
  }
  float bg[4];
  float fg[4];
  for (int k = 0; k < 3; ++k) bg[k] = bgp[3] > 1e-6f ? bgp[k] / bgp[3] : 0.0f;
  bg[3] = bgp[3];
  qm_straight(b, i, fg);
  float o[4];
  qm_blendStraight(p.mode, bg, fg, p.opacity, x, y, o);
  qm_store(dst, i, o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_BLEND_H */
