/*
 * Counts how often colour values occur in a picture, for waveform, parade, vectorscope and
 * histogram displays. Each scope thins the picture to a regular grid with sampleGrid, and
 * forEachSample hands the pixels to a counter that maps them to a cell or bin. For the cell grids,
 * scopeReference then picks a reference count and scopeIntensity turns counts into brightness
 * against it, while histogramPeak gives the histogram's scale. No state is kept between calls.
 */
#include "engine/image/Scopes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvrel {

namespace {

// The spans must equal high minus low, here 1.1 + 0.05 and 2 · 0.62. Changing a limit alone would
// shift every row or cell.
constexpr double kWaveLow = -0.05;
constexpr double kWaveHigh = 1.1;
constexpr double kWaveSpan = 1.15;
constexpr double kVectorLimit = 0.62;
constexpr double kVectorSpan = 1.24;

// The regular grid of picture positions every scope reads: columns and rows offset, offset + step, ...
struct SampleGrid {
  int step = 1;
  int offset = 0;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  bool empty() const { return columns <= 0 || rows <= 0; }
  std::int32_t count() const {
    // 64-bit product, held to the 32-bit field the panel reads.
    return std::int32_t(std::min<std::int64_t>(columns * rows, std::numeric_limits<std::int32_t>::max()));
  }
};

// Keeps the samplers from reading past a buffer that is shorter than its stated size; such a
// picture gives an empty scope.
bool holdsPixels(const ImageBuffer& picture) {
  return picture.width > 0 && picture.height > 0 && picture.pixels.size() >= picture.pixelCount() * 4;
}

SampleGrid sampleGrid(const ImageBuffer& picture, int budget) {
  SampleGrid grid;
  if (!holdsPixels(picture)) return grid;
  grid.step = scopeSampleStep(picture.width, picture.height, budget);
  // Starting half a step in centres the samples: width 10 with step 4 reads columns 2 and 6.
  grid.offset = grid.step / 2;
  // Without the test, division towards zero could still yield one column for a picture narrower
  // than the offset, and the read would leave the row.
  if (grid.offset < picture.width) grid.columns = (picture.width - 1 - grid.offset) / grid.step + 1;
  if (grid.offset < picture.height) grid.rows = (picture.height - 1 - grid.offset) / grid.step + 1;
  return grid;
}

// Calls fn(sampleColumn, pixel) for every sampled position.
template <typename Fn>
void forEachSample(const ImageBuffer& picture, const SampleGrid& grid, Fn&& fn) {
  for (std::int64_t r = 0; r < grid.rows; ++r) {
    const float* line = picture.row(std::int32_t(grid.offset + r * grid.step));
    for (std::int64_t k = 0; k < grid.columns; ++k) fn(k, line + (grid.offset + k * grid.step) * 4);
  }
}

int histogramBin(double value) {
  // Negative values and NaN land in bin 0. Large values are caught before the int conversion, and
  // the rest is rounded: 0.5 goes to bin 128.
  if (!(value > 0.0)) return 0;
  if (value >= 1.0) return 255;
  return std::min(255, int(value * 255.0 + 0.5));
}

bool onWaveformScale(double value) { return value >= kWaveLow && value <= kWaveHigh; }

// The grids' own row mapping; NaN fails the range test and lands nowhere.
int waveformGridRow(double value, int rows) {
  if (!onWaveformScale(value)) return -1;
  // With 256 rows, 0 falls in row 11 and 1 in row 233. The top limit itself would land on `rows`,
  // so it is held to the last row.
  return std::min(rows - 1, int(std::floor((value - kWaveLow) / kWaveSpan * rows)));
}

// Waveform-style grids: `channels` values a pixel, each in its own band of columns.
template <typename ValueFn>
ScopeGrid valueGrid(const ImageBuffer& picture, int bandWidth, int rows, int budget, int channels,
                    ValueFn&& valueOf) {
  ScopeGrid result;
  if (rows <= 0) return result;
  const SampleGrid grid = sampleGrid(picture, budget);
  if (grid.empty()) return result;
  // A band is never wider than the number of sampled columns, so no column stays empty for lack of
  // samples.
  const std::int64_t band = bandWidth < 1 ? 1 : std::min<std::int64_t>(grid.columns, bandWidth);
  result.width = std::int32_t(band * channels);
  result.height = rows;
  result.counts.assign(std::size_t(result.width) * std::size_t(rows), 0);
  result.samples = grid.count();
  forEachSample(picture, grid, [&](std::int64_t k, const float* px) {
    // Spreads the samples evenly over the band: with 480 samples and 256 columns, sample 240 goes
    // to column 128 and sample 479 to 255.
    const std::int64_t column = k * band / grid.columns;
    for (int ch = 0; ch < channels; ++ch) {
      const int row = waveformGridRow(valueOf(px, ch), rows);
      if (row >= 0)
        ++result.counts[std::size_t(row) * std::size_t(result.width) + std::size_t(ch * band + column)];
    }
  });
  return result;
}

}  // namespace

