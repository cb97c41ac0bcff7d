#include "engine/image/Filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/image/CpuClones.h"
#include "engine/image/ParamClamp.h"

namespace nuvrel {

namespace {

// Radii beyond this many pixels blur no differently on any picture the engine can hold; the cap
// keeps the box radius a small int.
constexpr double kMaxBlurRadius = 3.0e6;

bool holdsPixels(const ImageBuffer& picture) {
  return picture.width >= 1 && picture.height >= 1 && picture.pixels.size() >= picture.pixelCount() * 4;
}

int boxRadius(double radius) { return roundToInt(clampOr(radius, 0.0, kMaxBlurRadius, 0.0) / 3.0); }

// Running-sum state of one window of clamped positions -b..b over n pixels of `stride` floats:
// the window of position 0, formed once; after that each step costs the same for any b.
inline void firstWindow(const float* line, std::size_t stride, int n, int b, int lanes, double* sums) {
  for (int i = 0; i < lanes; ++i) sums[i] = double(b) * line[i];
  const int last = std::min(b, n - 1);
  for (int p = 0; p <= last; ++p) {
    const float* q = line + std::size_t(p) * stride;
    for (int i = 0; i < lanes; ++i) sums[i] += q[i];
  }
  if (b > n - 1) {
    const float* q = line + std::size_t(n - 1) * stride;
    for (int i = 0; i < lanes; ++i) sums[i] += double(b - (n - 1)) * q[i];
  }
}

// Rows of the horizontal passes taken together: a row's running sum is one chain of dependent
// adds, and several rows' chains side by side keep the processor busy while each add completes.
constexpr int kRowGroup = 4;

// One box pass along each of `Rows` consecutive rows of n RGBA pixels; every row gets exactly the
// steps it would get alone.
template <int Rows>
NUVREL_AVX2_CLONES void boxRows(const float* in, float* out, int n, int b) {
  const double scale = 1.0 / double(2 * b + 1);
  const std::size_t rowFloats = std::size_t(n) * 4;
  double s[Rows][4];
  for (int r = 0; r < Rows; ++r) firstWindow(in + r * rowFloats, 4, n, b, 4, s[r]);
  for (int p = 0; p < n; ++p) {
    const std::size_t add = std::size_t(std::min(p + b + 1, n - 1)) * 4;
    const std::size_t sub = std::size_t(std::max(p - b, 0)) * 4;
    const std::size_t o = std::size_t(p) * 4;
    for (int r = 0; r < Rows; ++r) {
      const float* row = in + r * rowFloats;
      for (int c = 0; c < 4; ++c) {
        out[r * rowFloats + o + c] = float(s[r][c] * scale);
        s[r][c] += double(row[add + c] - row[sub + c]);
      }
    }
  }
}

// The three vertical box passes, chained. The picture is cut into strips a few hundred floats wide;
// in each strip the passes sweep row by row over a row of running double sums, and each pass keeps
// only the last 2b + 2 rows of its output, which is all the next pass reads. So the source is read
// once, the result written once, and what lies between stays in cache, for any radius. The result
// may overwrite the source: when output row y is written the first pass has moved past reading any
// source row at or above y + b + 2, so row y is no longer read.
class ColumnBoxChain {
 public:
  ColumnBoxChain(const float* in, float* out, std::size_t rowFloats, int h, int b)
      : in_(in),
        out_(out),
        rowFloats_(rowFloats),
        h_(h),
        b_(b),
        scale_(1.0 / double(2 * b + 1)),
        ringRows_(ringRows(h, b)),
        strip_(stripFloats(h, b)) {
    for (Stage& s : stages_) s.sums.resize(strip_);
    for (int k = 0; k < 2; ++k) stages_[k].ring.resize(std::size_t(ringRows_) * strip_);
  }

  // The strips first .. end - 1; every column's sums are its own, so strips may run on several
  // chains at once.
  void run(std::size_t first, std::size_t end) {
    for (std::size_t strip = first; strip < end; ++strip) {
      const std::size_t c0 = strip * strip_;
      if (c0 >= rowFloats_) return;
      c0_ = c0;
      len_ = std::min(strip_, rowFloats_ - c0);
      for (Stage& s : stages_) s.next = 0;
      for (int y = 0; y < h_; ++y) produce(2);
    }
  }

  // Strips of at most 512 floats, narrower for large radii so that the two rings stay within
  // about 256 KiB, the part of a core's own cache they may take.
  static std::size_t stripFloats(int h, int b) {
    const std::size_t fit = (std::size_t(256) << 10) / (2 * sizeof(float) * std::size_t(ringRows(h, b)));
    return std::clamp<std::size_t>(fit / 16 * 16, 64, 512);
  }

