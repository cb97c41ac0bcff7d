/* Curves, HSV saturation and hue curve kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_CURVES_H
#define QM_CURVES_H

#if defined(QM_KERNEL_BODIES)

/* One sampled curve of n entries over inputs 0 to 1; past the ends it continues in a straight
   line of the given slope (0 holds the end value). A NaN reads the low end, never an index. */
QM_FN float qm_curveSample(const QM_GLOBAL float* t, int n, float v, float slopeLow, float slopeHigh) {
  if (!(v > 0.0f)) return slopeLow != 0.0f ? t[0] + v * slopeLow : t[0];
  if (v >= 1.0f) return slopeHigh != 0.0f ? t[n - 1] + (v - 1.0f) * slopeHigh : t[n - 1];
  const float x = v * (float)(n - 1);
  const int i = qm_imin(qm_ftoi(x), n - 2);
  return t[i] + (t[i + 1] - t[i]) * (x - (float)i);
}

/* Moves a colour to luminance l. Inside 0 to 1 it is squeezed back into gamut; at or past the
   ends only shifted, since squeezing a super-white round its grey would turn its colour. */
QM_FN void qm_curvesSetLum(const QM_THREAD float* c, float l, QM_THREAD float* out) {
  const float d = l - qm_lum3(c);
  out[0] = c[0] + d;
  out[1] = c[1] + d;
  out[2] = c[2] + d;
  if (l > 0.0f && l < 1.0f) qm_clipColor(out);
}

/* What a colour kernel leaves as it is: a pixel without alpha has no colour to change. 1 when
   the pixel was copied. */
QM_FN int qm_keepWithoutAlpha(QM_GLOBAL float* dst, const QM_GLOBAL float* a, int i) {
  if (a[i + 3] > 1e-6f) return 0;
  qm_store(dst, i, a[i], a[i + 1], a[i + 2], a[i + 3]);
  return 1;
}

QM_KERNEL(qmCurves, QmCurvesParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (qm_clearWithoutSource(dst, i, p.haveSrc) || qm_keepWithoutAlpha(dst, a, i)) return;
  const float al = a[i + 3];
  const int n = p.size;
  const float orig[3] = {a[i] / al, a[i + 1] / al, a[i + 2] / al};
  float rgb[3] = {orig[0], orig[1], orig[2]};
  for (int k = 0; k < 3; ++k)
    if (p.on[1 + k] != 0)
      rgb[k] = qm_curveSample(data + (1 + k) * n, n, rgb[k], p.slopeLow[1 + k], p.slopeHigh[1 + k]);
  if (p.on[0] != 0)
    for (int k = 0; k < 3; ++k) rgb[k] = qm_curveSample(data, n, rgb[k], p.slopeLow[0], p.slopeHigh[0]);
  if (p.toneOnly != 0 && (p.on[0] != 0 || p.on[1] != 0 || p.on[2] != 0 || p.on[3] != 0)) {
    float toned[3];
    qm_curvesSetLum(orig, qm_lum3(rgb), toned);
    for (int k = 0; k < 3; ++k) rgb[k] = toned[k];
  }
  if (p.on[4] != 0) {
    float lit[3];
    qm_curvesSetLum(rgb, qm_curveSample(data + 4 * n, n, qm_lum3(rgb), p.slopeLow[4], p.slopeHigh[4]), lit);
    for (int k = 0; k < 3; ++k) rgb[k] = lit[k];
  }
  qm_store(dst, i, rgb[0] * al, rgb[1] * al, rgb[2] * al, al);
}

/* The brightest channel stays; the others move away from it or towards it. Greys, black and
   transparent pixels pass unchanged. */
QM_KERNEL(qmHsvSaturation, QmHsvSatParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (qm_clearWithoutSource(dst, i, p.haveSrc) || qm_keepWithoutAlpha(dst, a, i)) return;
  const float al = a[i + 3];
  const float sc[3] = {a[i] / al, a[i + 1] / al, a[i + 2] / al};
  const float v = qm_max(sc[2], qm_max(sc[1], sc[0]));
  const float mn = qm_min(sc[2], qm_min(sc[1], sc[0]));
  const float s = v > 0.0f ? (v - mn) / v : 0.0f;
  if (!(v > 0.0f) || !(s > 0.0f)) {
    qm_store(dst, i, a[i], a[i + 1], a[i + 2], al);
    return;
  }
  float s2 = s * p.gain;
  /* An ordinary colour saturates no further than pure; one with a negative channel may. */
  if (s <= 1.0f && s2 > 1.0f) s2 = 1.0f;
  const float f = s2 / s;
  qm_store(dst, i, (v - (v - sc[0]) * f) * al, (v - (v - sc[1]) * f) * al, (v - (v - sc[2]) * f) * al, al);
}

