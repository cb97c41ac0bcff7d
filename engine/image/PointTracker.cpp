#include "engine/image/PointTracker.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/image/CpuClones.h"

namespace nuvrel {

namespace {

// Below this many multiply-adds a search is cheaper than starting threads.
constexpr double kThreadedWork = 200000.0;
// Above this many multiply-adds a search is first run at half resolution.
constexpr double kCoarseWork = 4000000.0;

int clampIndex(double v, int size) {
  if (!(v >= 0.0)) return 0;
  if (v >= double(size - 1)) return size - 1;
  return int(v);
}

float pixelLuma(const ImageBuffer& picture, int x, int y) {
  const float* px = picture.at(x, y);
  return 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
}

// The luma of the pixels that samples from (xmin, ymin) to (xmax, ymax) can touch, each computed
// once; sampling then reads this block instead of the picture.
class LumaWindow {
 public:
  LumaWindow(const ImageBuffer& picture, double xmin, double ymin, double xmax, double ymax)
      : width_(picture.width), height_(picture.height) {
    x0_ = clampIndex(std::floor(xmin - 0.5), width_);
    y0_ = clampIndex(std::floor(ymin - 0.5), height_);
    w_ = clampIndex(std::floor(xmax - 0.5) + 1.0, width_) - x0_ + 1;
    h_ = clampIndex(std::floor(ymax - 0.5) + 1.0, height_) - y0_ + 1;
    luma_.resize(std::size_t(w_) * h_);
    for (int j = 0; j < h_; ++j)
      for (int i = 0; i < w_; ++i) luma_[std::size_t(j) * w_ + i] = pixelLuma(picture, x0_ + i, y0_ + j);
  }

  // Samples at (x0 + i, y0 + j) for i < w, j < h into `out`, row by row: bilinear luma, the
  // picture's edge pixels repeating outward. Columns and rows share their pixels and fractions,
  // so each is worked out once.
  void sampleGrid(double x0, double y0, int w, int h, float* out) const {
    std::vector<Tap> columns(static_cast<std::size_t>(w)), rows(static_cast<std::size_t>(h));
    for (int i = 0; i < w; ++i) columns[std::size_t(i)] = tap(x0 + i, width_, x0_);
    for (int j = 0; j < h; ++j) rows[std::size_t(j)] = tap(y0 + j, height_, y0_);
    for (int j = 0; j < h; ++j) {
      const Tap& r = rows[std::size_t(j)];
      const float* r0 = luma_.data() + std::size_t(r.first) * w_;
      const float* r1 = luma_.data() + std::size_t(r.second) * w_;
      for (int i = 0; i < w; ++i) {
        const Tap& c = columns[std::size_t(i)];
        const float bottom = (1 - c.fraction) * r0[c.first] + c.fraction * r0[c.second];
        const float top = (1 - c.fraction) * r1[c.first] + c.fraction * r1[c.second];
        out[std::size_t(j) * w + i] = (1 - r.fraction) * bottom + r.fraction * top;
      }
    }
  }

 private:
  // The two pixels (as indices into the window) and the fraction between them along one axis.
  struct Tap {
    int first, second;
    float fraction;
  };

  static Tap tap(double position, int size, int origin) {
    const double u = position - 0.5, fu = std::floor(u);
    return {clampIndex(fu, size) - origin, clampIndex(fu + 1.0, size) - origin, float(u - fu)};
  }

  int width_, height_;
  int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
  std::vector<float> luma_;
};

bool usable(const ImageBuffer& picture) {
  return picture.width > 0 && picture.height > 0 && picture.pixels.size() >= picture.pixelCount() * 4;
}

// A radius as a whole number of samples: never below 1, never above `limit`, 1 for NaN.
int wholeRadius(double r, double limit) {
  const double held = r > 0.0 ? std::min(r, limit) : 0.0;
  const long whole = std::lround(held);
  return whole < 2 ? 1 : int(whole);
}

struct PatchStats {
  double sum = 0.0;
  double energy = 0.0;
};

PatchStats statsOf(const std::vector<float>& samples) {
  PatchStats s;
  double squares = 0.0;
  for (float v : samples) {
    s.sum += v;
    squares += double(v) * v;
  }
  s.energy = samples.empty() ? 0.0 : squares - s.sum * s.sum / double(samples.size());
  return s;
}

// Index and value of the first largest score in grid order.
std::size_t firstBest(const std::vector<double>& scores) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < scores.size(); ++i)
    if (scores[i] > scores[best]) best = i;
  return best;
}