 private:
  static int ringRows(int h, int b) { return int(std::min<std::int64_t>(2 * std::int64_t(b) + 2, h)); }

  struct Stage {
    std::vector<double> sums;
    std::vector<float> ring;
    int next = 0;
  };

  // Row y of the input of pass k (the source for the first pass), produced on demand.
  const float* input(int k, int y) {
    if (k == 0) return in_ + std::size_t(y) * rowFloats_ + c0_;
    Stage& before = stages_[k - 1];
    while (before.next <= y) produce(k - 1);
    return before.ring.data() + std::size_t(y % ringRows_) * strip_;
  }

  NUVREL_AVX2_CLONES void produce(int k) {
    Stage& s = stages_[k];
    const int y = s.next;
    double* __restrict sums = s.sums.data();
    const std::size_t n = len_;
    if (y == 0) {
      const float* first = input(k, 0);
      for (std::size_t i = 0; i < n; ++i) sums[i] = double(b_) * first[i];
      const int last = std::min(b_, h_ - 1);
      for (int p = 0; p <= last; ++p) {
        const float* row = input(k, p);
        for (std::size_t i = 0; i < n; ++i) sums[i] += row[i];
      }
      if (b_ > h_ - 1) {
        const float* row = input(k, h_ - 1);
        for (std::size_t i = 0; i < n; ++i) sums[i] += double(b_ - (h_ - 1)) * row[i];
      }
    }
    float* __restrict o = k == 2 ? out_ + std::size_t(y) * rowFloats_ + c0_
                                 : s.ring.data() + std::size_t(y % ringRows_) * strip_;
    for (std::size_t i = 0; i < n; ++i) o[i] = float(sums[i] * scale_);
    // The entering row first: producing it may only overwrite rows older than the leaving one.
    const float* __restrict add = input(k, std::min(y + b_ + 1, h_ - 1));
    const float* __restrict sub = input(k, std::max(y - b_, 0));
    for (std::size_t i = 0; i < n; ++i) sums[i] += double(add[i] - sub[i]);
    ++s.next;
  }

