/*
 * Runs the picture filters on small made-up pictures and compares the result with slow versions
 * worked in doubles, with values worked out by hand, or with a second run of the same filter. The
 * box blur has referenceBox and referenceBlur as its model, and the line and zoom blurs average
 * reads made by referenceSample. Comparisons with a model allow a small rounding error, while runs
 * spread over threads must give the same bits as plain ones. Parameters that are too small or
 * broken must leave a copy, which expectCopy checks, or act as a stated neutral value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/image/Filters.h"
#include "tests/image/PictureOpsTestUtil.h"

namespace nuvrel {
namespace {

using picops::constantPicture;
using picops::makePicture;
using picops::maxDifference;
using picops::noisePicture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One box pass of radius b along rows or columns, each output the plain mean of its clamped window.
ImageBuffer referenceBox(const ImageBuffer& in, int b, bool alongRows) {
  // The means go to a fresh picture because the windows of later pixels still need the unblurred
  // values of this one.
  ImageBuffer out(in.width, in.height);
  const int n = alongRows ? in.width : in.height;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const int p = alongRows ? x : y;
      for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        // The window has 2b + 1 places, and a place past an edge counts the edge pixel again. With
        // n = 5, b = 2 and p = 0 it reads pixels 0, 0, 0, 1, 2 and divides by 5, so the divisor is
        // the same at the edges.
        for (int q = p - b; q <= p + b; ++q) {
          const int k = std::clamp(q, 0, n - 1);
          sum += alongRows ? in.at(k, y)[c] : in.at(x, k)[c];
        }
        out.at(x, y)[c] = float(sum / (2 * b + 1));
      }
    }
  }
  return out;
}

// Takes the picture by value, so the caller's copy stays as it was. A box radius of 0 skips its
// axis. The result is rounded to float after each pass, so a comparison with it needs a tolerance.
ImageBuffer referenceBlur(ImageBuffer p, int bx, int by) {
  for (int i = 0; bx >= 1 && i < 3; ++i) p = referenceBox(p, bx, true);
  for (int i = 0; by >= 1 && i < 3; ++i) p = referenceBox(p, by, false);
  return p;
}

// The bilinear read with repeating edges, written plainly.
void referenceSample(const ImageBuffer& p, double px, double py, double* out) {
  // Pixel i has its centre at i + 0.5, hence the shift. In a picture 4 wide, px = 2.25 gives u =
  // 1.75, a quarter of pixel 1 and three quarters of pixel 2. px = 3.9 clamps to u = 3, where x1
  // stays 3 and the last column is read alone.
  const double u = std::clamp(px - 0.5, 0.0, double(p.width - 1));
  const double v = std::clamp(py - 0.5, 0.0, double(p.height - 1));
  const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
  const int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
  const double fx = u - x0, fy = v - y0;
  for (int c = 0; c < 4; ++c)
    out[c] = (1 - fy) * ((1 - fx) * p.at(x0, y0)[c] + fx * p.at(x1, y0)[c]) +
             fy * ((1 - fx) * p.at(x0, y1)[c] + fx * p.at(x1, y1)[c]);
}

// The pixels must match without any tolerance, yet the result must carry a serial of its own and
// no device, so that it counts as a new picture and not as the source itself.
void expectCopy(const ImageBuffer& source, const ImageBuffer& result) {
  EXPECT_EQ(result.width, source.width);
  EXPECT_EQ(result.height, source.height);
  EXPECT_EQ(result.pixels, source.pixels);
  EXPECT_NE(result.serial, source.serial);
  EXPECT_EQ(result.device, nullptr);
}

// The box radii are written out by hand to pin the rounding: 4.5 / 3 = 1.5 goes up to 2, 4.4 / 3 =
// 1.47 goes down to 1, and 1.5 / 3 = 0.5 goes up to 1. A radius of 0 leaves its axis alone.
TEST(BlurImage, EqualsThreeIndependentBoxPassesPerAxis) {
  struct Case {
    double rx, ry;
    int bx, by;
  };
  // Radii map to box radii round(r / 3); the last cases have windows wider than the picture.
  const Case cases[] = {{10, 0, 3, 0}, {0, 7, 0, 2}, {4.5, 13, 2, 4}, {1.5, 4.4, 1, 1}, {100, 80, 33, 27}};
  // The wide picture spans several of the strips in which the columns are processed.
  for (const ImageBuffer& source :
       {noisePicture(37, 23, 7, -0.5f, 2.0f), noisePicture(301, 40, 9, -0.5f, 2.0f)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << source.width << ": " << c.rx << " x " << c.ry);
      ImageBuffer out;
      blurImage(source, out, c.rx, c.ry);
      EXPECT_LT(maxDifference(out, referenceBlur(source, c.bx, c.by)), 1e-5);
    }
  }
}

// Radius 9 gives box radius 3, and three passes carry the dot 3 * 3 = 9 pixels. The compared
// square of 12 pixels each way therefore holds the whole blurred dot and a rim of zeros, and in
// the 41-pixel frame the dot reaches only 11 to 29, clear of the edges.
TEST(BlurImage, SameRadiusBlursTheSameWhateverThePictureSize) {
  // A bright dot far from the edges: its blurred neighbourhood must not depend on the frame size.
  const auto dotPicture = [](int size) {
    return makePicture(size, size,
                       [size](int x, int y, int) { return x == size / 2 && y == size / 2 ? 1.0f : 0.0f; });
  };
  ImageBuffer small, large;
  blurImage(dotPicture(41), small, 9.0, 9.0);
  blurImage(dotPicture(121), large, 9.0, 9.0);
  for (int dy = -12; dy <= 12; ++dy)
    for (int dx = -12; dx <= 12; ++dx)
      EXPECT_NEAR(small.at(20 + dx, 20 + dy)[0], large.at(60 + dx, 60 + dy)[0], 1e-7) << dx << "," << dy;
}

// 1.4 / 3 = 0.47 rounds to a box radius of 0, so 1.4 is still a copy. The destination starts as 2
// x 2 to show that it takes on the source's size. A single pixel stays exact at any radius, as its
// windows hold nothing but itself.
TEST(BlurImage, SmallOrBrokenRadiiGiveACopy) {
  const ImageBuffer source = noisePicture(9, 6, 3);
  for (double r : {0.0, 1.4, -20.0, kNaN, kInf, -kInf}) {
    SCOPED_TRACE(r);
    ImageBuffer out(2, 2);
    blurImage(source, out, r, r);
    expectCopy(source, out);
  }
  ImageBuffer single = constantPicture(1, 1, 0.3f, 0.2f, 0.1f, 1.0f), out;
  blurImage(single, out, 50.0, 50.0);
  EXPECT_EQ(out.pixels, single.pixels);
}

// The wanted picture and the old serial are taken before the call, since the call overwrites both.
// Radii 6 and 3 are box radii 2 and 1.
TEST(BlurImage, WorksInPlace) {
  ImageBuffer picture = noisePicture(15, 11, 5);
  const ImageBuffer want = referenceBlur(picture, 2, 1);
  const auto serial = picture.serial;
  blurImage(picture, picture, 6.0, 3.0);
  EXPECT_LT(maxDifference(picture, want), 1e-5);
  EXPECT_NE(picture.serial, serial);
}

// Compares for equality and not within a tolerance: how the work is divided must not show in any
// bit. Cases with a radius of 0 on one axis run the row passes or the column passes alone, and the
// in-place cases start from a copy of the source.
TEST(BlurImage, SpreadOverThreadsGivesTheSameBits) {
  // Uneven bands of rows, and of column strips (a 1500-pixel row is a dozen strips).
  struct Case {
    int w, h;
    double rx, ry;
    bool inPlace;
  } cases[] = {{97, 61, 21.0, 9.0, false},
               {1500, 40, 6.0, 120.0, false},
               {64, 300, 0.0, 30.0, true},
               {300, 7, 45.0, 0.0, true}};
  for (const Case& c : cases) {
    const ImageBuffer source = noisePicture(c.w, c.h, 11);
    ImageBuffer alone, spread;
    blurImage(source, alone, c.rx, c.ry);
    if (c.inPlace) {
      spread = source;
      blurImage(spread, spread, c.rx, c.ry, picops::threadedRows(5));
    } else {
      blurImage(source, spread, c.rx, c.ry, picops::threadedRows(5));
    }
    EXPECT_EQ(spread.pixels, alone.pixels) << c.w << "x" << c.h << " " << c.rx << " " << c.ry;
  }
}

// The directional cases cover a slanted line and one along the rows, the radial ones a centre
// inside and one outside the picture. The lambdas capture the source by reference and only take
// the destination and the way to spread the rows.
TEST(Filters, LineZoomLensAndSharpenSpreadOverThreadsGiveTheSameBits) {
  const ImageBuffer source = noisePicture(301, 67, 17);
  struct Case {
    const char* what;
    std::function<void(ImageBuffer&, const RowParallel&)> run;
  } cases[] = {
      {"directional 30 degrees",
       [&](ImageBuffer& out, const RowParallel& p) { directionalBlur(source, out, 30.0, 40.0, p); }},
      {"directional along the rows",
       [&](ImageBuffer& out, const RowParallel& p) { directionalBlur(source, out, 0.0, 150.0, p); }},
      {"radial",
       [&](ImageBuffer& out, const RowParallel& p) {
         radialBlur(source, out, {120.0, 20.0}, 0.4, p);
       }},
      {"radial from outside",
       [&](ImageBuffer& out, const RowParallel& p) {
         radialBlur(source, out, {-50.0, 90.0}, 1.0, p);
       }},
      {"lens with zoom",
       [&](ImageBuffer& out, const RowParallel& p) {
         lensWarp(source, out, {150.0, 30.0}, 60.0, 40.0, -20.0, 1.5, 1.0, 1.2, p);
       }},
      {"sharpen",
       [&](ImageBuffer& out, const RowParallel& p) { sharpenImage(source, out, 1.5, 3.0, 0.01, p); }},
  };
  for (const Case& c : cases) {
    ImageBuffer alone, spread;
    // The first run gets an empty RowParallel, the second the one from the test helpers. Both
    // write to pictures of their own, so neither can profit from what the other left behind.
    c.run(alone, {});
    c.run(spread, picops::threadedRows(5));
    EXPECT_EQ(spread.pixels, alone.pixels) << c.what;
  }
}

// With box radius b, the window of x = 0 has b - 14 of its 2b + 1 places on the bright pixel 15 or
// past it, which nears one half as b grows. A third of 1e300 fits no int, so the radius has to be
// limited before it is converted, and the limit must still be large enough for the 1e-3 tolerance.
TEST(BlurImage, HugeRadiusStaysBoundedAndAveragesTheEdges) {
  // Windows far wider than the row see almost only the two repeated edge pixels.
  ImageBuffer ramp = makePicture(16, 3, [](int x, int, int) { return x == 15 ? 1.0f : 0.0f; });
  ImageBuffer out;
  blurImage(ramp, out, 1e300, 0.0);
  for (float v : out.pixels) EXPECT_TRUE(std::isfinite(v));
  for (int x = 0; x < 16; ++x) EXPECT_NEAR(out.at(x, 1)[0], 0.5f, 1e-3f);
}

// Averages and bilinear reads have weights that add up to 1, so equal pixels stay equal wherever
// they are read. For the sharpening, the source minus its blur is 0 and nothing is added.
TEST(Filters, ConstantPictureStaysConstant) {
  const ImageBuffer source = constantPicture(23, 17, 0.25f, 0.5f, 0.75f, 1.0f);
  std::vector<ImageBuffer> results(6);
  blurImage(source, results[0], 20.0, 9.0);
  directionalBlur(source, results[1], 33.0, 40.0);
  radialBlur(source, results[2], {3.0, 4.0}, 0.8);
  mosaicImage(source, results[3], 5.0);
  lensWarp(source, results[4], {10.0, 8.0}, 9.0, 60.0, -40.0, 2.0, 1.0, 1.7);
  sharpenImage(source, results[5], 2.0, 3.0, 0.0);
  for (const ImageBuffer& r : results) EXPECT_LT(maxDifference(r, source), 1e-6);
}

TEST(DirectionalBlur, MatchesTheSampledLineAverage) {
  struct Case {
    double angle, length;
    int samples;
    int width;  // the wide picture spans several of the row segments the sums are kept in
  };
  // The sample counts equal the length rounded up plus one, at most 96: 2.5 gives 3 + 1 = 4, 0.5
  // gives 2, and 200 is held at 96.
  for (const Case& c : {Case{30.0, 7.0, 8, 31}, Case{90.0, 2.5, 4, 31}, Case{-125.0, 200.0, 96, 31},
                        Case{0.0, 0.5, 2, 31}, Case{10.0, 6.0, 7, 300}}) {
    SCOPED_TRACE(c.angle);
    const ImageBuffer source = noisePicture(c.width, 19, 11);
    ImageBuffer out;
    directionalBlur(source, out, c.angle, c.length);
    const double a = c.angle * std::numbers::pi / 180.0;
    double most = 0.0;
    for (int y = 0; y < source.height; ++y) {
      for (int x = 0; x < source.width; ++x) {
        double sum[4] = {0, 0, 0, 0}, v[4];
        for (int k = 0; k < c.samples; ++k) {
          // t runs from -0.5 to 0.5 with both ends included, so the line is centred on the pixel.
          // Length 7 with 8 samples puts them exactly 1 pixel apart. The counts in the table are
          // at least 2, which keeps the divisor above 0.
          const double t = double(k) / (c.samples - 1) - 0.5;
          referenceSample(source, x + 0.5 + t * c.length * std::cos(a), y + 0.5 + t * c.length * std::sin(a),
                          v);
          for (int ch = 0; ch < 4; ++ch) sum[ch] += v[ch];
        }
        for (int ch = 0; ch < 4; ++ch)
          most = std::max(most, std::fabs(out.at(x, y)[ch] - sum[ch] / c.samples));
      }
    }
    EXPECT_LT(most, 1e-5);
  }
}

// 0.4 is too short to blur, while the 0.5 of the test above still takes 2 samples. An infinite
// length gives a copy too and is not cut down to a long one.
TEST(DirectionalBlur, ShortOrBrokenLengthsGiveACopy) {
  const ImageBuffer source = noisePicture(8, 5, 2);
  for (double length : {0.4, 0.0, -3.0, kNaN, kInf}) {
    ImageBuffer out;
    directionalBlur(source, out, 45.0, length);
    expectCopy(source, out);
  }
  ImageBuffer out;
  directionalBlur(source, out, kNaN, 4.0);  // a broken angle runs along the rows
  ImageBuffer alongRows;
  directionalBlur(source, alongRows, 0.0, 4.0);
  EXPECT_EQ(out.pixels, alongRows.pixels);
}

// Amounts above 1 must act as 1, where the last sample lands on the centre itself; 7.0 checks
// that.
TEST(RadialBlur, MatchesTheSamplesTowardTheCentre) {
  const ImageBuffer source = noisePicture(25, 21, 13);
  const Vec2 centre{9.5, 8.5};
  for (double amount : {0.3, 1.0, 7.0}) {
    SCOPED_TRACE(amount);
    ImageBuffer out;
    radialBlur(source, out, centre, amount);
    const double a = std::min(amount, 1.0);
    double most = 0.0;
    for (int y = 0; y < source.height; ++y) {
      for (int x = 0; x < source.width; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        // The count follows the distance covered. From pixel (0, 0) the centre is hypot(9, 8) =
        // 12.04 away, so amount 0.3 gives 3.6, rounded up to 4, and 5 samples. The cap of 63
        // limits far pixels to 64 samples.
        const double m = std::ceil(std::hypot(centre.x - px, centre.y - py) * a);
        const int n = int(std::min(m, 63.0)) + 1;
        double sum[4] = {0, 0, 0, 0}, v[4];
        for (int k = 0; k < n; ++k) {
          // At the centre pixel m is 0 and n is 1, so the division would be 0 / 0; the single
          // sample is the pixel itself.
          const double j = m < 1 ? 0.0 : a * k / (n - 1);
          referenceSample(source, px + j * (centre.x - px), py + j * (centre.y - py), v);
          for (int ch = 0; ch < 4; ++ch) sum[ch] += v[ch];
        }
        for (int ch = 0; ch < 4; ++ch) most = std::max(most, std::fabs(out.at(x, y)[ch] - sum[ch] / n));
      }
    }
    EXPECT_LT(most, 1e-5);
    // The pixel at the centre is never blurred.
    for (int ch = 0; ch < 4; ++ch) EXPECT_FLOAT_EQ(out.at(9, 8)[ch], source.at(9, 8)[ch]);
  }
}

// A centre at 1e300 makes the distance too large for an int, so the sample count must be capped
// before it is converted. A NaN or infinite centre coordinate falls back to the middle of its
// axis, (4, 2.5) in this 8 x 5 picture.
TEST(RadialBlur, TinyOrBrokenAmountsGiveACopyAndAFarCentreIsSafe) {
  const ImageBuffer source = noisePicture(8, 5, 4);
  for (double amount : {0.0, 0.00005, -1.0, kNaN}) {
    ImageBuffer out;
    radialBlur(source, out, {4.0, 2.0}, amount);
    expectCopy(source, out);
  }
  ImageBuffer far;
  radialBlur(source, far, {1e300, -1e300}, 1.0);
  for (float v : far.pixels) EXPECT_TRUE(std::isfinite(v));
  ImageBuffer broken, middle;
  radialBlur(source, broken, {kNaN, kInf}, 0.5);
  radialBlur(source, middle, {4.0, 2.5}, 0.5);
  EXPECT_EQ(broken.pixels, middle.pixels);
}

TEST(MosaicImage, CellsAreAnchoredAtTheMiddle) {
  // 10 x 10 with cells of 4: edges at -3, 1, 5, 9 on both axes, so cells of 1, 4, 4 and 1 pixels.
  const ImageBuffer source = noisePicture(10, 10, 17);
  ImageBuffer out;
  mosaicImage(source, out, 4.0);
  const int edges[] = {0, 1, 5, 9, 10};
  for (int cy = 0; cy < 4; ++cy) {
    for (int cx = 0; cx < 4; ++cx) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        for (int y = edges[cy]; y < edges[cy + 1]; ++y)
          for (int x = edges[cx]; x < edges[cx + 1]; ++x) sum += source.at(x, y)[c];
        // Divides by the pixels really in the cell: 1 in a corner, 4 along a side, 16 inside.
        // Dividing by the full 16 would darken the cut cells at the edges.
        const double mean = sum / ((edges[cx + 1] - edges[cx]) * (edges[cy + 1] - edges[cy]));
        for (int y = edges[cy]; y < edges[cy + 1]; ++y)
          for (int x = edges[cx]; x < edges[cx + 1]; ++x) EXPECT_NEAR(out.at(x, y)[c], mean, 1e-6);
      }
    }
  }
}

// Like the blur's radius, a size of 1.4 is too small to change anything. With size 50 the edges
// lie at -47, 3 and 53, so the 7 columns split into 3 and 4 and the 6 rows into 3 and 3.
TEST(MosaicImage, SmallBrokenAndHugeSizes) {
  const ImageBuffer source = noisePicture(7, 6, 19);
  for (double size : {1.4, 0.0, -8.0, kNaN}) {
    ImageBuffer out;
    mosaicImage(source, out, size);
    expectCopy(source, out);
  }
  // Any size beyond the picture splits it into the four quarters about its middle (3, 3).
  ImageBuffer huge, beyond;
  mosaicImage(source, huge, 1e300);
  mosaicImage(source, beyond, 50.0);
  EXPECT_EQ(huge.pixels, beyond.pixels);
  // The top left quarter is 3 x 3 pixels, hence the mean over 9.
  double sum = 0.0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) sum += source.at(x, y)[1];
  EXPECT_NEAR(huge.at(0, 0)[1], sum / 9.0, 1e-6);
}

// 5 percent is raised to the lowest factor 0.1 and 5000 is held at 10. Zero, negative and NaN
// percents mean no scaling and not the lowest factor.
TEST(LensScaleFactor, ClampsThePercent) {
  const std::pair<double, double> cases[] = {{0, 1}, {-50, 1}, {5, 0.1}, {250, 2.5}, {5000, 10}, {kNaN, 1}};
  for (const auto& [percent, factor] : cases) EXPECT_DOUBLE_EQ(lensScaleFactor(percent), factor) << percent;
}

TEST(LensWarp, MagnifiesAtTheCentreAndZoomsAboutTheMiddle) {
  // A linear picture: bilinear reads of it return the read position itself, so the sample points
  // can be checked from the pixel values.
  const ImageBuffer source = makePicture(21, 21, [](int x, int y, int c) {
    return c == 0 ? float(x) : c == 1 ? float(y) : 1.0f;
  });
  ImageBuffer out;
  // The lens centre (10.5, 10.5) is the centre of pixel (10, 10), and also the middle of the 21 x
  // 21 picture, so the lens and the zoom share one fixed point.
  lensWarp(source, out, {10.5, 10.5}, 8.0, 100.0, 100.0, 1.0, 1.0, 1.0);
  // Zoom 16 at the centre; the neighbour at distance 1 reads at 0.125 * (1 - 1/16) + 1/16 of it.
  EXPECT_NEAR(out.at(10, 10)[0], 10.0f, 1e-5f);
  // The neighbour lies at 1 / 8 = 0.125 of the radius, so k = 0.1171875 + 0.0625 = 0.1796875, and
  // pixel 11 shows the value at 10.18 and not 11.
  const double k = 0.125 * (1.0 - 1.0 / 16.0) + 1.0 / 16.0;
  EXPECT_NEAR(out.at(11, 10)[0], 10.0 + k, 1e-5);
  EXPECT_NEAR(out.at(10, 11)[1], 10.0 + k, 1e-5);
  // Outside the lens nothing moves.
  EXPECT_EQ(out.at(0, 0)[0], 0.0f);
  // A scale of 2 with the lens off reads half as far from the middle (10.5, 10.5).
  lensWarp(source, out, {0, 0}, 0.0, 0.0, 0.0, 1.0, 1.0, 2.0);
  // Column 20 is 10 from the middle and reads at 10 + 5 = 15; row 4 is 6 above it and reads at 10
  // - 3 = 7.
  EXPECT_NEAR(out.at(20, 4)[0], 10.0 + (20.0 - 10.0) / 2.0, 1e-5);
  EXPECT_NEAR(out.at(20, 4)[1], 10.0 + (4.0 - 10.0) / 2.0, 1e-5);
}

// The lens is off with a radius of 0.5 or NaN, or with both amounts 0 or NaN. The last two cases
// have the lens off and a broken scale, which must count as 1; otherwise the pixels would be
// resampled.
TEST(LensWarp, DoNothingAndBrokenParametersGiveACopy) {
  const ImageBuffer source = noisePicture(9, 7, 23);
  struct Case {
    double radius, ax, ay, curve, aspect, scale;
  };
  const Case cases[] = {{0.5, 50, 50, 1, 1, 1},   {8, 0, 0, 1, 1, 1},    {kNaN, 50, 50, 1, 1, 1},
                        {8, kNaN, kNaN, 1, 1, 1}, {8, 0, 0, 1, 1, kNaN}, {8, 0, 0, 1, 1, -3}};
  for (const Case& c : cases) {
    ImageBuffer out;
    lensWarp(source, out, {4, 3}, c.radius, c.ax, c.ay, c.curve, c.aspect, c.scale);
    expectCopy(source, out);
  }
  // Broken curve, aspect and centre still give finite pixels.
  ImageBuffer out;
  // The amounts and the scale are good here, so the broken values really enter the computation and
  // the early copy is not taken.
  lensWarp(source, out, {kNaN, kInf}, 6.0, 80.0, -30.0, kNaN, kNaN, 1.3);
  for (float v : out.pixels) EXPECT_TRUE(std::isfinite(v));
}

// A sharpening radius of 2 is compared with a blur radius of 6, that is, box radius 2 on both
// axes.
TEST(SharpenImage, UnsharpMasksColourAboveTheThreshold) {
  const ImageBuffer source = noisePicture(19, 13, 29);
  ImageBuffer blurred, out;
  blurImage(source, blurred, 6.0, 6.0);
  const double amount = 1.5, threshold = 0.1;
  sharpenImage(source, out, amount, 2.0, threshold);
  for (std::size_t i = 0; i < source.pixels.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(out.pixels[i], source.pixels[i]);
      continue;
    }
    // With source 0.5 and blur 0.3 the difference 0.2 passes the threshold, giving 0.5 + 0.2 * 1.5
    // = 0.8. With 0.1 and 0.4 the sum is 0.1 - 0.45, cut to 0. The threshold only decides whether
    // a value changes; it is not subtracted from the difference.
    const double diff = double(source.pixels[i]) - blurred.pixels[i];
    const double want =
        threshold > std::fabs(diff) ? source.pixels[i] : std::max(0.0, source.pixels[i] + diff * amount);
    EXPECT_NEAR(out.pixels[i], want, 1e-6);
    EXPECT_GE(out.pixels[i], 0.0f);
  }
  // The amount and the radius are broken one at a time, so each must bring about the copy by
  // itself.
  for (double bad : {0.0, -1.0, kNaN}) {
    sharpenImage(source, out, bad, 2.0, 0.0);
    expectCopy(source, out);
    sharpenImage(source, out, 1.0, bad, 0.0);
    expectCopy(source, out);
  }
}

// The destination starts as 3 x 3 and is used again, so a filter that returned early without
// clearing it would leave old pixels behind.
TEST(Filters, EmptySourceGivesAnEmptyDestination) {
  const ImageBuffer empty;
  ImageBuffer out(3, 3);
  blurImage(empty, out, 5, 5);
  EXPECT_TRUE(out.pixels.empty());
  directionalBlur(empty, out, 0, 10);
  EXPECT_TRUE(out.pixels.empty());
  radialBlur(empty, out, {0, 0}, 1);
  EXPECT_TRUE(out.pixels.empty());
  mosaicImage(empty, out, 4);
  EXPECT_TRUE(out.pixels.empty());
  lensWarp(empty, out, {0, 0}, 5, 50, 50, 1, 1, 2);
  EXPECT_TRUE(out.pixels.empty());
}

}  // namespace
}  // namespace nuvrel