const ScopeTarget kScopeTargets[6] = {
    {"R", 1.0, 0.0, 0.0},  {"Yl", 1.0, 1.0, 0.0}, {"G", 0.0, 1.0, 0.0},
    {"Cy", 0.0, 1.0, 1.0}, {"B", 0.0, 0.0, 1.0},  {"Mg", 1.0, 0.0, 1.0},
};

double rec709Luma(double red, double green, double blue) {
  // The weights add up to 1, so a grey keeps its value.
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
}

void rec709CbCr(double red, double green, double blue, double& cb, double& cr) {
  const double y = rec709Luma(red, green, blue);
  // The divisors are twice one minus the blue and the red luma weight, which holds both results to
  // −0.5..0.5 for channels in 0..1. Pure blue gives cb = 0.9278 / 1.8556 = 0.5, and greys give 0.
  cb = (blue - y) / 1.8556;
  cr = (red - y) / 1.5748;
}

int scopeSampleStep(int width, int height, int budget) {
  const std::int64_t area = std::int64_t(std::max(width, 0)) * std::int64_t(std::max(height, 0));
  // The step applies to both directions, hence the square root below. 1920 × 1080 with a budget of
  // 250000 gives 2.88, rounded up to 3, and so 640 × 360 samples.
  if (budget <= 0 || area <= budget) return 1;
  // Held below the int range: the root of the largest area may round up past it.
  const double step =
      std::min(std::ceil(std::sqrt(double(area) / double(budget))), double(std::numeric_limits<int>::max()));
  return step < 2.0 ? 1 : int(step);
}

int waveformRow(double value, int rows) {
  if (rows <= 0 || !onWaveformScale(value)) return -1;
  // Multiplies by `rows` before dividing, waveformGridRow after it, so a value right on a row's
  // edge can round to a different row in the two.
  return std::min(rows - 1, int(std::floor(rows * (value - kWaveLow) / kWaveSpan)));
}

// The inverse of the row mapping, also for fractional rows: row 128 of 256 stands for 0.525.
double waveformValueAt(double row, int rows) { return row / std::max(rows, 1) * kWaveSpan + kWaveLow; }

bool vectorscopeCell(double cb, double cr, int size, int& column, int& row) {
  if (size <= 0) return false;
  // Written as a negated range test so that NaN fails it. On failure `column` and `row` keep their
  // old values.
  if (!(cb >= -kVectorLimit && cb <= kVectorLimit && cr >= -kVectorLimit && cr <= kVectorLimit)) return false;
  // With size 256, cb = 0.5 lands in column 231. The minimum catches the upper limit, which would
  // otherwise fall one past the end.
  column = std::min(size - 1, int(std::floor((cb + kVectorLimit) * size / kVectorSpan)));
  row = std::min(size - 1, int(std::floor((cr + kVectorLimit) * size / kVectorSpan)));
  return true;
}

ScopeGrid waveformScope(const ImageBuffer& picture, int gridWidth, int rows, int budget) {
  return valueGrid(picture, gridWidth, rows, budget, 1,
                   [](const float* px, int) { return rec709Luma(px[0], px[1], px[2]); });
}