// Offset of the parabola's peak through three scores, within half a sample.
double peakOffset(double before, double best, double after) {
  const double d = before - 2.0 * best + after;
  if (!(std::abs(d) > 1e-12)) return 0.0;
  const double off = (before - after) * 0.5 / d;
  return std::isfinite(off) ? std::clamp(off, -0.5, 0.5) : 0.0;
}

std::thread startThread(std::function<void()> work) { return std::thread(std::move(work)); }

// Placements correlated together: sixteen sums held in four vector registers while the whole
// pattern streams past, so the innermost work is loads and multiply-adds only.
constexpr int kPlacementBlock = 16;

typedef double Lanes4 __attribute__((vector_size(32)));

// Σ a·r for the placements of row v, in blocks of kPlacementBlock: `acc` and each region row must
// have room for nx rounded up to a whole block (the region's extra columns are padding whose sums
// are never read). Built for AVX2 as well where the processor has it; every sum adds the same
// products in the same order on either path.
NUVREL_AVX2_CLONES void correlateRow(const double* pattern, int pw, int ph, const double* region,
                                     std::size_t stride, int v, int nx, double* acc) {
  for (int u0 = 0; u0 < nx; u0 += kPlacementBlock) {
    Lanes4 t0 = {}, t1 = {}, t2 = {}, t3 = {};
    for (int j = 0; j < ph; ++j) {
      const double* rrow = region + std::size_t(v + j) * stride + u0;
      const double* arow = pattern + std::size_t(j) * pw;
      for (int i = 0; i < pw; ++i) {
        const Lanes4 a = {arow[i], arow[i], arow[i], arow[i]};
        Lanes4 r0, r1, r2, r3;
        std::memcpy(&r0, rrow + i, sizeof r0);
        std::memcpy(&r1, rrow + i + 4, sizeof r1);
        std::memcpy(&r2, rrow + i + 8, sizeof r2);
        std::memcpy(&r3, rrow + i + 12, sizeof r3);
        t0 += a * r0;
        t1 += a * r1;
        t2 += a * r2;
        t3 += a * r3;
      }
    }
    std::memcpy(acc + u0, &t0, sizeof t0);
    std::memcpy(acc + u0 + 4, &t1, sizeof t1);
    std::memcpy(acc + u0 + 8, &t2, sizeof t2);
    std::memcpy(acc + u0 + 12, &t3, sizeof t3);
  }
}

}  // namespace

