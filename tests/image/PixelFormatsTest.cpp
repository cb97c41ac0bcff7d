#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "engine/image/PixelFormats.h"
#include "tests/image/PictureOpsTestUtil.h"

namespace nuvrel {
namespace {

using picops::makePicture;
using picops::noisePicture;

TEST(ImportPixels, ReadsEachByteOrderAndFlipsTopDownRows) {
  // 2 x 2 Bgra8, first memory row blue then red, rows padded to 12 bytes.
  const std::uint8_t bytes[24] = {255, 0,   0, 10, 0,  0,   255, 20, 9, 9, 9, 9,
                                  0,   255, 0, 30, 51, 102, 153, 40, 9, 9, 9, 9};
  const PixelLayout layout{Bgra8, 2, 2, 12, true};
  ImageBuffer out(5, 5);
  importPixels(bytes, layout, out);
  ASSERT_EQ(out.width, 2);
  EXPECT_EQ(out.device, nullptr);
  const float top[8] = {0, 0, 1, 10 / 255.0f, 1, 0, 0, 20 / 255.0f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out.row(1)[i], top[i]) << i;
  const float bottom[4] = {153 / 255.0f, 102 / 255.0f, 51 / 255.0f, 40 / 255.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out.at(1, 0)[i], bottom[i]);

  const std::uint8_t argb[4] = {7, 1, 2, 3};
  importPixels(argb, PixelLayout{Argb8, 1, 1, 4, false}, out);
  EXPECT_FLOAT_EQ(out.pixels[0], 1 / 255.0f);
  EXPECT_FLOAT_EQ(out.pixels[3], 7 / 255.0f);
  // An unknown format reads as Rgba8.
  importPixels(argb, PixelLayout{77, 1, 1, 4, false}, out);
  EXPECT_FLOAT_EQ(out.pixels[0], 7 / 255.0f);
}

TEST(ExportPixels, RoundsClampsAndWritesOnlyTheOverlap) {
  const ImageBuffer p = makePicture(1, 1, [](int, int, int c) {
    return c == 0 ? -0.5f : c == 1 ? 0.5f : 1.5f;
  });
  std::uint8_t px[4] = {};
  exportPixels(p, px, PixelLayout{Rgba8, 1, 1, 4, false});
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 128);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 255);
  exportPixels(p, px, PixelLayout{Bgra8, 1, 1, 4, false});
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 0);
  // NaN is written as 0 instead of reaching an undefined conversion.
  const ImageBuffer broken = makePicture(1, 1, [](int, int, int) { return NAN; });
  exportPixels(broken, px, PixelLayout{Rgba8, 1, 1, 4, false});
  EXPECT_EQ(px[0], 0);

  // 4 x 4 into a 2 x 3 top-down layout: 2 pixels of 3 rows, picture row y to memory row 2 - y.
  const ImageBuffer big =
      makePicture(4, 4, [](int x, int y, int c) { return c == 0 ? (x + 4 * y) / 255.0f : 0.0f; });
  std::vector<std::uint8_t> host(3 * 12, 99);
  exportPixels(big, host.data(), PixelLayout{Rgba8, 2, 3, 12, true});
  for (int y = 0; y < 3; ++y) {
    const std::uint8_t* row = host.data() + (2 - y) * 12;
    EXPECT_EQ(row[0], 4 * y);
    EXPECT_EQ(row[4], 4 * y + 1);
    EXPECT_EQ(row[8], 99);  // beyond the overlap
  }
}

// The byte orders of the 8-bit formats: where R, G, B and A sit in a pixel's four bytes.
struct ByteOrder {
  std::uint32_t format;
  int offsets[4];
};
constexpr ByteOrder kByteOrders[] = {{Rgba8, {0, 1, 2, 3}}, {Bgra8, {2, 1, 0, 3}}, {Argb8, {1, 2, 3, 0}}};

// Rows handed out in three uneven bands, as a caller's thread pool would.
void threeBands(int n, const RowBody& body) {
  body(0, n / 3);
  body(n / 3, n / 2);
  body(n / 2, n);
}