  const float* in_;
  float* out_;
  std::size_t rowFloats_;
  int h_;
  int b_;
  double scale_;
  int ringRows_;
  std::size_t strip_;
  std::size_t c0_ = 0;
  std::size_t len_ = 0;
  std::array<Stage, 3> stages_;
};

void copyInto(const ImageBuffer& source, ImageBuffer& destination) {
  if (&source != &destination) destination = source;
}

// One sample of the directional blur: its whole-pixel offset and bilinear weights.
struct LineTap {
  int dx;
  int dy;
  float fx;
  float fy;
};

}  // namespace

void blurImage(const ImageBuffer& source, ImageBuffer& destination, double radiusX, double radiusY,
               const RowParallel& parallel) {
  copyInto(source, destination);
  if (!holdsPixels(destination)) return;
  const int w = destination.width;
  const int h = destination.height;
  const int bx = boxRadius(radiusX);
  const int by = boxRadius(radiusY);
  if (bx < 1 && by < 1) return;
  float* pixels = destination.pixels.data();
  if (bx >= 1) {
    // The three passes of a row only read that row, so they run a few rows at a time in two
    // buffers of that many rows.
    forEachRowRange(parallel, h, [&](int begin, int end) {
      std::vector<float> first(std::size_t(w) * 4 * kRowGroup);
      std::vector<float> second(std::size_t(w) * 4 * kRowGroup);
      const auto passes = [&](auto pass, int y) {
        float* rows = pixels + std::size_t(y) * w * 4;
        pass(rows, first.data(), w, bx);
        pass(first.data(), second.data(), w, bx);
        pass(second.data(), rows, w, bx);
      };
      int y = begin;
      for (; y + kRowGroup <= end; y += kRowGroup) passes(boxRows<kRowGroup>, y);
      for (; y < end; ++y) passes(boxRows<1>, y);
    });
  }
  if (by >= 1) {
    // The vertical passes go strip by strip of columns; the strips are what is spread.
    const std::size_t rowFloats = std::size_t(w) * 4;
    const std::size_t strip = ColumnBoxChain::stripFloats(h, by);
    const int strips = int((rowFloats + strip - 1) / strip);
    forEachRowRange(parallel, strips, [&](int begin, int end) {
      ColumnBoxChain(pixels, pixels, rowFloats, h, by).run(std::size_t(begin), std::size_t(end));
    });
  }
  destination.device.reset();
  destination.serial = nextImageSerial();
}

void directionalBlur(const ImageBuffer& source, ImageBuffer& destination, double angleDegrees, double length,
                     const RowParallel& parallel) {
  const double len = finiteOr(length, 0.0);
  if (len < 0.5 || !holdsPixels(source)) {
    destination = source;
    return;
  }
  const int w = source.width;
  const int h = source.height;
  destination.reset(w, h);
  const double angle = finiteOr(angleDegrees, 0.0) * std::numbers::pi / 180.0;
  const double s = std::sin(angle);
  const double c = std::cos(angle);
  const int n = len >= 95.0 ? 96 : int(std::ceil(len)) + 1;
  // The offsets of the samples are the same for every pixel: their whole parts and weights are
  // worked out once, and pixels whose taps all lie inside skip the edge clamps.
  std::vector<double> offX(n), offY(n);
  std::vector<LineTap> taps(n);
  int minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
  for (int k = 0; k < n; ++k) {
    const double t = double(k) / double(n - 1) - 0.5;
    offX[k] = t * len * c;
    offY[k] = t * len * s;
    const double fx = std::floor(offX[k]);
    const double fy = std::floor(offY[k]);
    // Offsets past the picture only ever take the clamped path below.
    const int dx = int(std::clamp(fx, -double(w) - 2.0, double(w) + 2.0));
    const int dy = int(std::clamp(fy, -double(h) - 2.0, double(h) + 2.0));
    taps[k] = {dx, dy, float(offX[k] - fx), float(offY[k] - fy)};
    minDx = std::min(minDx, dx), maxDx = std::max(maxDx, dx);
    minDy = std::min(minDy, dy), maxDy = std::max(maxDy, dy);
  }
  // Pixels whose taps all lie inside: columns xa <= x < xb of rows ya <= y < yb.
  const int xa = std::min(-minDx, w), xb = std::max(w - 1 - maxDx, xa);
  const int ya = -minDy, yb = h - 1 - maxDy;
  const double inv = 1.0 / double(n);
  forEachRowRange(parallel, h, [&](int firstRow, int endRow) {
    std::vector<double> sums(std::size_t(w) * 4);
    for (int y = firstRow; y < endRow; ++y) {
      float* out = destination.row(y);
      const bool rowInside = y >= ya && y < yb && xb > xa;
      if (rowInside) {
        // Tap by tap along the row, so each tap sweeps two source rows in memory order; every pixel
        // still adds its samples in the order of k.
        // In segments of the row, so that the running sums stay in the nearest cache over all taps.
        constexpr std::size_t kSegment = 1024;
        for (std::size_t begin = std::size_t(xa) * 4; begin < std::size_t(xb) * 4; begin += kSegment) {
          const std::size_t end = std::min(begin + kSegment, std::size_t(xb) * 4);
          std::fill(sums.begin() + begin, sums.begin() + end, 0.0);
          for (const LineTap& t : taps) {
            const float* r0 = source.row(y + t.dy) + std::size_t(t.dx) * 4;
            const float* r1 = source.row(y + t.dy + 1) + std::size_t(t.dx) * 4;
            const float w00 = 1.0f - t.fy, w01 = t.fy, u0 = 1.0f - t.fx, u1 = t.fx;
            for (std::size_t i = begin; i < end; ++i)
              sums[i] += w00 * (u0 * r0[i] + u1 * r0[i + 4]) + w01 * (u0 * r1[i] + u1 * r1[i + 4]);
          }
          for (std::size_t i = begin; i < end; ++i) out[i] = float(sums[i] * inv);
        }
      }
      for (int x = 0; x < w; ++x) {
        if (rowInside && x == xa) {
          x = xb - 1;
          continue;
        }
        double sum[4] = {0, 0, 0, 0};
        float v[4];
        for (int k = 0; k < n; ++k) {
          sample(source, x + 0.5 + offX[k], y + 0.5 + offY[k], v);
          for (int ch = 0; ch < 4; ++ch) sum[ch] += v[ch];
        }
        for (int ch = 0; ch < 4; ++ch) out[std::size_t(x) * 4 + ch] = float(sum[ch] * inv);
      }
    }
  });
}

namespace {

// The radial blur's taps of one pixel, k = 0 .. n - 1 at (u + k du, v + k dv) in pixel-index units,
// summed into `sum`, for runs whose every tap lies inside the last column and row: the bilinear
// read of sample() without its edge rules.
NUVREL_AVX2_CLONES void radialTapsInside(const ImageBuffer& picture, double u, double v, double du, double dv,
                                         int n, double* sum) {
  const std::size_t stride = std::size_t(picture.width) * 4;
  const float* pixels = picture.pixels.data();
  for (int k = 0; k < n; ++k) {
    const double uk = u + k * du;
    const double vk = v + k * dv;
    const int x0 = static_cast<int>(uk);
    const int y0 = static_cast<int>(vk);
    const float fx = static_cast<float>(uk - x0);
    const float fy = static_cast<float>(vk - y0);
    const float* p00 = pixels + std::size_t(y0) * stride + std::size_t(x0) * 4;
    const float* p01 = p00 + stride;
    for (int c = 0; c < 4; ++c)
      sum[c] += (1.0f - fy) * ((1.0f - fx) * p00[c] + fx * p00[4 + c]) +
                fy * ((1.0f - fx) * p01[c] + fx * p01[4 + c]);
  }
}

}  // namespace

void radialBlur(const ImageBuffer& source, ImageBuffer& destination, Vec2 centre, double amount,
                const RowParallel& parallel) {
  const double a = clampOr(amount, 0.0, 1.0, 0.0);
  if (a <= 0.0001 || !holdsPixels(source)) {
    destination = source;
    return;
  }
  const int w = source.width;
  const int h = source.height;
  destination.reset(w, h);
  const double cx = finiteOr(centre.x, w * 0.5);
  const double cy = finiteOr(centre.y, h * 0.5);
  // Taps this far inside the last column and row keep their right and upper neighbours on the
  // picture, with room for the rounding of the stepped positions.
  const double lastU = w - 1 - 1e-6;
  const double lastV = h - 1 - 1e-6;
  forEachRowRange(parallel, h, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* out = destination.row(y);
      const double py = y + 0.5;
      for (int x = 0; x < w; ++x) {
        const double px = x + 0.5;
        const double m = std::ceil(std::hypot(cx - px, cy - py) * a);
        const int n = m >= 63.0 ? 64 : int(m) + 1;
        double sum[4] = {0, 0, 0, 0};
        // The taps run from the pixel a fraction a of the way to the centre; when both ends of that
        // run lie inside, every tap does.
        const double endU = x + a * (cx - px);
        const double endV = y + a * (cy - py);
        if (n > 1 && std::min<double>(x, endU) >= 0.0 && std::max<double>(x, endU) < lastU &&
            std::min<double>(y, endV) >= 0.0 && std::max<double>(y, endV) < lastV) {
          const double step = a / (n - 1);
          radialTapsInside(source, x, y, step * (cx - px), step * (cy - py), n, sum);
        } else {
          float v[4];
          for (int k = 0; k < n; ++k) {
            const double j = m < 1.0 ? 0.0 : a * k / (n - 1);
            sample(source, px + j * (cx - px), py + j * (cy - py), v);
            for (int ch = 0; ch < 4; ++ch) sum[ch] += v[ch];
          }
        }
        for (int ch = 0; ch < 4; ++ch) out[std::size_t(x) * 4 + ch] = float(sum[ch] / n);
      }
    }
  });
}