namespace detail {

void runBands(int count, const std::function<void(int)>& band, const ThreadStarter& start) {
  std::vector<std::thread> threads;
  threads.reserve(std::size_t(std::max(count, 0)));
  try {
    for (int i = 0; i < count; ++i) threads.push_back(start([&band, i] { band(i); }));
  } catch (...) {
    // A joinable std::thread destroyed here would end the process: finish what runs, then report.
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
    throw;
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

void correlateWith(const std::vector<float>& patch, int pw, int ph, double patchSum, double patchEnergy,
                   const std::vector<float>& region, int rw, int nx, int ny, std::vector<double>& scores,
                   int maxThreads, const ThreadStarter& start) {
  scores.assign(std::size_t(std::max(nx, 0)) * std::size_t(std::max(ny, 0)), -1.0);
  if (nx <= 0 || ny <= 0 || pw <= 0 || ph <= 0 || rw <= 0) return;
  const std::size_t n = std::size_t(pw) * std::size_t(ph);
  const int cw = nx + pw - 1, ch = ny + ph - 1;
  if (patch.size() < n || rw < cw || region.size() / std::size_t(rw) < std::size_t(ch)) return;

  // The pattern less its mean turns the dot product straight into Σa·r − Sr·S/N.
  const double mean = patchSum / double(n);
  std::vector<double> centred(n);
  for (std::size_t i = 0; i < n; ++i) centred[i] = double(patch[i]) - mean;

  // Window sums of r and r² come from summed-area tables, so a placement costs one pass over the
  // pattern. Values are taken relative to one region sample: a flat region then sums to exactly
  // zero energy, and the tables stay small enough that their rounding lies far below the texture
  // threshold for any search the radius limits allow.
  const double ref = region[0];
  const std::size_t sw = std::size_t(cw) + 1;
  // Every entry is written below, so the tables are not cleared first.
  const auto s1 = std::make_unique_for_overwrite<double[]>(sw * std::size_t(ch + 1));
  const auto s2 = std::make_unique_for_overwrite<double[]>(sw * std::size_t(ch + 1));
  std::fill_n(s1.get(), sw, 0.0);
  std::fill_n(s2.get(), sw, 0.0);
  for (int y = 0; y < ch; ++y) {
    double r1 = 0.0, r2 = 0.0;
    const float* row = region.data() + std::size_t(y) * rw;
    const std::size_t base = std::size_t(y + 1) * sw;
    s1[base] = s2[base] = 0.0;
    for (int x = 0; x < cw; ++x) {
      const double d = row[x] - ref;
      r1 += d, r2 += d * d;
      s1[base + x + 1] = s1[base + x + 1 - sw] + r1;
      s2[base + x + 1] = s2[base + x + 1 - sw] + r2;
    }
  }
  auto window = [&](const double* t, int u, int v) {
    return t[(v + ph) * sw + u + pw] - t[v * sw + u + pw] - t[(v + ph) * sw + u] + t[v * sw + u];
  };

  const double work = double(nx) * ny * pw * ph;
  int bands = 1;
  if (work >= kThreadedWork) {
    const int hw = int(std::thread::hardware_concurrency());
    const int m = std::min(ny, hw);
    if (hw >= 1 && m > 1) bands = std::min({m, kMaxCorrelationThreads, std::max(maxThreads, 1)});
  }
  const int paddedNx = (nx + kPlacementBlock - 1) / kPlacementBlock * kPlacementBlock;
  const auto accumulators = std::make_unique_for_overwrite<double[]>(std::size_t(bands) * paddedNx);

  // The region in double once, so that the sweeps below do no conversions, with zero columns on
  // the right for the last block of placements to run over.
  const std::size_t stride = std::size_t(cw) + kPlacementBlock;
  const auto wide = std::make_unique_for_overwrite<double[]>(stride * ch);
  for (int y = 0; y < ch; ++y) {
    double* row = wide.get() + std::size_t(y) * stride;
    std::copy_n(region.data() + std::size_t(y) * rw, cw, row);
    std::fill(row + cw, row + stride, 0.0);
  }

  auto rows = [&](int band) {
    double* acc = accumulators.get() + std::size_t(band) * paddedNx;
    const int v0 = int(std::int64_t(band) * ny / bands), v1 = int(std::int64_t(band + 1) * ny / bands);
    for (int v = v0; v < v1; ++v) {
      correlateRow(centred.data(), pw, ph, wide.get(), stride, v, nx, acc);
      for (int u = 0; u < nx; ++u) {
        const double sr = window(s1.get(), u, v);
        const double energy = window(s2.get(), u, v) - sr * sr / double(n);
        if (!(energy > 1e-12)) continue;
        const double score = acc[u] / std::sqrt(energy * patchEnergy);
        if (std::isfinite(score)) scores[std::size_t(v) * nx + u] = score;
      }
    }
  };
  if (bands == 1)
    rows(0);
  else
    runBands(bands, rows, start);
}

}  // namespace detail

void correlate(const std::vector<float>& patch, int patchWidth, int patchHeight, double patchSum,
               double patchEnergy, const std::vector<float>& region, int regionWidth, int nx, int ny,
               std::vector<double>& scores, int maxThreads) {
  detail::correlateWith(patch, patchWidth, patchHeight, patchSum, patchEnergy, region, regionWidth, nx, ny,
                        scores, maxThreads, startThread);
}

std::vector<float> halve(const std::vector<float>& values, int width, int height, int& halfWidth,
                         int& halfHeight) {
  halfWidth = std::max(width, 0) / 2;
  halfHeight = std::max(height, 0) / 2;
  std::vector<float> out;
  if (values.size() < std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0))) {
    halfWidth = halfHeight = 0;
    return out;
  }
  out.resize(std::size_t(halfWidth) * halfHeight);
  for (int y = 0; y < halfHeight; ++y) {
    const float* r0 = values.data() + std::size_t(2 * y) * width;
    const float* r1 = r0 + width;
    for (int x = 0; x < halfWidth; ++x)
      out[std::size_t(y) * halfWidth + x] = (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) * 0.25f;
  }
  return out;
}

