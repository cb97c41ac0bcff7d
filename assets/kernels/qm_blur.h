/* Box, directional, radial, mosaic and sharpen kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_BLUR_H
#define QM_BLUR_H

#if defined(QM_KERNEL_BODIES)

/* Adds v to the compensated sum (sum, comp) of one channel. */
QM_FN void qm_kahanAdd(QM_THREAD float* sum, QM_THREAD float* comp, float v) {
  const float y = v - *comp;
  const float t = *sum + y;
  *comp = (t - *sum) - y;
  *sum = t;
}

/* How many lines one box pass may take at once. A GPU work item takes one row or column; the CPU
   device hands a pass whole spans of neighbouring lines (qmBoxSpan below). */
#if defined(QM_CPU)
#define QM_BOX_LINES 16
#else
#define QM_BOX_LINES 1
#endif

/* The mean of the 2r + 1 pixels around each of the n pixels of a line, the end pixels repeating
   beyond the ends, as a running sum: the cost does not depend on r. The GPU has no double, so the
   sum is compensated; a plain float sum drifts visibly over a few thousand pixels. A negative r
   counts as 0 (a copy). `lines` lines (at most QM_BOX_LINES) go together, line l starting
   l * lineStep floats after the first: each keeps its own sums and takes exactly the steps it
   would take alone, so grouping changes no result. */
QM_FN void qm_boxLines(const QM_GLOBAL float* in, QM_GLOBAL float* out, int start, int lineStep, int lines,
                       int stride, int n, int r) {
  if (n < 1) return;
  r = qm_imax(r, 0);
  float sum[QM_BOX_LINES * 4];
  float comp[QM_BOX_LINES * 4];
  for (int k = 0; k < lines * 4; ++k) {
    sum[k] = 0.0f;
    comp[k] = 0.0f;
  }
  /* The window of the first pixel: the first pixel r times over, then the pixels 0 ... r, the last
     pixel standing in for those past the end. Repeats of one pixel go in as one product, so a
     radius far beyond the line costs no more than the line. */
  const int last = qm_imin(r, n - 1);
  const int endRepeats = r - last;
  const int lastAt = start + (n - 1) * stride;
  for (int l = 0; l < lines; ++l)
    for (int ch = 0; ch < 4; ++ch)
      if (r > 0) qm_kahanAdd(&sum[l * 4 + ch], &comp[l * 4 + ch], (float)r * in[start + l * lineStep + ch]);
  for (int i = 0; i <= last; ++i)
    for (int l = 0; l < lines; ++l)
      for (int ch = 0; ch < 4; ++ch)
        qm_kahanAdd(&sum[l * 4 + ch], &comp[l * 4 + ch], in[start + i * stride + l * lineStep + ch]);
  for (int l = 0; l < lines; ++l)
    for (int ch = 0; ch < 4; ++ch)
      if (endRepeats > 0)
        qm_kahanAdd(&sum[l * 4 + ch], &comp[l * 4 + ch], (float)endRepeats * in[lastAt + l * lineStep + ch]);
  const float norm = 1.0f / (float)(2 * r + 1);
  for (int i = 0; i < n; ++i) {
    const int o = start + i * stride;
    const int enter = start + qm_imin(i + r + 1, n - 1) * stride;
    const int leave = start + qm_imax(i - r, 0) * stride;
    for (int l = 0; l < lines; ++l)
      for (int ch = 0; ch < 4; ++ch) {
        const int d = l * lineStep + ch;
        out[o + d] = sum[l * 4 + ch] * norm;
        qm_kahanAdd(&sum[l * 4 + ch], &comp[l * 4 + ch], in[enter + d] - in[leave + d]);
      }
  }
}

/* One cell a row. */
QM_KERNEL(qmBoxH, QmBoxParams) {
  QM_INDEX(x, y);
  (void)y;
  qm_boxLines(a, dst, qm_at(p.w, 0, x), 0, 1, 4, p.w, p.r);
}

/* One cell a column. */
QM_KERNEL(qmBoxV, QmBoxParams) {
  QM_INDEX(x, y);
  (void)y;
  qm_boxLines(a, dst, qm_at(p.w, x, 0), 0, 1, 4 * p.w, p.h, p.r);
}

#if defined(QM_CPU)
/* The CPU device's form of a box pass over the cells [first, end): a column alone walks down the
   picture a whole row apart at every step and uses a sliver of each cache line it loads, so
   neighbouring columns walk down together and use their rows whole. Rows go a few at a time,
   which keeps several running sums in flight instead of waiting on one. */
#define QM_BOX_ROWS 4
QM_FN void qmBoxSpan(float* dst, const float* a, const QmBoxParams& p, int vertical, int first, int end) {
  const int group = vertical != 0 ? QM_BOX_LINES : QM_BOX_ROWS;
  int x = first;
  /* Whole groups first, their size a constant, so that the compiler lays the lines side by side
     in vector registers; then what is left, line by line. */
  for (; x + group <= end; x += group) {
    if (vertical != 0)
      qm_boxLines(a, dst, qm_at(p.w, x, 0), 4, QM_BOX_LINES, 4 * p.w, p.h, p.r);
    else
      qm_boxLines(a, dst, qm_at(p.w, 0, x), 4 * p.w, QM_BOX_ROWS, 4, p.w, p.r);
  }
  for (; x < end; ++x) {
    if (vertical != 0)
      qm_boxLines(a, dst, qm_at(p.w, x, 0), 0, 1, 4 * p.w, p.h, p.r);
    else
      qm_boxLines(a, dst, qm_at(p.w, 0, x), 0, 1, 4, p.w, p.r);
  }
}
#endif