void mosaicImage(const ImageBuffer& source, ImageBuffer& destination, double cellSize) {
  const double size = clampOr(cellSize, 0.0, 1.0e9, 0.0);
  if (size < 1.5 || !holdsPixels(source)) {
    destination = source;
    return;
  }
  const int w = source.width;
  const int h = source.height;
  // Every cell size from the larger side up splits the picture the same way, at its middle.
  const int s = int(std::min<double>(std::round(size), 2.0 * std::max(w, h) + 2.0));
  destination.reset(w, h);
  const int x0 = (w / 2) % s - s;
  const int y0 = (h / 2) % s - s;
  const int columns = (w - x0 + s - 1) / s;
  std::vector<double> sums(std::size_t(columns) * 4);
  std::vector<float> means(sums.size());
  for (int top = y0; top < h; top += s) {
    const int rowBegin = std::max(top, 0);
    const int rowEnd = std::min(top + s, h);
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int y = rowBegin; y < rowEnd; ++y) {
      const float* in = source.row(y);
      for (int x = 0; x < w; ++x) {
        double* cell = sums.data() + std::size_t((x - x0) / s) * 4;
        for (int c = 0; c < 4; ++c) cell[c] += in[std::size_t(x) * 4 + c];
      }
    }
    for (int cx = 0; cx < columns; ++cx) {
      const int left = std::max(x0 + cx * s, 0);
      const int right = std::min(x0 + (cx + 1) * s, w);
      const double count = double(std::max(right - left, 0)) * double(rowEnd - rowBegin);
      for (int c = 0; c < 4; ++c)
        means[std::size_t(cx) * 4 + c] = count > 0 ? float(sums[std::size_t(cx) * 4 + c] / count) : 0.0f;
    }
    for (int y = rowBegin; y < rowEnd; ++y) {
      float* out = destination.row(y);
      for (int x = 0; x < w; ++x) {
        const float* m = means.data() + std::size_t((x - x0) / s) * 4;
        for (int c = 0; c < 4; ++c) out[std::size_t(x) * 4 + c] = m[c];
      }
    }
  }
}

