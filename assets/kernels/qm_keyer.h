/* Keyer chain and luma key kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_KEYER_H
#define QM_KEYER_H

#if defined(QM_KERNEL_BODIES)

/* A matte value held to 0 to 1 where a NaN counts as 0, as the CPU keyers count it: a pixel that
   is not a number is keyed out instead of spreading NaN through the grow, shrink and blur passes. */
QM_FN float qm_unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

/* The largest and smallest of three, taking the first of equals and skipping a NaN that is not
   the first, as the CPU's colour models pick them. */
QM_FN float qm_max3(float r, float g, float b) { return qm_max(b, qm_max(g, r)); }
QM_FN float qm_min3(float r, float g, float b) { return qm_min(b, qm_min(g, r)); }

QM_FN float qm_smoothstep(float e0, float e1, float x) {
  if (e1 <= e0) return x < e0 ? 0.0f : 1.0f;
  const float t = qm_clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

QM_FN float qm_falloff(float d, float soft) {
  if (soft <= 0.0f || d >= soft) return 0.0f;
  return 1.0f - qm_smoothstep(0.0f, soft, d);
}

QM_FN float qm_wrap360(float v) {
  const float r = qm_fmod(v, 360.0f);
  return r < 0.0f ? r + 360.0f : r;
}

/* How much a value lies inside one qualifier range. The range's five values come as scalars
   because the block and the locals may live in different address spaces. A value that is not a
   number lies in no enabled range. */
QM_FN float qm_qualify(float enabled, float low, float high, float lowSoft, float highSoft, float value,
                       int isHue) {
  if (enabled < 0.5f) return 1.0f;
  if (!(value == value)) return 0.0f;
  if (isHue == 0) {
    if (value < low) return qm_falloff(low - value, lowSoft);
    if (value > high) return qm_falloff(value - high, highSoft);
    return 1.0f;
  }
  float width = high - low;
  if (width < 0.0f) width += 360.0f;
  if (width >= 360.0f) return 1.0f;
  const float t = qm_wrap360(value - low);
  if (t <= width) return 1.0f;
  return qm_max(qm_falloff(t - width, highSoft), qm_falloff(360.0f - t, lowSoft));
}

QM_KERNEL(qmKeyStraight, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float s[4];
  qm_straight(a, i, s);
  qm_store(dst, i, s[0], s[1], s[2], s[3]);
}

QM_KERNEL(qmKeyMatte, QmKeyMatteParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float r = a[i], g = a[i + 1], bl = a[i + 2];
  float matte = 1.0f;
  if (p.pull != 0) {
    float screen;
    if (p.method == 0) {
      const float l = qm_luma(r, g, bl);
      const float pc[3] = {r - l, g - l, bl - l};
      const float proj = (pc[0] * p.kc[0] + pc[1] * p.kc[1] + pc[2] * p.kc[2]) / p.kn2;
      float orth2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float o = pc[k] - proj * p.kc[k];
        orth2 += o * o;
      }
      screen = proj - p.balance * qm_sqrt(orth2 / p.kn2);
    } else {
      const float u = r - 0.5f * (g + bl);
      const float v = 0.8660254037844386f * (g - bl);
      const float hue = (u == 0.0f && v == 0.0f) ? 0.0f : qm_wrap360(qm_atan2(v, u) * 180.0f / QM_PI);
      const float hi = qm_max3(r, g, bl);
      const float lo = qm_min3(r, g, bl);
      const float sat = hi > 1e-6f ? qm_unit((hi - lo) / hi) : 0.0f;
      const float lum = qm_unit(qm_luma(r, g, bl));
      screen = qm_qualify(p.hue[0], p.hue[1], p.hue[2], p.hue[3], p.hue[4], hue, 1) *
               qm_qualify(p.sat[0], p.sat[1], p.sat[2], p.sat[3], p.sat[4], sat, 0) *
               qm_qualify(p.lum[0], p.lum[1], p.lum[2], p.lum[3], p.lum[4], lum, 0);
    }
    matte = 1.0f - qm_unit(screen * p.gain);
  }
  const float span = qm_max(1e-6f, 1.0f - p.cleanBackground - p.cleanForeground);
  const float clipSpan = qm_max(1e-6f, p.whiteClip - p.blackClip);
  const float lv = qm_unit((matte - p.cleanBackground) / span);
  matte = qm_unit((lv - p.blackClip) / clipSpan);
  qm_store(dst, i, matte, matte, matte, matte);
}