/* Samples spread evenly over a segment of `length` pixels centred on the pixel, ends included.
   Fewer than two samples have no spread: the pixel itself is sampled. */
QM_KERNEL(qmDirBlur, QmDirBlurParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const int n = qm_imax(p.samples, 1);
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float s[4];
  for (int k = 0; k < n; ++k) {
    const float t = n > 1 ? ((float)k / (float)(n - 1) - 0.5f) * p.length : 0.0f;
    qm_sampleClamp(a, p.w, p.h, (float)x + 0.5f + p.dx * t, (float)y + 0.5f + p.dy * t, s);
    for (int ch = 0; ch < 4; ++ch) acc[ch] += s[ch];
  }
  const float count = (float)n;
  qm_store(dst, i, acc[0] / count, acc[1] / count, acc[2] / count, acc[3] / count);
}

/* Gathers from the pixel towards the centre, about one sample a pixel of reach, at most 64. */
QM_KERNEL(qmRadialBlur, QmRadialBlurParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  const float px = (float)x + 0.5f;
  const float py = (float)y + 0.5f;
  const float ddx = px - p.cx;
  const float ddy = py - p.cy;
  const float reach = qm_sqrt(ddx * ddx + ddy * ddy) * p.amount;
  /* Compared as a float first: a reach past the int range (or NaN) must not reach the cast. */
  const float ceiled = qm_ceil(reach);
  const int samples = ceiled >= 63.0f ? 64 : qm_iclamp(qm_ftoi(ceiled) + 1, 1, 64);
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float s[4];
  for (int k = 0; k < samples; ++k) {
    const float t = samples > 1 ? p.amount * (float)k / (float)(samples - 1) : 0.0f;
    qm_sampleClamp(a, p.w, p.h, px + (p.cx - px) * t, py + (p.cy - py) * t, s);
    for (int ch = 0; ch < 4; ++ch) acc[ch] += s[ch];
  }
  const float count = (float)samples;
  qm_store(dst, i, acc[0] / count, acc[1] / count, acc[2] / count, acc[3] / count);
}

/* The mean of one block, stored at scratch pixel (x, y). Each row is summed apart and the row
   sums added, which keeps large blocks accurate in float. */
QM_KERNEL(qmMosaicBlocks, QmMosaicParams) {
  QM_INDEX(x, y);
  if (p.block < 1) return;
  /* A picture one pixel wide (or tall) has one block more across (or up) than pixels, the first
     of them empty and never read: the others move down by one, and the empty ones are not
     stored, so no two blocks share a pixel and none is stored past the scratch. */
  const int narrow = p.w < 2 || p.h < 2;
  const int i = qm_at(p.w, qm_imin(x, p.w - 1), qm_imin(y, p.h - 1));
  const int bx = p.ox - p.block + x * p.block;
  const int by = p.oy - p.block + y * p.block;
  const int x0 = qm_imax(0, bx);
  const int x1 = qm_imin(p.w, bx + p.block);
  const int y0 = qm_imax(0, by);
  const int y1 = qm_imin(p.h, by + p.block);
  if (x0 >= x1 || y0 >= y1) {
    if (narrow == 0) qm_zero(dst, i);
    return;
  }
  float total[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int row = y0; row < y1; ++row) {
    float rowSum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int col = x0; col < x1; ++col) {
      const int j = qm_at(p.w, col, row);
      for (int ch = 0; ch < 4; ++ch) rowSum[ch] += a[j + ch];
    }
    for (int ch = 0; ch < 4; ++ch) total[ch] += rowSum[ch];
  }
  const float count = (float)(x1 - x0) * (float)(y1 - y0);
  qm_store(dst, i, total[0] / count, total[1] / count, total[2] / count, total[3] / count);
}

/* Every pixel takes the mean of its block from the scratch picture. */
QM_KERNEL(qmMosaicFill, QmMosaicParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  if (p.block < 1) {
    qm_zero(dst, i);
    return;
  }
  const int bi = qm_iclamp((x - (p.ox - p.block)) / p.block, 0, p.w - 1);
  const int bj = qm_iclamp((y - (p.oy - p.block)) / p.block, 0, p.h - 1);
  const int j = qm_at(p.w, bi, bj);
  qm_store(dst, i, a[j], a[j + 1], a[j + 2], a[j + 3]);
}

/* Unsharp mask of the colour channels against b, the picture blurred. Differences below the
   threshold are left alone; results never go below 0 (a NaN result too becomes 0, as on the CPU
   path) but are not clamped above. */
QM_KERNEL(qmSharpen, QmSharpenParams) {
  QM_INDEX(x, y);
  const int i = qm_at(p.w, x, y);
  float o[3];
  for (int k = 0; k < 3; ++k) {
    const float s = a[i + k];
    const float d = s - b[i + k];
    o[k] = qm_fabs(d) < p.threshold ? s : qm_max(s + p.amount * d, 0.0f);
  }
  qm_store(dst, i, o[0], o[1], o[2], a[i + 3]);
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_BLUR_H */
