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
   y0 <= y < y1, at a cost that does not depend on r (van Herk / Gil-Werman). Many lines go side
   by side, so that every step below is a few vector operations across them: QM_MINMAX_ROWS rows
   for the pass along rows, QM_MINMAX_COLUMNS columns for the pass along columns. Their channel 0
   is gathered into a dense block, position by position, and the results are spread back to all
   four channels. Wider groups spread the few steps a block takes on its own over more lines; a
   group of rows is kept narrower, as each of its rows is a stream of its own to read and write.

   The fold of qm_minMaxRun keeps the later of two equal values (+0 and -0 differ in their bits)
   and restarts at a NaN: its result over a window is the extreme of what follows the window's last
   NaN. Folding two parts of a window therefore gives the later part's result alone when that part
   holds a NaN, else the fold of the two results. Groups of lines without NaN skip that test. */
#define QM_MINMAX_ROWS 16
#define QM_MINMAX_COLUMNS 64
#define QM_MINMAX_STRETCH 128
/* Loops across the lanes go to the loop vectoriser whole: unrolled first, their selects would
   stay scalar. */
#define QM_LANE_LOOP _Pragma("GCC unroll 1")

template <int Grow>
QM_FN float qm_pick(float v, float s) {
  return Grow != 0 ? (v > s ? v : s) : (v < s ? v : s);
}

/* The windows of the positions o0 <= i < o1 of the lanes, clipped to the positions first ... last
   that `in` holds (in[(q - first) * L + lane]); out[(i - o0) * L + lane] gets their results.
   The line is cut into blocks of k = 2r + 1 starting at o0 - r: the window of the position r
   past a block's start is that block, and the windows of the next k - 1 positions are a suffix of
   the block followed by a prefix of the next one. The suffixes of a block are kept in `suf` (with
   their NaN marks in `sufNan` where Nan is set), the prefix is carried along. A NaN mark is -0
   (adding it changes no value) or NaN (adding it makes a value that the fold passes over). */
template <int L, int Grow, int Nan>
QM_FN void qm_extremeLanes(const float* __restrict in, float* __restrict out, float* __restrict suf,
                           float* __restrict sufNan, int first, int last, int o0, int o1, int r) {
  const int k = 2 * r + 1;
  /* The running suffix and prefix, with their NaN marks. */
  float h[L], hn[L], g[L], gn[L];
  for (int start = o0 - r; start + r < o1; start += k) {
    const int end = start + k - 1, from = qm_imax(first, start), to = qm_imin(last, end);
    /* Suffixes of the block, from its (clipped) end back to its start. */
    const float* s = in + (to - first) * L;
    QM_LANE_LOOP for (int j = 0; j < L; ++j) {
      h[j] = suf[(to - from) * L + j] = s[j];
      if (Nan != 0) hn[j] = sufNan[(to - from) * L + j] = s[j] != s[j] ? s[j] : -0.0f;
    }
    for (int q = to - 1; q >= from; --q) {
      s = in + (q - first) * L;
      float* keep = suf + (q - from) * L;
      float* keepNan = sufNan + (q - from) * L;
      QM_LANE_LOOP for (int j = 0; j < L; ++j) {
        h[j] = qm_pick<Grow>(Nan != 0 ? s[j] + hn[j] : s[j], h[j]);
        keep[j] = h[j];
        if (Nan != 0) {
          hn[j] = s[j] != s[j] ? s[j] : hn[j];
          keepNan[j] = hn[j];
        }
      }
    }
    /* The window that is the whole block, then those that reach into the next. */
    float* d = out + (start + r - o0) * L;
    QM_LANE_LOOP for (int j = 0; j < L; ++j) {
      d[j] = h[j];
      g[j] = Grow != 0 ? -INFINITY : INFINITY; /* the fold passes over it */
      gn[j] = -0.0f;
    }
    const int count = qm_imin(k, o1 - start - r);
    for (int t = 1; t < count; ++t) {
      const int lo = qm_imax(from, start + t), hi = end + t;
      const float* hl = suf + (lo - from) * L;
      d = out + (start + r + t - o0) * L;
      if (hi <= last) {
        s = in + (hi - first) * L;
        QM_LANE_LOOP for (int j = 0; j < L; ++j) {
          g[j] = qm_pick<Grow>(g[j], s[j]);
          if (Nan != 0) gn[j] = s[j] != s[j] ? s[j] : gn[j];
        }
      }
      if (hi > last && last <= end) /* cut by the line's end inside this block: a suffix alone */
        QM_LANE_LOOP for (int j = 0; j < L; ++j) d[j] = hl[j];
      else
        QM_LANE_LOOP for (int j = 0; j < L; ++j) d[j] = qm_pick<Grow>(Nan != 0 ? hl[j] + gn[j] : hl[j], g[j]);
    }
  }
}