/* The largest (grow) or smallest value of channel 0 over the 2r + 1 cells of a row (alongY 0)
   or column around (x, y); the window is cut at the picture's edges, never extended past them. */
QM_FN float qm_minMaxRun(const QM_GLOBAL float* a, int w, int h, int x, int y, int r, int grow, int alongY) {
  const int pos = alongY != 0 ? y : x;
  const int last = qm_imin((alongY != 0 ? h : w) - 1, pos + r);
  float v = a[qm_at(w, x, y)];
  for (int k = qm_imax(0, pos - r); k <= last; ++k) {
    const float s = a[alongY != 0 ? qm_at(w, x, k) : qm_at(w, k, y)];
    v = grow != 0 ? qm_max(v, s) : qm_min(v, s);
  }
  return v;
}

QM_KERNEL(qmMinMaxH, QmMinMaxParams) {
  QM_INDEX(x, y);
  const float v = qm_minMaxRun(a, p.w, p.h, x, y, p.r, p.grow, 0);
  qm_store(dst, qm_at(p.w, x, y), v, v, v, v);
}

QM_KERNEL(qmMinMaxV, QmMinMaxParams) {
  QM_INDEX(x, y);
  const float v = qm_minMaxRun(a, p.w, p.h, x, y, p.r, p.grow, 1);
  qm_store(dst, qm_at(p.w, x, y), v, v, v, v);
}

#if defined(QM_CPU)
/* The CPU device's form of the grow and shrink passes over the cells x0 <= x < x1 of the rows
   y0 <= y < y1. A run of neighbouring pixels whose windows all lie inside the picture folds them
   together, position by position in the order of qm_minMaxRun, so that the folds share vector
   registers; a pixel whose window the picture's edge cuts takes qm_minMaxRun itself. */
#define QM_MINMAX_RUN 16
QM_FN void qmMinMaxSpan(float* dst, const float* a, const QmMinMaxParams& p, int alongY, int x0, int x1,
                        int y0, int y1) {
  float v[QM_MINMAX_RUN];
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; x += QM_MINMAX_RUN) {
      const int n = qm_imin(QM_MINMAX_RUN, x1 - x);
      /* Along a column every pixel of the run has the same window, cut or not; along a row the
         run's windows are alike only away from the row's ends. */
      const int first = alongY != 0 ? qm_imax(0, y - p.r) : x - p.r;
      const int last = alongY != 0 ? qm_imin(p.h - 1, y + p.r) : x + p.r;
      if (alongY == 0 && (first < 0 || last + n - 1 > p.w - 1)) {
        for (int k = 0; k < n; ++k) {
          const float m = qm_minMaxRun(a, p.w, p.h, x + k, y, p.r, p.grow, 0);
          qm_store(dst, qm_at(p.w, x + k, y), m, m, m, m);
        }
        continue;
      }
      for (int k = 0; k < n; ++k) v[k] = a[qm_at(p.w, x + k, y)];
      for (int q = first; q <= last; ++q) {
        /* The run's values at window position q: the same row further along, or row q. */
        const float* s = alongY != 0 ? a + qm_at(p.w, x, q) : a + qm_at(p.w, q, y);
        if (p.grow != 0)
          for (int k = 0; k < n; ++k) v[k] = qm_max(v[k], s[4 * k]);
        else
          for (int k = 0; k < n; ++k) v[k] = qm_min(v[k], s[4 * k]);
      }
      for (int k = 0; k < n; ++k) qm_store(dst, qm_at(p.w, x + k, y), v[k], v[k], v[k], v[k]);
    }
}
#endif

QM_KERNEL(qmKeyRatio, QmKeyRatioParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float m = a[i];
  const float s = b[i];
  if (p.ratio != 0.0f) {
    const float one = p.ratio > 0.0f ? qm_max(m, s) : qm_min(m, s);
    m = m + (one - m) * qm_fabs(p.ratio);
  }
  qm_store(dst, i, m, m, m, m);
}