TrackPatch capturePatch(const ImageBuffer& picture, Vec2 centre, Vec2 radius) {
  TrackPatch patch;
  if (!usable(picture) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) return patch;
  const int rx = wholeRadius(radius.x, kMaxPatchRadius), ry = wholeRadius(radius.y, kMaxPatchRadius);
  patch.width = 2 * rx + 1;
  patch.height = 2 * ry + 1;
  patch.samples.resize(std::size_t(patch.width) * patch.height);
  const LumaWindow luma(picture, centre.x - rx, centre.y - ry, centre.x + rx, centre.y + ry);
  luma.sampleGrid(centre.x - rx, centre.y - ry, patch.width, patch.height, patch.samples.data());
  return patch;
}

namespace {

struct SearchWindow {
  int xa, xb, ya, yb;
};

// Narrows the full search to the neighbourhood of the best half-resolution placement, or leaves
// it whole when the halves are too small or flat to say anything.
SearchWindow coarseWindow(const TrackPatch& patch, const std::vector<float>& region, int rw, int rh, int sx,
                          int sy, int maxThreads) {
  SearchWindow full{0, 2 * sx, 0, 2 * sy};
  int hpw, hph, hrw, hrh;
  const std::vector<float> halfPatch = halve(patch.samples, patch.width, patch.height, hpw, hph);
  const std::vector<float> halfRegion = halve(region, rw, rh, hrw, hrh);
  if (hrw < hpw || hrh < hph) return full;
  const PatchStats hs = statsOf(halfPatch);
  if (!(hs.energy > 1e-12)) return full;
  std::vector<double> scores;
  const int nx = hrw - hpw + 1, ny = hrh - hph + 1;
  correlate(halfPatch, hpw, hph, hs.sum, hs.energy, halfRegion, hrw, nx, ny, scores, maxThreads);
  const std::size_t best = firstBest(scores);
  const int cu = int(best % std::size_t(nx)), cv = int(best / std::size_t(nx));
  return {std::max(0, 2 * cu - 3), std::min(2 * cu + 4, 2 * sx), std::max(0, 2 * cv - 3),
          std::min(2 * cv + 4, 2 * sy)};
}

}  // namespace

