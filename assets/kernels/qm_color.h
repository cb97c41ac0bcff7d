/* Colour correction with its exposure curves, and the 1D/3D LUT kernel.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_COLOR_H
#define QM_COLOR_H

#if defined(QM_KERNEL_BODIES)

/* Transparent black where a colour kernel has no source; 1 when it wrote that. */
QM_FN int qm_clearWithoutSource(QM_GLOBAL float* dst, int i, int haveSrc) {
  if (haveSrc != 0) return 0;
  qm_zero(dst, i);
  return 1;
}

#define QM_LOG2_10 3.32192809488736234787f
#define QM_LOG10_2 0.30102999566398119521f

QM_FN float qm_exp10(float v) { return qm_exp2(v * QM_LOG2_10); }
QM_FN float qm_log10(float v) { return qm_log2(v) * QM_LOG10_2; }

/* The power curves work on the magnitude and give the value its sign back. */
QM_FN float qm_withSign(float m, float v) { return v < 0.0f ? -m : m; }

/* Decodes a value of the picture's encoding to linear light. The log curves' straight toes
   continue below 0 as their makers publish them; an unknown curve counts as linear. */
QM_FN float qm_exposureToLinear(float v, int curve) {
  const float m = qm_fabs(v);
  if (curve == qmCurveRec709) return qm_withSign(qm_pow(m, 2.4f), v);
  if (curve == qmCurveSrgb)
    return qm_withSign(m <= 0.04045f ? m / 12.92f : qm_pow((m + 0.055f) / 1.055f, 2.4f), v);
  if (curve == qmCurveLogC3) {
    if (v > 5.367655f * 0.010591f + 0.092809f)
      return (qm_exp10((v - 0.385537f) / 0.247190f) - 0.052272f) / 5.555556f;
    return (v - 0.092809f) / 5.367655f;
  }
  if (curve == qmCurveSLog3) {
    if (v >= 171.2102946929f / 1023.0f)
      return qm_exp10((v * 1023.0f - 420.0f) / 261.5f) * (0.18f + 0.01f) - 0.01f;
    return (v * 1023.0f - 95.0f) * 0.01125f / (171.2102946929f - 95.0f);
  }
  if (curve == qmCurveAcesCct) {
    if (v <= 0.155251141552511f) return (v - 0.0729055341958355f) / 10.5402377416545f;
    /* Past log2 of the largest half the curve stops at that value. */
    if (v < (15.99929538702341f + 9.72f) / 17.52f) return qm_exp2(v * 17.52f - 9.72f);
    return 65504.0f;
  }
  return v;
}

QM_FN float qm_exposureFromLinear(float l, int curve) {
  const float m = qm_fabs(l);
  if (curve == qmCurveRec709) return qm_withSign(qm_pow(m, 1.0f / 2.4f), l);
  if (curve == qmCurveSrgb)
    return qm_withSign(m <= 0.0031308f ? m * 12.92f : 1.055f * qm_pow(m, 1.0f / 2.4f) - 0.055f, l);
  if (curve == qmCurveLogC3) {
    if (l > 0.010591f) return 0.247190f * qm_log10(5.555556f * l + 0.052272f) + 0.385537f;
    return 5.367655f * l + 0.092809f;
  }
  if (curve == qmCurveSLog3) {
    if (l >= 0.01125f) return (420.0f + qm_log10((l + 0.01f) / (0.18f + 0.01f)) * 261.5f) / 1023.0f;
    return (l * (171.2102946929f - 95.0f) / 0.01125f + 95.0f) / 1023.0f;
  }
  if (curve == qmCurveAcesCct) {
    if (l <= 0.0078125f) return 10.5402377416545f * l + 0.0729055341958355f;
    return (qm_log2(l) + 9.72f) / 17.52f;
  }
  return l;
}

/* The grade holds its values inside +-1e30 after each step that can grow without bound (the
   straight colour, the exposure step, the gamma power), so the steps after it stay finite in
   float: an infinity would become NaN at the next product with 0 or sum of opposite infinities.
   Linear light inside the exposure step is held inside +-5e37 instead, the most the log curves'
   encodings take without overflowing float themselves: values up those curves reach float's end
   quickly, and only that near it does the hold change the result.
   The final product with alpha is held inside float as well. */
#define QM_GRADE_LIMIT 1e30f
#define QM_LINEAR_LIMIT 5e37f
#define QM_FLOAT_MAX 3.402823466e38f