template <int AlongY>
QM_FN void qm_minMaxLines(float* dst, const float* a, const QmMinMaxParams& p, int x0, int x1, int y0,
                          int y1) {
  constexpr int L = AlongY != 0 ? QM_MINMAX_COLUMNS : QM_MINMAX_ROWS;
  const int length = AlongY != 0 ? p.h : p.w;
  const int o0 = AlongY != 0 ? y0 : x0, o1 = AlongY != 0 ? y1 : x1;
  const int l0 = AlongY != 0 ? x0 : y0, l1 = AlongY != 0 ? x1 : y1;
  if (o0 >= o1 || l0 >= l1) return;
  /* A window past the whole line is the whole line; a negative radius keeps the pixel. */
  const int r = qm_imax(0, qm_imin(p.r, length - 1));
  const int first = qm_imax(0, o0 - r), last = qm_imin(length - 1, o1 - 1 + r), n = last - first + 1;
  const long laneStep = AlongY != 0 ? 4 : 4L * p.w, posStep = AlongY != 0 ? 4L * p.w : 4;
  const int kept = qm_imin(2 * r + 1, n);
  /* Plain new and delete: no template code is instantiated here, in the build for wider
     instructions, that the other build could link to. */
  float* in = new float[long(L) * (n + 2 * kept + (o1 - o0))];
  float* suf = in + long(L) * n;
  float* sufNan = suf + long(L) * kept;
  float* out = sufNan + long(L) * kept;
  for (int l = l0; l < l1; l += L) {
    const int lanes = qm_imin(L, l1 - l);
    const float* from = a + l * laneStep;
    /* Lanes past the last line are zeros, computed and dropped. */
    int nan = 0;
    if (AlongY != 0) {
      for (int q = first; q <= last; ++q) {
        const float* s = from + q * posStep;
        float* b = in + long(q - first) * L;
        if (lanes == L)
          for (int j = 0; j < L; ++j) b[j] = s[j * laneStep];
        else
          for (int j = 0; j < L; ++j) b[j] = j < lanes ? s[j * laneStep] : 0.0f;
      }
    } else {
      /* Row by row, a stretch of positions at a time. Read side by side, the rows would fight
         over cache sets wherever a row is a multiple of 4 KiB long (3840 pixels is 15 of them). */
      for (int q0 = first; q0 <= last; q0 += QM_MINMAX_STRETCH) {
        const int q1 = qm_imin(last + 1, q0 + QM_MINMAX_STRETCH);
        for (int j = 0; j < L; ++j) {
          const float* s = from + j * laneStep;
          if (j < lanes)
            for (int q = q0; q < q1; ++q) in[long(q - first) * L + j] = s[q * posStep];
          else
            for (int q = q0; q < q1; ++q) in[long(q - first) * L + j] = 0.0f;
        }
      }
    }
    for (long i = 0; i < long(L) * n; ++i) nan |= in[i] != in[i];
    if (p.grow != 0)
      (nan != 0 ? qm_extremeLanes<L, 1, 1> : qm_extremeLanes<L, 1, 0>)(in, out, suf, sufNan, first, last, o0,
                                                                       o1, r);
    else
      (nan != 0 ? qm_extremeLanes<L, 0, 1> : qm_extremeLanes<L, 0, 0>)(in, out, suf, sufNan, first, last, o0,
                                                                       o1, r);
    float* to = dst + l * laneStep;
    if (AlongY != 0) {
      for (int i = o0; i < o1; ++i) {
        const float* v = out + long(i - o0) * L;
        float* d = to + i * posStep;
        if (lanes == L)
          for (int j = 0; j < L; ++j)
            for (int ch = 0; ch < 4; ++ch) d[j * laneStep + ch] = v[j];
        else
          for (int j = 0; j < lanes; ++j)
            for (int ch = 0; ch < 4; ++ch) d[j * laneStep + ch] = v[j];
      }
    } else {
      for (int i0 = o0; i0 < o1; i0 += QM_MINMAX_STRETCH) {
        const int i1 = qm_imin(o1, i0 + QM_MINMAX_STRETCH);
        for (int j = 0; j < lanes; ++j) {
          float* d = to + j * laneStep;
          for (int i = i0; i < i1; ++i) {
            const float v = out[long(i - o0) * L + j];
            for (int ch = 0; ch < 4; ++ch) d[i * posStep + ch] = v;
          }
        }
      }
    }
  }
  delete[] in;
}

QM_FN void qmMinMaxSpan(float* dst, const float* a, const QmMinMaxParams& p, int alongY, int x0, int x1,
                        int y0, int y1) {
  if (alongY != 0)
    qm_minMaxLines<1>(dst, a, p, x0, x1, y0, y1);
  else
    qm_minMaxLines<0>(dst, a, p, x0, x1, y0, y1);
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