PatchMatch matchPatch(const TrackPatch& patch, const ImageBuffer& picture, Vec2 predicted, Vec2 searchRadius,
                      int maxThreads) {
  PatchMatch none;
  const int pw = patch.width, ph = patch.height;
  if (pw <= 0 || ph <= 0 || patch.samples.size() != std::size_t(pw) * std::size_t(ph) || !usable(picture))
    return none;
  if (!std::isfinite(predicted.x) || !std::isfinite(predicted.y)) return none;
  const int sx = wholeRadius(searchRadius.x, kMaxSearchRadius);
  const int sy = wholeRadius(searchRadius.y, kMaxSearchRadius);
  const int hw = pw / 2, hh = ph / 2;

  const int rw = 2 * (sx + hw) + 1, rh = 2 * (sy + hh) + 1;
  std::vector<float> region(std::size_t(rw) * rh);
  const LumaWindow luma(picture, predicted.x - (sx + hw), predicted.y - (sy + hh), predicted.x + (sx + hw),
                        predicted.y + (sy + hh));
  luma.sampleGrid(predicted.x - (sx + hw), predicted.y - (sy + hh), rw, rh, region.data());

  const PatchStats stats = statsOf(patch.samples);
  if (!(stats.energy >= 1e-9 * pw * ph)) return none;

  SearchWindow win{0, 2 * sx, 0, 2 * sy};
  if (pw > 8 && ph > 8 && double(2 * sy + 1) * double(2 * sx + 1) * pw * ph > kCoarseWork)
    win = coarseWindow(patch, region, rw, rh, sx, sy, maxThreads);

  const int nx = win.xb - win.xa + 1, ny = win.yb - win.ya + 1;
  const int ww = nx + pw - 1, wh = ny + ph - 1;
  std::vector<float> sub(std::size_t(ww) * wh);
  for (int v = 0; v < wh; ++v)
    std::copy_n(region.data() + std::size_t(win.ya + v) * rw + win.xa, ww, sub.data() + std::size_t(v) * ww);
  std::vector<double> scores;
  correlate(patch.samples, pw, ph, stats.sum, stats.energy, sub, ww, nx, ny, scores, maxThreads);
  const std::size_t best = firstBest(scores);
  const double a = scores[best];
  if (!(a > -1.0)) return none;
  const int b = int(best % std::size_t(nx)), c = int(best / std::size_t(nx));
  const double dx = b > 0 && b < nx - 1 ? peakOffset(scores[best - 1], a, scores[best + 1]) : 0.0;
  const double dy = c > 0 && c < ny - 1 ? peakOffset(scores[best - nx], a, scores[best + nx]) : 0.0;

  PatchMatch match;
  match.found = true;
  match.position = {predicted.x + win.xa + b - sx + dx, predicted.y + win.ya + c - sy + dy};
  match.score = float(std::clamp(a, 0.0, 1.0));
  return match;
}

double trackSmoothingSigma(double amount, double frameRate) {
  const double a = amount > 0.0 ? std::min(amount, 100.0) : 0.0;
  const double rate = frameRate > 1.0 ? frameRate : 1.0;
  return rate * 0.4 * std::pow(a / 100.0, 1.3);
}

namespace {

Vec2 smoothedAt(const std::vector<TrackSample>& samples, std::size_t k, double sigma) {
  const double tk = samples[k].time, reach = 3.0 * sigma;
  double s1 = 0, st = 0, stt = 0;
  Vec2 sp, stp;
  // Samples are sorted by time, so the neighbourhood is one contiguous run around k.
  std::size_t lo = k;
  while (lo > 0 && std::abs(samples[lo - 1].time - tk) <= reach) --lo;
  for (std::size_t j = lo; j < samples.size() && samples[j].time - tk <= reach; ++j) {
    const double d = samples[j].time - tk;
    if (!(std::abs(d) <= reach)) continue;
    const double w = std::exp(-0.5 * d * d / (sigma * sigma));
    const Vec2 p = samples[j].position;
    s1 += w, st += w * d, stt += w * d * d;
    sp.x += w * p.x, sp.y += w * p.y;
    stp.x += w * d * p.x, stp.y += w * d * p.y;
  }
  const double det = s1 * stt - st * st;
  if (det > 1e-9 * s1 * s1) return {(stt * sp.x - st * stp.x) / det, (stt * sp.y - st * stp.y) / det};
  if (s1 > 0.0) return {sp.x / s1, sp.y / s1};
  return samples[k].position;
}

}  // namespace