QM_FN float qm_gradeBound(float v) { return qm_clamp(v, -QM_GRADE_LIMIT, QM_GRADE_LIMIT); }
QM_FN float qm_linearBound(float v) { return qm_clamp(v, -QM_LINEAR_LIMIT, QM_LINEAR_LIMIT); }

QM_KERNEL(qmColor, QmColorParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (qm_clearWithoutSource(dst, i, p.haveSrc)) return;
  float s[4];
  qm_straight(a, i, s);
  const float al = s[3];
  float v[3];
  for (int k = 0; k < 3; ++k) {
    float c = qm_gradeBound(s[k]);
    if (p.exposureOn != 0)
      c = qm_gradeBound(qm_exposureFromLinear(
          qm_linearBound(qm_linearBound(qm_exposureToLinear(c, p.exposureCurve)) * p.exposureGain), p.exposureCurve));
    c = c * p.warm[k];
    c = p.gain[k] * (c + p.lift[k] * (1.0f - c));
    /* Values at or below 0 pass the gamma unchanged: a power of them has no colour meaning. */
    if (c > 0.0f) c = qm_pow(c, 1.0f / p.gamma[k]);
    v[k] = (qm_gradeBound(c) - p.pivot) * p.contrast + p.pivot;
  }
  float h[3];
  for (int r = 0; r < 3; ++r) h[r] = p.hue[3 * r] * v[0] + p.hue[3 * r + 1] * v[1] + p.hue[3 * r + 2] * v[2];
  const float luma = qm_luma(h[0], h[1], h[2]);
  float o[3];
  for (int k = 0; k < 3; ++k) o[k] = qm_clamp((luma + (h[k] - luma) * p.saturation) * al, -QM_FLOAT_MAX, QM_FLOAT_MAX);
  qm_store(dst, i, o[0], o[1], o[2], al);
}

/* Position of a straight value in a LUT axis of n entries: the domain mapped to 0 to n - 1 and
   clamped. A value that is not a number (or a domain of no width) reads the domain's minimum,
   as the CPU's LUT does, so it never becomes an index. */
QM_FN float qm_lutPosition(float v, float mn, float mx, int n) {
  const float t = (v - mn) / (mx - mn);
  const float u = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
  return u * (float)(n - 1);
}

QM_KERNEL(qmLut, QmLutParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (qm_clearWithoutSource(dst, i, p.haveSrc)) return;
  const int n = p.size;
  float s[4];
  qm_straight(a, i, s);
  const float al = s[3];
  if (p.shaperSize >= 2) {
    const int m = p.shaperSize;
    const int at = p.is3D == 0 ? 3 * n : 3 * n * n * n;
    for (int k = 0; k < 3; ++k) {
      const float t = qm_lutPosition(s[k], p.smn[k], p.smx[k], m);
      const int c = qm_imin(qm_ftoi(t), m - 2);
      const float f = t - (float)c;
      s[k] = data[at + 3 * c + k] * (1.0f - f) + data[at + 3 * (c + 1) + k] * f;
    }
  }
  int i0[3];
  float f[3];
  for (int k = 0; k < 3; ++k) {
    const float t = qm_lutPosition(s[k], p.mn[k], p.mx[k], n);
    i0[k] = qm_imin(qm_ftoi(t), n - 2);
    f[k] = t - (float)i0[k];
  }
  float o[3] = {0.0f, 0.0f, 0.0f};
  if (p.is3D == 0) {
    for (int k = 0; k < 3; ++k) o[k] = data[3 * i0[k] + k] * (1.0f - f[k]) + data[3 * (i0[k] + 1) + k] * f[k];
  } else {
    for (int corner = 0; corner < 8; ++corner) {
      const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
      const float wgt =
          (dr != 0 ? f[0] : 1.0f - f[0]) * (dg != 0 ? f[1] : 1.0f - f[1]) * (db != 0 ? f[2] : 1.0f - f[2]);
      const int e = ((i0[0] + dr) + (i0[1] + dg) * n + (i0[2] + db) * n * n) * 3;
      for (int k = 0; k < 3; ++k) o[k] += wgt * data[e + k];
    }
  }
  for (int k = 0; k < 3; ++k) o[k] = a[i + k] * (1.0f - p.mix) + o[k] * al * p.mix;
  qm_store(dst, i, o[0], o[1], o[2], al);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_COLOR_H */
