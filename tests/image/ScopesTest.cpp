/*
 * Checks the arithmetic of the picture scopes, from choosing a sampling step through filling the
 * waveform, parade, vectorscope and histogram counts to scaling those counts for display. The
 * picture tests paint a small image with greyPicture and setPixel, run a scope function over it
 * and compare single cells and grand totals with values worked out by hand. The last argument of a
 * scope function is its sample budget, and 0 there means that each pixel is read. A result keeps
 * the number of pixels visited in samples, apart from the counts, so a value that was read but had
 * no place shows up as a gap between the two.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "engine/image/Scopes.h"

namespace nuvrel {
namespace {

// A picture whose every pixel is an opaque grey of the given level.
ImageBuffer greyPicture(int w, int h, float level) {
  ImageBuffer p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = p.at(x, y);
      px[0] = px[1] = px[2] = level;
      px[3] = 1.0f;
    }
  return p;
}

void setPixel(ImageBuffer& p, int x, int y, float r, float g, float b) {
  float* px = p.at(x, y);
  px[0] = r;
  px[1] = g;
  px[2] = b;
  px[3] = 1.0f;
}

// Cells are stored row by row, with row 0 holding the lowest values. Nothing is bounds-checked
// here, so column and row must lie inside a grid that isn't empty.
std::uint32_t cell(const ScopeGrid& g, int column, int row) {
  return g.counts[std::size_t(row) * std::size_t(g.width) + std::size_t(column)];
}

// The 64-bit start value makes the whole sum run in 64 bits, as accumulate adds in the type of its
// initial value.
std::uint64_t total(const ScopeGrid& g) {
  return std::accumulate(g.counts.begin(), g.counts.end(), std::uint64_t(0));
}

// The expected steps equal the square root of w * h / budget, rounded up: 1920 * 1080 / 262144 is
// 7.91, whose root 2.81 gives 3. A budget or a side that isn't positive gives step 1. In the last
// case the product of the sides no longer fits an int.
TEST(ScopeSampling, StepKeepsWithinBudget) {
  struct Case {
    int w, h, budget, step;
  } cases[] = {
      {1920, 1080, 262144, 3},
      {640, 360, 262144, 1},
      {1920, 1080, 0, 1},
      {1920, 1080, -5, 1},
      {-4, 100, 10, 1},
      {1000, 1000, 262144, 2},
      {3840, 2160, 262144, 6},
      {2, 100, 6, 6},
      {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 1, std::numeric_limits<int>::max()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scopeSampleStep(c.w, c.h, c.budget), c.step) << c.w << "x" << c.h << " budget " << c.budget;
}

TEST(ScopeSampling, ReadsOnlyTheGridPositions) {
  // Step 3 and offset 1: only the pixels at (1 + 3i, 1 + 3j) are read. They are white, every
  // other pixel is black, so every count must land in the row of white.
  ImageBuffer p = greyPicture(30, 30, 0.0f);
  for (int y = 1; y < 30; y += 3)
    for (int x = 1; x < 30; x += 3) setPixel(p, x, y, 1.0f, 1.0f, 1.0f);
  // 900 pixels for a budget of 100 give step 3. The 512 columns asked for shrink to the 10 sampled
  // ones, and white falls in row floor(1.05 / 1.15 * 10) = 9, so each column holds 10 counts
  // there.
  const ScopeGrid wave = waveformScope(p, 512, 10, 100);
  EXPECT_EQ(wave.samples, 100);
  EXPECT_EQ(wave.width, 10);
  ASSERT_EQ(total(wave), 100u);
  for (int c = 0; c < wave.width; ++c) EXPECT_EQ(cell(wave, c, 9), 10u) << c;
}

TEST(ScopeSampling, NoSampledColumnGivesTheEmptyGrid) {
  const ImageBuffer p = greyPicture(2, 100, 0.5f);  // step 6, offset 3: beyond the last column
  for (const ScopeGrid& g :
       {waveformScope(p, 10, 10, 6), paradeScope(p, 10, 10, 6), vectorscopeScope(p, 10, 6)}) {
    EXPECT_EQ(g.width, 0);
    EXPECT_EQ(g.height, 0);
    EXPECT_TRUE(g.counts.empty());
    EXPECT_EQ(g.samples, 0);
  }
  EXPECT_EQ(scopeHistogram(p, 6).samples, 0);
}

TEST(ScopeSampling, PicturesWithoutHostPixelsGiveNothing) {
  ImageBuffer deviceOnly(8, 8);
  // Width and height stay 8 while the pixel storage is gone, so a scope can't rely on the
  // dimensions alone to decide whether there is something to read.
  deviceOnly.pixels.clear();
  const ImageBuffer empty;
  // The cast gives both list elements the same pointer type, without which the list's type
  // couldn't be deduced.
  for (const ImageBuffer* p : {static_cast<const ImageBuffer*>(&deviceOnly), &empty}) {
    EXPECT_TRUE(waveformScope(*p, 8, 8, 0).counts.empty());
    EXPECT_TRUE(vectorscopeScope(*p, 8, 0).counts.empty());
    const ScopeHistogram h = scopeHistogram(*p, 0);
    EXPECT_EQ(h.samples, 0);
    EXPECT_EQ(std::accumulate(std::begin(h.luma), std::end(h.luma), 0u), 0u);
  }
  // Zero rows give an empty grid, unlike zero columns, which the waveform raises to one.
  EXPECT_TRUE(waveformScope(greyPicture(4, 4, 0.5f), 4, 0, 0).counts.empty());
  EXPECT_TRUE(vectorscopeScope(greyPicture(4, 4, 0.5f), 0, 0).counts.empty());
}

// A row is floor((value + 0.05) / 1.15 * rows), so the scale runs from -0.05 to 1.1. Both ends
// belong to it: 1.1 would compute to row 256 and is held at 255. Values beyond the ends, NaN and a
// grid without rows give -1.
TEST(WaveformMapping, RowsAndValues) {
  struct Case {
    double value;
    int rows;
    int row;
  } cases[] = {
      {0.5, 256, 122},  // floor(256 * 0.55 / 1.15)
      {1.1, 256, 255},         {-0.05, 256, 0}, {1.2, 256, -1}, {-0.1, 256, -1},
      {std::nan(""), 256, -1}, {0.5, 0, -1},    {0.0, 10, 0},   {1.0, 10, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(waveformRow(c.value, c.rows), c.row) << c.value << " " << c.rows;
  // The inverse returns the lower edge of a row, hence 0.498 and not the 0.5 that was mapped to
  // row 122. With zero rows it gives the bottom of the scale.
  EXPECT_NEAR(waveformValueAt(122, 256), 122.0 / 256.0 * 1.15 - 0.05, 1e-12);
  EXPECT_NEAR(waveformValueAt(122, 256), 0.498, 1e-3);
  EXPECT_NEAR(waveformValueAt(0, 0), -0.05, 1e-12);
}

TEST(Waveform, LumaLandsInItsRowAndColumn) {
  // Three columns by two rows; grid rows of 1.15 / 10 each: 0 -> row 0, 0.5 -> row 4, 1.0 -> row 9.
  ImageBuffer p = greyPicture(3, 2, 0.0f);
  setPixel(p, 1, 0, 0.5f, 0.5f, 0.5f);
  setPixel(p, 2, 0, 1.09f, 1.09f, 1.09f);
  setPixel(p, 2, 1, 1.2f, 1.2f, 1.2f);  // above the scale: sampled but nowhere
  setPixel(p, 1, 1, 0.0f, 1.0f, 0.0f);  // luma 0.7152 -> row floor(0.7652 / 1.15 * 10) = 6
  const ScopeGrid g = waveformScope(p, 3, 10, 0);
  ASSERT_EQ(g.width, 3);
  ASSERT_EQ(g.height, 10);
  EXPECT_EQ(g.samples, 6);
  EXPECT_EQ(total(g), 5u);
  EXPECT_EQ(cell(g, 0, 0), 2u);
  EXPECT_EQ(cell(g, 1, 4), 1u);
  EXPECT_EQ(cell(g, 1, 6), 1u);
  EXPECT_EQ(cell(g, 2, 9), 1u);

  // Two grid columns for three sample columns: columns 0 and 1 share grid column 0.
  const ScopeGrid narrow = waveformScope(p, 2, 10, 0);
  ASSERT_EQ(narrow.width, 2);
  EXPECT_EQ(cell(narrow, 0, 0), 2u);
  EXPECT_EQ(cell(narrow, 0, 4), 1u);
  EXPECT_EQ(cell(narrow, 1, 9), 1u);
  EXPECT_EQ(waveformScope(p, 0, 10, 0).width, 1);
}

TEST(Waveform, GridIsNoWiderThanTheSampledColumns) {
  const ScopeGrid g = waveformScope(greyPicture(300, 4, 0.5f), 512, 16, 0);
  EXPECT_EQ(g.width, 300);
  EXPECT_EQ(g.counts.size(), 300u * 16u);
}

// A NaN in one channel makes the luma NaN, which has no row, so the pixel raises samples but not
// the total.
TEST(Waveform, NotANumberIsCountedButNotPlaced) {
  ImageBuffer p = greyPicture(2, 1, 0.5f);
  setPixel(p, 0, 0, std::nanf(""), 0.0f, 0.0f);
  const ScopeGrid g = waveformScope(p, 2, 8, 0);
  EXPECT_EQ(g.samples, 2);
  EXPECT_EQ(total(g), 1u);
}

TEST(Parade, EachChannelInItsOwnThird) {
  ImageBuffer p = greyPicture(2, 1, 0.0f);
  setPixel(p, 0, 0, 1.0f, 0.0f, 0.5f);
  const ScopeGrid g = paradeScope(p, 4, 10, 0);
  // Four columns were asked for, but the picture has two, so each channel's third is two wide.
  // Column x of channel c lands at 2 * c + x, and each pixel counts once in samples but three
  // times in the total.
  ASSERT_EQ(g.width, 6);
  EXPECT_EQ(g.samples, 2);
  EXPECT_EQ(cell(g, 0, 9), 1u);  // red 1 of column 0
  EXPECT_EQ(cell(g, 1, 0), 1u);  // red 0 of column 1
  EXPECT_EQ(cell(g, 2, 0), 1u);  // green of both
  EXPECT_EQ(cell(g, 3, 0), 1u);
  EXPECT_EQ(cell(g, 4, 4), 1u);  // blue 0.5
  EXPECT_EQ(cell(g, 5, 0), 1u);
  EXPECT_EQ(total(g), 6u);
}

TEST(Vectorscope, Rec709ColourDifferences) {
  double cb = 0, cr = 0;
  // Cb is (blue - luma) / 1.8556, and for pure red that is (0 - 0.2126) / 1.8556. The divisors put
  // pure blue at Cb 0.5 and pure red at Cr 0.5.
  rec709CbCr(1, 0, 0, cb, cr);
  EXPECT_NEAR(cb, -0.2126 / 1.8556, 1e-12);
  EXPECT_NEAR(cb, -0.1146, 1e-4);
  EXPECT_NEAR(cr, 0.5, 1e-12);
  rec709CbCr(0, 0, 1, cb, cr);
  EXPECT_NEAR(cb, 0.5, 1e-12);
  EXPECT_NEAR(rec709Luma(1, 1, 1), 1.0, 1e-12);

  // Colour differences are linear in the channels, so a target at 0.75 amplitude has 0.75 times
  // the values of the full colour: Cr 0.5 becomes 0.375.
  scopeTargetCbCr(kScopeTargets[0], 0.75, cb, cr);
  EXPECT_STREQ(kScopeTargets[0].label, "R");
  EXPECT_NEAR(cr, 0.375, 1e-12);
  EXPECT_NEAR(cb, -0.75 * 0.2126 / 1.8556, 1e-12);
}

TEST(Vectorscope, CellsOfColours) {
  int column = -1, row = -1;
  ASSERT_TRUE(vectorscopeCell(0.0, 0.0, 256, column, row));
  EXPECT_EQ(column, 128);
  EXPECT_EQ(row, 128);
  // The grid spans -0.62 to 0.62 on both axes with the ends included, so 0.62 is held in the last
  // column instead of falling at 256.
  ASSERT_TRUE(vectorscopeCell(0.62, -0.62, 256, column, row));
  EXPECT_EQ(column, 255);
  EXPECT_EQ(row, 0);
  // A rejected colour must leave both outputs untouched, which the marker value -7 reveals.
  column = row = -7;
  EXPECT_FALSE(vectorscopeCell(0.63, 0.0, 256, column, row));
  EXPECT_FALSE(vectorscopeCell(std::nan(""), 0.0, 256, column, row));
  EXPECT_FALSE(vectorscopeCell(0.0, 0.0, 0, column, row));
  EXPECT_EQ(column, -7);
  EXPECT_EQ(row, -7);

  // Pure red: Cb -0.11457 -> column floor(0.50543 * 256 / 1.24) = 104; Cr 0.5 -> row 231.
  ImageBuffer p = greyPicture(2, 2, 0.3f);
  setPixel(p, 0, 0, 1.0f, 0.0f, 0.0f);
  const ScopeGrid g = vectorscopeScope(p, 256, 0);
  ASSERT_EQ(g.width, 256);
  ASSERT_EQ(g.height, 256);
  EXPECT_EQ(g.samples, 4);
  EXPECT_EQ(cell(g, 104, 231), 1u);
  EXPECT_EQ(cell(g, 128, 128), 3u);
  EXPECT_EQ(total(g), 4u);
}

// Unlike the waveform, which drops values off its scale, the histogram moves them into bin 0 or
// 255. NaN is skipped channel by channel, so the second pixel still counts in red and blue.
TEST(ScopeHistogramBins, ValuesClampIntoTheEndBins) {
  ImageBuffer p = greyPicture(5, 1, 0.0f);
  setPixel(p, 0, 0, 0.5f, 1.0f, -0.1f);
  setPixel(p, 1, 0, 2.0f, std::nanf(""), 0.2126f);
  setPixel(p, 2, 0, 1.0f, 0.0f, 0.0f);
  const ScopeHistogram h = scopeHistogram(p, 0);
  EXPECT_EQ(h.samples, 5);
  EXPECT_EQ(h.red[128], 1u);  // floor(0.5 * 255 + 0.5)
  EXPECT_EQ(h.red[255], 2u);  // 2.0 and 1.0
  EXPECT_EQ(h.red[0], 2u);
  EXPECT_EQ(h.green[255], 1u);
  EXPECT_EQ(h.green[0], 3u);  // the NaN is skipped
  EXPECT_EQ(h.blue[0], 4u);   // -0.1 and the three zeros
  EXPECT_EQ(h.blue[54], 1u);  // floor(0.2126 * 255 + 0.5)
  EXPECT_EQ(h.luma[54], 1u);  // pure red
  EXPECT_EQ(h.luma[0], 2u);
  EXPECT_EQ(std::accumulate(std::begin(h.luma), std::end(h.luma), 0u), 4u);  // the NaN pixel has no luma
}

// Bins 1 to 254 of the four channels decide the peak, and bins 0 and 255 matter only while all of
// those are empty. Thus 9 in bin 254 wins over 90 in bin 0. An empty histogram peaks at 1, not 0.
TEST(ScopeDisplay, HistogramPeakIgnoresClippedBinsWhileOthersAreFilled) {
  ScopeHistogram h;
  EXPECT_EQ(histogramPeak(h), 1u);
  h.blue[255] = 40;
  EXPECT_EQ(histogramPeak(h), 40u);
  h.red[0] = 90;
  EXPECT_EQ(histogramPeak(h), 90u);
  h.luma[10] = 7;
  h.green[254] = 9;
  EXPECT_EQ(histogramPeak(h), 9u);
}

// The filled cells are sorted upwards and the one at index floor(0.9 * n) is taken, or 1 if none
// is filled. Zeros must stay out: with the ten empty cells sorted in, the scattered counts would
// give 9 instead of 10.
TEST(ScopeDisplay, ReferenceIsTheNinetiethPercentileOfFilledCells) {
  ScopeGrid g;
  g.width = 20;
  g.height = 1;
  g.counts.assign(20, 0);
  EXPECT_EQ(scopeReference(g), 1u);
  g.counts[3] = 7;
  EXPECT_EQ(scopeReference(g), 7u);
  // Counts 10, 9, ..., 1 scattered among zeros: index 9 of the sorted ten is 10.
  g.counts.assign(20, 0);
  for (int i = 0; i < 10; ++i) g.counts[std::size_t(2 * i)] = std::uint32_t(10 - i);
  EXPECT_EQ(scopeReference(g), 10u);
  // Twenty counts 1..20: index 18 of the sorted twenty is 19.
  for (int i = 0; i < 20; ++i) g.counts[std::size_t(i)] = std::uint32_t(20 - i);
  EXPECT_EQ(scopeReference(g), 19u);
}

// Intensity is log(1 + count) / log(1 + reference), capped at 1. For 3 against 15 that is log 4 /
// log 16 = 0.5, and a count above the reference stays at 1.
TEST(ScopeDisplay, IntensityIsLogarithmicUpToTheReference) {
  EXPECT_EQ(scopeIntensity(0, 10), 0.0f);
  EXPECT_EQ(scopeIntensity(10, 10), 1.0f);
  EXPECT_EQ(scopeIntensity(11, 10), 1.0f);
  EXPECT_NEAR(scopeIntensity(3, 15), 0.5f, 1e-6f);
  EXPECT_NEAR(scopeIntensity(1, 3), std::log(2.0) / std::log(4.0), 1e-6);
}

}  // namespace
}  // namespace nuvrel