// Every byte value of every channel comes in as byte / 255 in float, in whole odd-width rows whether
// the rows run in bands or not.
TEST(PixelExchange, EveryByteImportsAsItsQuotient) {
  const int w = 67, h = 4;
  std::vector<std::uint8_t> host(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = std::uint8_t((i * 7 + i / 256) % 256);
  for (const ByteOrder& order : kByteOrders) {
    for (const RowParallel& parallel : {RowParallel{}, RowParallel{threeBands}}) {
      ImageBuffer out;
      importPixels(host.data(), PixelLayout{order.format, w, h, std::uint64_t(w) * 4, false}, out, parallel);
      ASSERT_EQ(out.pixels.size(), host.size());
      for (std::size_t px = 0; px < std::size_t(w) * h; ++px)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(out.pixels[px * 4 + std::size_t(c)],
                    float(host[px * 4 + std::size_t(order.offsets[c])]) / 255.0f)
              << "format " << order.format << " pixel " << px << " channel " << c;
    }
  }
}

// Values about every rounding tie of the 255 codes, out of range and not numbers go out as the
// library's round half away from zero of the clamped value would put them.
TEST(PixelExchange, EveryCodeExportsRoundedHalfAwayFromZero) {
  std::vector<float> values = {-1.0f,
                               -0.0f,
                               0.0f,
                               1e-30f,
                               1.0f,
                               2.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::nanf("")};
  for (int k = 0; k < 256; ++k)
    for (float s : {float(k), k + 0.5f}) {
      const float v = s / 255.0f;
      values.insert(values.end(), {std::nextafter(v, -1.0f), v, std::nextafter(v, 2.0f)});
    }
  while (values.size() % 4 != 0) values.push_back(0.25f);
  const int w = 31;
  const int h = int((values.size() / 4 + w - 1) / w);
  values.resize(std::size_t(w) * h * 4, 0.75f);
  ImageBuffer picture(w, h);
  picture.pixels = values;
  const auto expected = [](float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return std::uint8_t(std::lround(c * 255.0f));
  };
  for (const ByteOrder& order : kByteOrders) {
    std::vector<std::uint8_t> host(values.size(), 7);
    exportPixels(picture, host.data(), PixelLayout{order.format, w, h, std::uint64_t(w) * 4, false},
                 threeBands);
    for (std::size_t px = 0; px < std::size_t(w) * h; ++px)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(host[px * 4 + std::size_t(order.offsets[c])], expected(values[px * 4 + std::size_t(c)]))
            << "format " << order.format << " value " << values[px * 4 + std::size_t(c)];
  }
}

TEST(PixelExchange, FloatRoundTripIsExact) {
  const ImageBuffer p = noisePicture(5, 3, 61, -2.0f, 3.0f);
  std::vector<float> host(5 * 3 * 4 + 12);
  const PixelLayout layout{RgbaFloat, 5, 3, 5 * 16 + 16, true};
  exportPixels(p, host.data(), layout);
  ImageBuffer back;
  importPixels(host.data(), layout, back);
  EXPECT_EQ(back.pixels, p.pixels);
}

struct Matrix {
  YCbCrMatrix id;
  double kr, kb;
};
constexpr Matrix kMatrices[] = {{YCbCrMatrix::Rec601, 0.299, 0.114},
                                {YCbCrMatrix::Rec709, 0.2126, 0.0722},
                                {YCbCrMatrix(5), 0.2126, 0.0722}};

TEST(CbYCrY, DecodesTheVideoAndFullRangeFormulas) {
  for (const Matrix& m : kMatrices) {
    const double kg = 1 - m.kr - m.kb;
    for (bool video : {true, false}) {
      SCOPED_TRACE(::testing::Message() << m.kr << " video " << video);
      const int cb = 90, y0 = 180, cr = 200, y1 = 60;
      const std::uint8_t line[4] = {cb, y0, cr, y1};
      float rgba[8];
      cbycry8ToRgba(line, 2, rgba, m.id, video, CbYCrYOrder{});
      const double cs = video ? 224.0 : 255.0;
      const double b = (cb - 128) / cs, r = (cr - 128) / cs;
      for (int px = 0; px < 2; ++px) {
        const int code = px == 0 ? y0 : y1;
        const double Y = video ? (code - 16) / 219.0 : code / 255.0;
        EXPECT_NEAR(rgba[px * 4 + 0], Y + 2 * (1 - m.kr) * r, 1e-6);
        EXPECT_NEAR(rgba[px * 4 + 1], Y - 2 * m.kb * (1 - m.kb) / kg * b - 2 * m.kr * (1 - m.kr) / kg * r,
                    1e-6);
        EXPECT_NEAR(rgba[px * 4 + 2], Y + 2 * (1 - m.kb) * b, 1e-6);
        EXPECT_EQ(rgba[px * 4 + 3], 1.0f);
      }
    }
  }
}

TEST(CbYCrY, NeverWritesCodesZeroOrTwoFiftyFive) {
  const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
  std::uint8_t out[2];
  rgbaToCbycry8(black, 1, out, YCbCrMatrix::Rec709, false, CbYCrYOrder{});
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[1], 1);
  rgbaToCbycry8(white, 1, out, YCbCrMatrix::Rec709, false, CbYCrYOrder{});
  EXPECT_EQ(out[1], 254);
  rgbaToCbycry8(white, 1, out, YCbCrMatrix::Rec709, true, CbYCrYOrder{});
  EXPECT_EQ(out[1], 235);
  // A NaN pixel writes black and neutral chroma, held inside the codes allowed in either range.
  const float broken[4] = {NAN, NAN, NAN, 1};
  for (const bool video : {true, false}) {
    rgbaToCbycry8(broken, 1, out, YCbCrMatrix::Rec709, video, CbYCrYOrder{});
    EXPECT_EQ(out[0], 128) << (video ? "video" : "full") << " range";
    EXPECT_EQ(out[1], video ? 16 : 1) << (video ? "video" : "full") << " range";
  }
}