TrackData smoothTrack(const TrackData& track, double amount, double frameRate) {
  TrackData out = track;
  const double sigma = trackSmoothingSigma(amount, frameRate);
  if (!(sigma >= 0.05) || !std::isfinite(sigma)) return out;
  for (std::size_t p = 0; p < track.points.size(); ++p) {
    const std::vector<TrackSample>& in = track.points[p].samples;
    for (std::size_t k = 0; k < in.size(); ++k) out.points[p].samples[k].position = smoothedAt(in, k, sigma);
  }
  return out;
}

namespace {

bool inClearRange(double time, double frame, TrackClear mode) {
  switch (mode) {
    case TrackClear::All:
      return true;
    case TrackClear::Ahead:
      return time > frame + 0.5;
    case TrackClear::Behind:
      return time < frame - 0.5;
  }
  return false;
}

void removeSamples(TrackPoint& point, double frame, TrackClear mode, bool keepReferences) {
  std::erase_if(point.samples, [&](const TrackSample& s) {
    return inClearRange(s.time, frame, mode) && !(keepReferences && s.reference);
  });
}

}  // namespace

void clearTrack(TrackData& track, double frame, TrackClear mode, std::span<const Vec2> fallback) {
  if (track.kind == "planar") {
    for (TrackPoint& point : track.points) removeSamples(point, frame, mode, true);
    return;
  }
  for (std::size_t i = 0; i < track.points.size(); ++i) {
    TrackPoint& point = track.points[i];
    Vec2 keep = i < fallback.size() ? fallback[i] : Vec2{};
    if (!point.samples.empty()) {
      TrackPoint bare;
      bare.samples = point.samples;
      bare.positionAt(frame, keep);
    }
    removeSamples(point, frame, mode, false);
    const bool hasReference = std::any_of(point.samples.begin(), point.samples.end(),
                                          [](const TrackSample& s) { return s.reference; });
    if (!hasReference) point.set(TrackSample{frame, keep, 1.0f, true});
  }
  if (mode == TrackClear::All || (mode == TrackClear::Ahead && track.referenceFrame > frame + 0.5) ||
      (mode == TrackClear::Behind && track.referenceFrame < frame - 0.5))
    track.referenceFrame = frame;
}

int nearestTrackedFrame(const TrackData& track, int frame, int direction, int lastFrame) {
  if (track.points.empty()) return -1;
  const std::vector<TrackSample>& samples = track.points[0].samples;
  auto nearest = [&](bool before) {
    int best = -1;
    long long bestDistance = 0;
    for (const TrackSample& s : samples) {
      if (!(s.time > -0.5 && s.time < double(lastFrame) + 0.5)) continue;
      const int d = int(std::lround(s.time));
      if (d < 0 || d > lastFrame || d == frame || (d < frame) != before) continue;
      const long long distance = std::llabs((long long)d - frame);
      if (best < 0 || distance < bestDistance) best = d, bestDistance = distance;
    }
    return best;
  };
  const bool fromBefore = direction >= 0;
  const int first = nearest(fromBefore);
  return first >= 0 ? first : nearest(!fromBefore);
}

bool timecodeFrames(std::string_view text, int frameRate, double& frames) {
  // Fields longer than this are nonsense; holding them keeps the arithmetic exact and in range.
  constexpr long long kFieldLimit = 1000000000LL;
  std::vector<long long> numbers;
  bool dropFrame = false;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (std::isdigit(ch)) {
      long long value = 0;
      for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min(value * 10 + (text[i] - '0'), kFieldLimit);
      numbers.push_back(value);
      continue;
    }
    if ((ch == ';' || ch == ',') && !numbers.empty()) dropFrame = true;
    ++i;
  }
  if (numbers.size() < 4 || frameRate < 1) return false;
  const long long* f = numbers.data() + numbers.size() - 4;
  const long long minutes = f[0] * 60 + f[1];
  double count = double(frameRate) * (double(minutes) * 60.0 + double(f[2])) + double(f[3]);
  if (dropFrame && (frameRate == 30 || frameRate == 60))
    count -= double((frameRate / 15) * (minutes - minutes / 10));
  frames = count;
  return true;
}

}  // namespace nuvrel