QM_KERNEL(qmKeyFinal, QmKeyFinalParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float col[3] = {a[i], a[i + 1], a[i + 2]};
  const float alphaIn = a[i + 3];
  if (p.despill > 0.0f && p.kn2 > 1e-8f) {
    const float l = qm_luma(col[0], col[1], col[2]);
    const float proj = ((col[0] - l) * p.kc[0] + (col[1] - l) * p.kc[1] + (col[2] - l) * p.kc[2]) / p.kn2;
    if (proj > 0.0f)
      for (int k = 0; k < 3; ++k) col[k] = col[k] - p.despill * qm_min(proj, 1.0f) * p.kc[k];
  }
  float m = b[i];
  if (p.invert != 0) m = 1.0f - m;
  const float al = qm_unit(m);
  const float sel = 1.0f - al;
  float o[4];
  if (p.output == 1) {
    o[0] = al;
    o[1] = al;
    o[2] = al;
    o[3] = 1.0f;
  } else if (p.output == 2) {
    for (int k = 0; k < 3; ++k) o[k] = col[k] * alphaIn;
    o[3] = alphaIn;
  } else if (p.output == 3) {
    for (int k = 0; k < 4; ++k) o[k] = c[i + k] * sel;
  } else {
    for (int k = 0; k < 3; ++k) o[k] = col[k] * al * alphaIn;
    o[3] = al * alphaIn;
  }
  if (p.preview == 1) {
    o[0] = o[3];
    o[1] = o[3];
    o[2] = o[3];
    o[3] = 1.0f;
  } else if (p.preview == 2) {
    for (int k = 0; k < 4; ++k) o[k] = c[i + k] * sel;
  } else if (p.preview == 3) {
    for (int k = 0; k < 4; ++k) o[k] = c[i + k] * al;
  } else if (p.preview == 4) {
    for (int k = 0; k < 4; ++k) o[k] = c[i + k];
  }
  qm_store(dst, i, o[0], o[1], o[2], o[3]);
}

/* The luma key's matte of a straight colour, in the space of the darks: brights are mirrored so
   that white reads as 0. */
QM_FN float qm_lumaKeyMatte(float r, float g, float b, int brights, int brightest, float level, float range) {
  float v[3] = {r, g, b};
  if (brights != 0)
    for (int k = 0; k < 3; ++k) v[k] = 1.0f - v[k];
  const float k = brightest != 0 ? qm_max3(v[0], v[1], v[2]) : qm_luma(v[0], v[1], v[2]);
  if (!(range > 1e-6f)) return k > level ? 1.0f : 0.0f;
  return qm_unit((k - level) / range);
}

QM_KERNEL(qmLumaKeyMatte, QmLumaKeyParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float s[4];
  qm_straight(a, i, s);
  const float m = qm_lumaKeyMatte(s[0], s[1], s[2], p.brights, p.brightest, p.level, p.range);
  qm_store(dst, i, m, m, m, m);
}

QM_KERNEL(qmLumaKey, QmLumaKeyParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float s[4];
  qm_straight(a, i, s);
  const float al = s[3];
  float m =
      p.haveMatte != 0 ? b[i] : qm_lumaKeyMatte(s[0], s[1], s[2], p.brights, p.brightest, p.level, p.range);
  if (p.invert != 0) m = 1.0f - m;
  m = qm_unit(m);
  const float alpha = m * al;
  if (p.matteOut != 0) {
    qm_store(dst, i, alpha, alpha, alpha, 1.0f);
    return;
  }
  float v[3];
  for (int k = 0; k < 3; ++k) v[k] = p.brights != 0 ? 1.0f - s[k] : s[k];
  float kept = m;
  if (p.brightest != 0) {
    /* The light of the brightest channel is kept whole where the matte covers at least it. */
    const float kv = qm_min(1.0f, qm_max3(v[0], v[1], v[2]));
    const float q = m / kv;
    kept = kv > 1e-6f && q < 1.0f ? q : 1.0f;
  }
  float o[3];
  for (int k = 0; k < 3; ++k) o[k] = p.brights != 0 ? al * (m - v[k] * kept) : al * v[k] * kept;
  qm_store(dst, i, o[0], o[1], o[2], alpha);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_KEYER_H */