TEST(CbYCrY, RoundTripsWithinOneCodeValue) {
  std::mt19937 gen(67);
  const CbYCrYOrder orders[] = {CbYCrYOrder{}, CbYCrYOrder{1, 0, 3, 2}, CbYCrYOrder{0, 3, 2, 1}};
  for (const Matrix& m : kMatrices) {
    for (bool video : {true, false}) {
      for (const CbYCrYOrder& order : orders) {
        // Legal codes of the range; both pixels of a pair share chroma, so re-encoding finds it again.
        std::uniform_int_distribution<int> luma(video ? 16 : 1, video ? 235 : 254);
        std::uniform_int_distribution<int> chroma(video ? 16 : 1, video ? 240 : 254);
        const int width = 64;
        std::vector<std::uint8_t> line(width * 2), again(width * 2);
        for (int g = 0; g < width / 2; ++g) {
          line[g * 4 + order.cb] = std::uint8_t(chroma(gen));
          line[g * 4 + order.cr] = std::uint8_t(chroma(gen));
          line[g * 4 + order.y0] = std::uint8_t(luma(gen));
          line[g * 4 + order.y1] = std::uint8_t(luma(gen));
        }
        std::vector<float> rgba(width * 4);
        cbycry8ToRgba(line.data(), width, rgba.data(), m.id, video, order);
        rgbaToCbycry8(rgba.data(), width, again.data(), m.id, video, order);
        for (int i = 0; i < width * 2; ++i) EXPECT_LE(std::abs(int(line[i]) - int(again[i])), 1) << i;
      }
    }
  }
}