/* A table wrapped round the hue circle: entry i at hue i / n, the last leading back to the first. */
QM_FN float qm_hueSample(const QM_GLOBAL float* t, int n, float hue) {
  const float x = hue * (float)n;
  const int i = qm_iclamp(qm_ftoi(x), 0, n - 1);
  const int j = i + 1 < n ? i + 1 : 0;
  return t[i] + (t[j] - t[i]) * (x - (float)i);
}

QM_KERNEL(qmHueCurves, QmHueCurvesParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (qm_clearWithoutSource(dst, i, p.haveSrc) || qm_keepWithoutAlpha(dst, a, i)) return;
  const float al = a[i + 3];
  float s[3];
  for (int k = 0; k < 3; ++k) s[k] = a[i + k] / al;
  const float ca = s[0] - 0.5f * (s[1] + s[2]);
  const float cb = 0.8660254037844386f * (s[1] - s[2]);
  const float t = qm_sqrt(ca * ca + cb * cb) / p.fullChroma;
  const float w = !(t > 0.0f) ? 0.0f : (t >= 1.0f ? 1.0f : t * t * (3.0f - 2.0f * t));
  float hue = 0.0f;
  if (w > 0.0f) {
    hue = qm_atan2(cb, ca) * 0.15915494309189535f;
    if (hue < 0.0f) hue += 1.0f;
    if (hue >= 1.0f) hue -= 1.0f;
  }
  const int n = p.size;
  const float turn = w > 0.0f && p.on[0] != 0 ? qm_hueSample(data, n, hue) * w : 0.0f;
  const float sat = w > 0.0f && p.on[1] != 0 ? 1.0f + qm_hueSample(data + n, n, hue) * w : 1.0f;
  const float lum = w > 0.0f && p.on[2] != 0 ? 1.0f + qm_hueSample(data + 2 * n, n, hue) * w : 1.0f;
  if (!(w > 0.0f) || (turn == 0.0f && sat == 1.0f && lum == 1.0f)) {
    qm_store(dst, i, a[i], a[i + 1], a[i + 2], al);
    return;
  }
  const float cs = qm_cos(turn), sn = qm_sin(turn);
  const float a2 = (ca * cs - cb * sn) * sat;
  const float b2 = (ca * sn + cb * cs) * sat;
  float o[3] = {a2 * 0.6666666666666666f, b2 * 0.5773502691896258f - a2 * 0.3333333333333333f,
                -b2 * 0.5773502691896258f - a2 * 0.3333333333333333f};
  const int inGamut =
      s[0] >= 0.0f && s[0] <= 1.0f && s[1] >= 0.0f && s[1] <= 1.0f && s[2] >= 0.0f && s[2] <= 1.0f;
  float l = qm_luma(s[0], s[1], s[2]) * lum;
  if (inGamut) l = qm_clamp(l, 0.0f, 1.0f);
  const float shift = l - qm_luma(o[0], o[1], o[2]);
  for (int k = 0; k < 3; ++k) o[k] += shift;
  if (inGamut) {
    /* Pulled towards its grey until it fits; a colour that came in out of gamut stays so. */
    const float lo = qm_min(o[2], qm_min(o[1], o[0]));
    const float hi = qm_max(o[2], qm_max(o[1], o[0]));
    float k = 1.0f;
    if (lo < 0.0f) k = qm_min(l / (l - lo), k);
    if (hi > 1.0f) k = qm_min((1.0f - l) / (hi - l), k);
    if (k < 1.0f)
      for (int c3 = 0; c3 < 3; ++c3) o[c3] = l + (o[c3] - l) * k;
  }
  qm_store(dst, i, o[0] * al, o[1] * al, o[2] * al, al);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_CURVES_H */