ScopeGrid paradeScope(const ImageBuffer& picture, int channelWidth, int rows, int budget) {
  return valueGrid(picture, channelWidth, rows, budget, 3,
                   [](const float* px, int ch) { return double(px[ch]); });
}

ScopeGrid vectorscopeScope(const ImageBuffer& picture, int size, int budget) {
  ScopeGrid result;
  if (size <= 0) return result;
  const SampleGrid grid = sampleGrid(picture, budget);
  if (grid.empty()) return result;
  result.width = result.height = size;
  result.counts.assign(std::size_t(size) * std::size_t(size), 0);
  result.samples = grid.count();
  forEachSample(picture, grid, [&](std::int64_t, const float* px) {
    double cb = 0.0, cr = 0.0;
    int column = 0, row = 0;
    rec709CbCr(px[0], px[1], px[2], cb, cr);
    // Colours off the scale are left out of the counts but remain in `samples`, so the counts may
    // add up to less.
    if (vectorscopeCell(cb, cr, size, column, row))
      ++result.counts[std::size_t(row) * std::size_t(size) + column];
  });
  return result;
}

ScopeHistogram scopeHistogram(const ImageBuffer& picture, int budget) {
  ScopeHistogram result;
  const SampleGrid grid = sampleGrid(picture, budget);
  if (grid.empty()) return result;
  result.samples = grid.count();
  forEachSample(picture, grid, [&](std::int64_t, const float* px) {
    const double r = px[0], g = px[1], b = px[2];
    // A NaN channel is skipped on its own; the luma of such a pixel is NaN too.
    if (!std::isnan(r)) ++result.red[histogramBin(r)];
    if (!std::isnan(g)) ++result.green[histogramBin(g)];
    if (!std::isnan(b)) ++result.blue[histogramBin(b)];
    const double y = rec709Luma(r, g, b);
    if (!std::isnan(y)) ++result.luma[histogramBin(y)];
  });
  return result;
}

std::uint32_t histogramPeak(const ScopeHistogram& histogram) {
  const std::uint32_t* channels[4] = {histogram.red, histogram.green, histogram.blue, histogram.luma};
  std::uint32_t inner = 0, all = 0;
  for (const std::uint32_t* bins : channels) {
    // Bins 0 and 255 also collect everything beyond the range and could dwarf the rest, so they
    // count only when all others are empty. With 9000 in bin 0 and at most 300 between, the peak
    // is 300.
    inner = std::max(inner, *std::max_element(bins + 1, bins + 255));
    all = std::max(all, *std::max_element(bins, bins + 256));
  }
  if (inner > 0) return inner;
  // At least 1, so the result can serve as a divisor.
  return all > 0 ? all : 1;
}

float scopeIntensity(std::uint32_t count, std::uint32_t reference) {
  if (count == 0) return 0.0f;
  // Also catches a reference of 0, so the logarithm below is never a zero divisor. The scale lifts
  // small counts: 9 against 99 gives ln 10 / ln 100 = 0.5.
  if (count >= reference) return 1.0f;
  return float(std::log1p(double(count)) / std::log1p(double(reference)));
}

std::uint32_t scopeReference(const ScopeGrid& grid) {
  std::vector<std::uint32_t> filled;
  for (std::uint32_t c : grid.counts)
    if (c != 0) filled.push_back(c);
  if (filled.empty()) return 1;
  // The count about nine tenths up among the filled cells, so in a well-filled grid a few very
  // full cells do not darken the others. With 100 filled cells it is index 90 in ascending order.
  const std::size_t at = std::min(filled.size() * 9 / 10, filled.size() - 1);
  std::nth_element(filled.begin(), filled.begin() + std::ptrdiff_t(at), filled.end());
  return filled[at] == 0 ? 1 : filled[at];
}

void scopeTargetCbCr(const ScopeTarget& target, double scale, double& cb, double& cr) {
  // The conversion is linear, so the scale moves a target along the line from the centre: blue at
  // 0.75 has cb = 0.375.
  rec709CbCr(target.red * scale, target.green * scale, target.blue * scale, cb, cr);
}

}  // namespace nuvrel