TEST(CbYCrY, OddWidthLastPixelUsesTwoBytesAndThePreviousCr) {
  // Three pixels: one full group, then Cb and Y of the lone last pixel.
  const std::uint8_t line[6] = {100, 120, 180, 140, 60, 200};
  float rgba[12];
  cbycry8ToRgba(line, 3, rgba, YCbCrMatrix::Rec709, true, CbYCrYOrder{});
  const std::uint8_t same[4] = {60, 200, 180, 0};
  float want[8];
  cbycry8ToRgba(same, 2, want, YCbCrMatrix::Rec709, true, CbYCrYOrder{});
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(rgba[8 + c], want[c]);
  // A lone pixel whose luma sits at the second pair position (y0 = 2, y1 = 1) reads its luma there.
  const std::uint8_t lone[2] = {128, 235};
  float white[4];
  cbycry8ToRgba(lone, 1, white, YCbCrMatrix::Rec709, true, CbYCrYOrder{0, 2, 3, 1});
  EXPECT_NEAR(white[0], 1.0f, 1e-6f);
  // Writing a lone pixel touches only its two bytes.
  std::uint8_t out[4] = {7, 7, 7, 7};
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  rgbaToCbycry8(grey, 1, out, YCbCrMatrix::Rec709, true, CbYCrYOrder{});
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[1], 126);  // 0.5 * 219 + 16 = 125.5, rounded away from zero
  EXPECT_EQ(out[2], 7);
  // Positions outside the group are neither read nor written: Cr stays neutral and the second luma
  // repeats the first.
  const CbYCrYOrder broken{0, 1, 9, -4};
  cbycry8ToRgba(line, 2, rgba, YCbCrMatrix::Rec709, true, broken);
  const std::uint8_t neutral[4] = {100, 120, 128, 120};
  cbycry8ToRgba(neutral, 2, want, YCbCrMatrix::Rec709, true, CbYCrYOrder{});
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(rgba[i], want[i]) << i;
  const float greys[8] = {0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1};
  std::uint8_t bytes[4] = {7, 7, 7, 7};
  rgbaToCbycry8(greys, 2, bytes, YCbCrMatrix::Rec709, true, broken);
  EXPECT_EQ(bytes[0], 128);
  EXPECT_EQ(bytes[1], 126);
  EXPECT_EQ(bytes[2], 7);
  EXPECT_EQ(bytes[3], 7);
}

// The placement written plainly from its description, for comparison.
void referenceScale(const ImageBuffer& src, ImageBuffer& dst, double ox, double oy, double sx, double sy) {
  const int nx = std::clamp(int(std::ceil(1 / sx - 1e-9)), 1, 8),
            ny = std::clamp(int(std::ceil(1 / sy - 1e-9)), 1, 8);
  const auto bilinear = [&](double px, double py, double* out) {
    px = std::clamp(px, 0.0, double(src.width - 1));
    py = std::clamp(py, 0.0, double(src.height - 1));
    const int x0 = int(px), t0 = int(py);
    const double fx = px - x0, fy = py - t0;
    const int x1 = std::min(x0 + 1, src.width - 1), t1 = std::min(t0 + 1, src.height - 1);
    const auto P = [&](int x, int t, int c) { return src.at(x, src.height - 1 - t)[c]; };
    for (int c = 0; c < 4; ++c)
      out[c] = (1 - fy) * ((1 - fx) * P(x0, t0, c) + fx * P(x1, t0, c)) +
               fy * ((1 - fx) * P(x0, t1, c) + fx * P(x1, t1, c));
  };
  for (int t = 0; t < dst.height; ++t) {
    for (int x = 0; x < dst.width; ++x) {
      double sum[4] = {0, 0, 0, 0}, v[4];
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          bilinear((x - ox + (i + 0.5) / nx) / sx - 0.5, (t - oy + (j + 0.5) / ny) / sy - 0.5, v);
          for (int c = 0; c < 4; ++c) sum[c] += v[c] / (nx * ny);
        }
      for (int c = 0; c < 4; ++c) dst.at(x, dst.height - 1 - t)[c] = float(sum[c]);
    }
  }
}

