/* Roto matte, mask mix and edge-fill pyramid kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_ROTO_H
#define QM_ROTO_H

#if defined(QM_KERNEL_BODIES)

QM_FN float qm_smooth01(float v) {
  const float t = qm_clamp(v, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

/* The outline is a table of (x, y, feather) triples in output pixels, closed from the last point
   back to the first. Outside the outline the strongest edge ramp wins, inside the weakest, so
   the matte is continuous across the line whatever the feather. */
QM_KERNEL(qmRoto, QmRotoParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float xc = (float)x + 0.5f;
  const float yc = (float)y + 0.5f;
  float m = 0.0f;
  if (p.n >= 3) {
    int inside = 0;
    for (int e = 0; e < p.n; ++e) {
      const int f = e + 1 < p.n ? e + 1 : 0;
      const float ax = data[e * 3], ay = data[e * 3 + 1];
      const float bx = data[f * 3], by = data[f * 3 + 1];
      if ((ay <= yc) != (by <= yc) && ax + (yc - ay) * (bx - ax) / (by - ay) <= xc) inside = !inside;
    }
    float outside = 0.0f;
    float inner = 1.0f;
    for (int e = 0; e < p.n; ++e) {
      const int f = e + 1 < p.n ? e + 1 : 0;
      const float ax = data[e * 3], ay = data[e * 3 + 1];
      const float bx = data[f * 3], by = data[f * 3 + 1];
      const float fa = p.feather + data[e * 3 + 2];
      const float fb = p.feather + data[f * 3 + 2];
      const float reach = qm_max(qm_fabs(fa), qm_fabs(fb)) + 1.5f;
      /* Skipped when x < floor(min - reach) or x > ceil(max + reach), likewise for y: for a
         whole x that is x + 1 <= min - reach or x - 1 >= max + reach, which needs no rounding
         call in the loop that every pixel runs for every edge. */
      if ((float)(x + 1) <= qm_min(ax, bx) - reach || (float)(x - 1) >= qm_max(ax, bx) + reach ||
          (float)(y + 1) <= qm_min(ay, by) - reach || (float)(y - 1) >= qm_max(ay, by) + reach)
        continue;
      const float abx = bx - ax, aby = by - ay;
      const float len2 = abx * abx + aby * aby;
      const float t = len2 > 1e-12f ? qm_clamp(((xc - ax) * abx + (yc - ay) * aby) / len2, 0.0f, 1.0f) : 0.0f;
      const float dx = xc - (ax + abx * t);
      const float dy = yc - (ay + aby * t);
      const float d = qm_sqrt(dx * dx + dy * dy);
      const float fe = fa + (fb - fa) * t;
      if (inside != 0) {
        float v = 1.0f;
        if (fe < -0.5f)
          v = qm_smooth01(d / -fe);
        else if (fe <= 0.5f)
          v = qm_clamp(0.5f + d, 0.0f, 1.0f);
        inner = qm_min(inner, v);
      } else {
        float v = 0.0f;
        if (fe > 0.5f)
          v = 1.0f - qm_smooth01(d / fe);
        else if (fe >= -0.5f)
          v = qm_clamp(0.5f - d, 0.0f, 1.0f);
        outside = qm_max(outside, v);
      }
    }
    m = inside != 0 ? inner : outside;
  }
  if (p.invert != 0) m = 1.0f - m;
  if (p.matteOnly != 0) {
    qm_store(dst, i, m, m, m, 1.0f);
    return;
  }
  if (p.haveSrc == 0) {
    qm_zero(dst, i);
    return;
  }
  qm_store(dst, i, a[i] * m, a[i + 1] * m, a[i + 2] * m, a[i + 3] * m);
}

/* A matte that is not a number mixes nothing in, as the CPU's mask mix does. */
QM_KERNEL(qmMaskMix, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float mv = c[i];
  const float m = mv > 0.0f ? qm_min(mv, 1.0f) : 0.0f;
  for (int k = 0; k < 4; ++k) dst[i + k] = a[i + k] + (b[i + k] - a[i + k]) * m;
}

/* Pixels below this alpha are holes that the edge fill closes. */
#define QM_SOLID_ALPHA 0.999f

QM_KERNEL(qmEdgeClear, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float v = a[i + 3] < QM_SOLID_ALPHA ? 1.0f : 0.0f;
  qm_store(dst, i, v, v, v, v);
}