double lensScaleFactor(double scalePercent) {
  if (!(scalePercent > 0.0)) return 1.0;
  return std::clamp(scalePercent / 100.0, 0.1, 10.0);
}

void lensWarp(const ImageBuffer& source, ImageBuffer& destination, Vec2 centre, double radius, double amountX,
              double amountY, double curve, double pixelAspect, double scaleFactor,
              const RowParallel& parallel) {
  destination = source;
  double scale = finiteOr(scaleFactor, 1.0);
  scale = scale > 0.0 ? std::clamp(scale, 0.1, 10.0) : 1.0;
  const double ax = clampOr(amountX, -100.0, 100.0, 0.0);
  const double ay = clampOr(amountY, -100.0, 100.0, 0.0);
  const double r0 = finiteOr(radius, 0.0);
  const bool lensOn = r0 >= 1.0 && (std::fabs(ax) >= 1e-6 || std::fabs(ay) >= 1e-6);
  if (!lensOn && scale == 1.0) return;
  if (!holdsPixels(source)) return;
  const int w = source.width;
  const int h = source.height;
  const double zx = std::pow(2.0, ax / 25.0);
  const double zy = std::pow(2.0, ay / 25.0);
  const double k = clampOr(curve, 0.05, 20.0, 1.0);
  const double aspect = pixelAspect > 0.1 && std::isfinite(pixelAspect) ? pixelAspect : 1.0;
  const double cx = finiteOr(centre.x, w * 0.5);
  const double cy = finiteOr(centre.y, h * 0.5);
  const double mx = w * 0.5;
  const double my = h * 0.5;
  forEachRowRange(parallel, h, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* out = destination.row(y);
      for (int x = 0; x < w; ++x) {
        const double px = x + 0.5;
        const double py = y + 0.5;
        double qx = px;
        double qy = py;
        if (lensOn) {
          const double dx = px - cx;
          const double dy = py - cy;
          const double rr = std::hypot(aspect * dx, dy) / r0;
          if (rr < 1.0) {
            const double A = std::pow(rr, k);
            qx = cx + dx * (A * (1.0 - 1.0 / zx) + 1.0 / zx);
            qy = cy + dy * (A * (1.0 - 1.0 / zy) + 1.0 / zy);
          }
        }
        if (scale != 1.0) {
          qx = mx + (qx - mx) / scale;
          qy = my + (qy - my) / scale;
        }
        if (qx == px && qy == py) continue;
        sample(source, qx, qy, out + std::size_t(x) * 4);
      }
    }
  });
}

void sharpenImage(const ImageBuffer& source, ImageBuffer& destination, double amount, double radius,
                  double threshold, const RowParallel& parallel) {
  destination = source;
  const double k = finiteOr(amount, 0.0);
  const double r = clampOr(radius, 0.0, kMaxBlurRadius / 3.0, 0.0);
  if (k <= 0.0 || r <= 0.0 || !holdsPixels(source)) return;
  const double limit = finiteOr(threshold, 0.0);
  ImageBuffer blurred;
  blurImage(source, blurred, 3.0 * r, 3.0 * r, parallel);
  const std::size_t w = std::size_t(source.width);
  const float* in = source.pixels.data();
  const float* soft = blurred.pixels.data();
  float* out = destination.pixels.data();
  forEachRowRange(parallel, source.height, [&](int firstRow, int endRow) {
    for (std::size_t i = std::size_t(firstRow) * w; i < std::size_t(endRow) * w; ++i) {
      for (int c = 0; c < 3; ++c) {
        const std::size_t j = i * 4 + c;
        const double diff = double(in[j]) - double(soft[j]);
        if (limit > std::fabs(diff)) continue;
        out[j] = float(std::max(0.0, in[j] + diff * k));
      }
    }
  });
}

}  // namespace nuvrel