TEST(ScaleInto, SupersamplesByTheScaleUpToEight) {
  const ImageBuffer source = noisePicture(40, 24, 71);
  for (double scale : {0.5, 0.25, 0.3, 0.1, 0.05, 1.0 - 1e-10}) {
    SCOPED_TRACE(scale);
    const int w = int(std::floor(40 * scale)), h = int(std::floor(24 * scale));
    ImageBuffer out(std::max(w, 1), std::max(h, 1)), want(std::max(w, 1), std::max(h, 1));
    scaleInto(source, out, 0.0, 0.0, scale, scale, {0, 0, 0, 0}, 0, -1);
    referenceScale(source, want, 0.0, 0.0, scale, scale);
    EXPECT_LT(picops::maxDifference(out, want), 1e-5);
  }
  // Placed with offsets, partly outside the destination: uncovered pixels are compared too, so the
  // reference fills them the same way.
  for (auto [ox, oy, scale] : {std::tuple{3.0, 2.0, 0.5}, {-4.5, 1.25, 0.5}, {1.0, -3.0, 0.3}}) {
    SCOPED_TRACE(::testing::Message() << ox << "," << oy << " x " << scale);
    ImageBuffer out(30, 15), want(30, 15);
    scaleInto(source, out, ox, oy, scale, scale, {0, 0, 0, 0}, 0, -1);
    referenceScale(source, want, ox, oy, scale, scale);
    for (int t = 0; t < 15; ++t)
      for (int x = 0; x < 30; ++x) {
        const double u = (x + 0.5 - ox) / scale, v = (t + 0.5 - oy) / scale;
        if (!(u >= 0 && u < 40 && v >= 0 && v < 24))
          for (int c = 0; c < 4; ++c) want.at(x, 14 - t)[c] = 0.0f;
      }
    EXPECT_LT(picops::maxDifference(out, want), 1e-5);
  }
  // Half size is the mean of each 2 x 2 block.
  ImageBuffer half(20, 12);
  scaleInto(source, half, 0, 0, 0.5, 0.5, {0, 0, 0, 0}, 0, -1);
  for (int c = 0; c < 4; ++c) {
    const double mean =
        (source.at(2, 4)[c] + source.at(3, 4)[c] + source.at(2, 5)[c] + source.at(3, 5)[c]) / 4;
    EXPECT_NEAR(half.at(1, 2)[c], mean, 1e-6);
  }
}

TEST(ScaleInto, PlacesTopDownAndFillsWhatItDoesNotCover) {
  const ImageBuffer source = noisePicture(4, 3, 73);
  const std::array<float, 4> fill = {0.1f, 0.2f, 0.3f, 0.4f};
  ImageBuffer out(8, 6);
  const auto serial = out.serial;
  scaleInto(source, out, 2.0, 1.0, 1.0, 1.0, fill, 0, -1);
  EXPECT_EQ(out.serial, serial);
  // Top-left corner at (2, 1) from the top: source top row (buffer row 2) lands on top-down row 1,
  // which is buffer row 4 of the destination.
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out.at(x + 2, 4)[c], source.at(x, 2)[c]);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(out.at(1, 4)[c], fill[c]);  // left of the placement
    EXPECT_EQ(out.at(3, 5)[c], fill[c]);  // the row above it
    EXPECT_EQ(out.at(3, 0)[c], fill[c]);  // the rows below it
  }
}

TEST(ScaleInto, InvalidPlacementsFillAndRowRangesAreRespected) {
  const ImageBuffer source = noisePicture(4, 3, 79);
  const std::array<float, 4> fill = {1, 2, 3, 4};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ox, oy, sx, sy;
  };
  for (const Case& c : {Case{0, 0, 0, 1}, Case{0, 0, 1, -1}, Case{nan, 0, 1, 1}, Case{0, INFINITY, 1, 1},
                        Case{0, 0, nan, 1}}) {
    ImageBuffer out(5, 5);
    scaleInto(source, out, c.ox, c.oy, c.sx, c.sy, fill, 1, 3);
    for (int y = 0; y < 5; ++y)
      for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(out.at(2, y)[ch], y >= 1 && y < 3 ? fill[ch] : 0.0f) << y;
  }
  ImageBuffer out(5, 5);
  scaleInto(ImageBuffer(), out, 0, 0, 1, 1, fill, -7, 99);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(out.at(0, y)[0], 1.0f);
}