QM_KERNEL(qmEdgeSeed, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (b[i] > 0.5f)
    qm_store(dst, i, a[i], a[i + 1], a[i + 2], a[i + 3]);
  else
    qm_zero(dst, i);
}

/* Tent weights per axis: 1 at the centre tap, 0.5 at its neighbours. */
QM_FN float qm_edgeWeight(int d) { return d == 0 ? 1.0f : 0.5f; }

QM_KERNEL(qmEdgeDown, QmEdgeLevelParams) {
  QM_INDEX(x, y);
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int dy = -1; dy <= 1; ++dy) {
    const int fy = 2 * y + dy;
    if (fy < 0 || fy >= p.oh) continue;
    for (int dx = -1; dx <= 1; ++dx) {
      const int fx = 2 * x + dx;
      if (fx < 0 || fx >= p.ow) continue;
      const float wgt = qm_edgeWeight(dx) * qm_edgeWeight(dy);
      const int j = qm_at(p.ow, fx, fy);
      for (int k = 0; k < 4; ++k) s[k] += wgt * a[j + k];
    }
  }
  /* The alpha is the weight gathered so far; above 1 it normalises the sum. */
  const float al = s[3];
  if (al > 1.0f)
    for (int k = 0; k < 4; ++k) s[k] = s[k] / al;
  qm_store(dst, qm_at(p.w, x, y), s[0], s[1], s[2], s[3]);
}

QM_KERNEL(qmEdgeSoften, QmImageParams) {
  QM_INDEX(x, y);
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int dy = -1; dy <= 1; ++dy) {
    const int sy = qm_iclamp(y + dy, 0, p.h - 1);
    for (int dx = -1; dx <= 1; ++dx) {
      const int sx = qm_iclamp(x + dx, 0, p.w - 1);
      const float wgt = qm_edgeWeight(dx) * qm_edgeWeight(dy);
      const int j = qm_at(p.w, sx, sy);
      for (int k = 0; k < 4; ++k) s[k] += wgt * a[j + k];
    }
  }
  qm_store(dst, qm_at(p.w, x, y), s[0] * 0.25f, s[1] * 0.25f, s[2] * 0.25f, s[3] * 0.25f);
}

QM_KERNEL(qmEdgeUp, QmEdgeLevelParams) {
  QM_INDEX(x, y);
  const float u = qm_clamp((float)x * 0.5f, 0.0f, (float)(p.ow - 1));
  const float v = qm_clamp((float)y * 0.5f, 0.0f, (float)(p.oh - 1));
  const int x0 = qm_ftoi(u), y0 = qm_ftoi(v);
  const int x1 = qm_imin(x0 + 1, p.ow - 1), y1 = qm_imin(y0 + 1, p.oh - 1);
  const float tx = u - (float)x0, ty = v - (float)y0;
  const int i = qm_at(p.w, x, y);
  const int i00 = qm_at(p.ow, x0, y0), i10 = qm_at(p.ow, x1, y0);
  const int i01 = qm_at(p.ow, x0, y1), i11 = qm_at(p.ow, x1, y1);
  const float keep = qm_clamp(1.0f - a[i + 3], 0.0f, 1.0f);
  float o[4];
  for (int k = 0; k < 4; ++k) {
    const float up = (b[i00 + k] * (1.0f - tx) + b[i10 + k] * tx) * (1.0f - ty) +
                     (b[i01 + k] * (1.0f - tx) + b[i11 + k] * tx) * ty;
    o[k] = a[i + k] + keep * up;
  }
  qm_store(dst, i, o[0], o[1], o[2], o[3]);
}

/* The picture over its fill, the fill taken as straight colour and fully opaque. */
QM_KERNEL(qmEdgeOver, QmImageParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float o[4] = {a[i], a[i + 1], a[i + 2], a[i + 3]};
  const float fa = b[i + 3];
  if (fa > 1e-6f) {
    const float cover = qm_max(0.0f, 1.0f - a[i + 3]);
    for (int k = 0; k < 3; ++k) o[k] = a[i + k] + cover * (b[i + k] / fa);
    o[3] = a[i + 3] + cover;
  }
  qm_store(dst, i, o[0], o[1], o[2], o[3]);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_ROTO_H */