TEST(PictureStats, SamplesAGridOfAtMostAQuarterMillionPixels) {
  const std::pair<int, int> sizes[] = {{8, 8}, {1920, 1080}, {3000, 2000}};
  const int expected[] = {64, 640 * 360, 600 * 400};
  for (int i = 0; i < 3; ++i) {
    ImageBuffer p(sizes[i].first, sizes[i].second);
    EXPECT_EQ(pictureStats(p).samples, expected[i]);
  }
  // Lumas 0, 0.5 and 1 in a 3 x 1 picture, plus a NaN pixel that is skipped.
  ImageBuffer p = makePicture(4, 1, [](int x, int, int) { return x == 3 ? NAN : 0.5f * float(x); });
  const PictureStats s = pictureStats(p);
  EXPECT_EQ(s.samples, 3);
  EXPECT_FLOAT_EQ(s.minLuma, 0.0f);
  EXPECT_NEAR(s.maxLuma, 1.0f, 1e-6f);
  EXPECT_NEAR(s.meanLuma, 0.5f, 1e-6f);
  EXPECT_DOUBLE_EQ(s.darkFraction, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.brightFraction, 1.0 / 3.0);
  EXPECT_EQ(describePictureStats(s),
            "luma min 0.000 max 1.000 mean 0.500, 33.3% below 16/255, 33.3% above 235/255 (3 samples)");
  EXPECT_EQ(describePictureStats(pictureStats(ImageBuffer())), "no picture to measure");
}

ImageBuffer detailedRows(int height, const std::function<int(int)>& source) {
  // Each row a distinct ramp, so every row has horizontal detail; row y copies row source(y).
  return makePicture(16, height, [&](int x, int y, int c) {
    const int r = source(y);
    return float((x * 7 + r * 13 + c * 5) % 31) / 30.0f;
  });
}

// The same verdicts on one thread, with the rows split unevenly over threads, and with pairs judged
// piecemeal as a read writes its bands (in any order, the pairs across bands left to the verdict).
TEST(FieldTests, LineDoubling) {
  ImageBuffer flatTop = detailedRows(120, [](int y) { return y / 2; });
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 16; ++x) flatTop.at(x, y)[1] = 0.5f;  // untested rows, both parities
  const struct {
    const char* what;
    ImageBuffer picture;
    bool doubled;
  } cases[] = {
      {"pairs from an even row", detailedRows(100, [](int y) { return y / 2; }), true},
      {"pairs from an odd row", detailedRows(100, [](int y) { return (y + 1) / 2; }), true},
      {"too few rows tested", detailedRows(40, [](int y) { return y / 2; }), false},
      {"every row its own", detailedRows(100, [](int y) { return y; }), false},
      {"pairs below flat rows", flatTop, true},
      {"flat", picops::constantPicture(16, 100, 0.5f, 0.5f, 0.5f, 1.0f), false},
      {"empty", ImageBuffer(), false},
  };
  for (const auto& c : cases)
    for (int threads : {0, 3, 7}) {
      const RowParallel parallel = threads ? picops::threadedRows(threads) : RowParallel();
      EXPECT_EQ(isLineDoubled(c.picture, parallel), c.doubled) << c.what << ", threads " << threads;
    }
  for (const auto& c : cases)
    for (const int band : {1, 7, 33}) {
      LineDoublingTest test;
      test.start(c.picture.width, c.picture.height);
      // Bands from the top down, each judging only the pairs inside it.
      for (int end = c.picture.height; end > 0; end -= band)
        test.judge(c.picture, std::max(0, end - band), end - 1);
      EXPECT_EQ(test.verdict(c.picture, picops::threadedRows(3)), c.doubled)
          << c.what << ", bands of " << band;
    }
  // A test started for another size judges the picture it is given all the same.
  LineDoublingTest resized;
  resized.start(8, 8);
  EXPECT_TRUE(resized.verdict(cases[0].picture));
}

TEST(FieldTests, LineInterpolation) {
  // Even rows differ clearly; every odd row is exactly the mean of its neighbours.
  ImageBuffer p = detailedRows(60, [](int y) { return y; });
  for (int y = 1; y + 1 < 60; y += 2)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c) p.at(x, y)[c] = (p.at(x, y - 1)[c] + p.at(x, y + 1)[c]) / 2;
  EXPECT_TRUE(isLineInterpolated(p));
  EXPECT_FALSE(isLineInterpolated(detailedRows(60, [](int y) { return y; })));
  EXPECT_FALSE(isLineInterpolated(detailedRows(7, [](int y) { return y; })));
  EXPECT_FALSE(isLineInterpolated(ImageBuffer()));
}

}  // namespace
}  // namespace nuvrel
