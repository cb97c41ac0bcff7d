// Reading and writing the host's images in place: the component rules of each format, CbYCrY
// round trips, field lines, placement in the frame, and the pass-through between formats.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/avx/PictureExchange.h"
#include "tests/avx/AvxTestSupport.h"
#include "tools/zelvo-host/RenderHost.h"

namespace {

using zelv::ImageRows;
using zelvhost::HostImage;
using zelvhost::ImageSpec;
using zelvhost::PixelKind;

// Checks reading and writing of host images against values worked out in the tests themselves. A
// test builds an in-memory image with `image`, `eightBit` or an `ImageSpec` of its own, fills its
// lines, and either binds an `ImageRows` to it through `prepared` or hands the image to the free
// functions such as `readImage`, `writeImage` and `copyImage`. Pixels travel as rows of four
// floats, red, green, blue and alpha, and the result is compared with the stored bytes or with
// what the image's own `getLine` returns. Changes to an image's format fields come before it is
// prepared or inspected, since that is when they are judged.
AcfRef<HostImage> image(PixelKind kind, int width, int height, int levels = 0) {
  ImageSpec spec;
  spec.kind = kind;
  spec.width = width;
  spec.height = height;
  spec.levels = levels;
  return AcfRef<HostImage>(new HostImage(spec));
}

// A refused image is reported with its description but the rows are still returned: a fatal
// assertion can't be used in a function that returns a value. Tests that expect a refusal call
// `prepare` themselves instead.
ImageRows prepared(const AcfRef<HostImage>& img) {
  ImageRows rows;
  EXPECT_TRUE(rows.prepare(img.get())) << rows.info().describe();
  return rows;
}

TEST(PictureExchange, CbYCrYRoundTripsWithinOneCode) {
  const struct {
    PixelKind kind;
    int levels;
    int low, high;  // the codes a host sends in that range
  } cases[] = {
      {PixelKind::YCbCr601, 1, 16, 235},
      {PixelKind::YCbCr709, 1, 16, 235},
      {PixelKind::YCbCr601, 2, 1, 254},
      {PixelKind::YCbCr709, 2, 1, 254},
  };
  // A fixed seed, so that the generator hands out the same numbers on each run and a failure can
  // be repeated.
  std::mt19937 random(7);
  for (const auto& c : cases) {
    const int w = 38, h = 5;
    const AcfRef<HostImage> in = image(c.kind, w, h, c.levels), out = image(c.kind, w, h, c.levels);
    // Both bounds can be drawn, so the end codes themselves, such as 16 and 235, take part in the
    // round trip.
    std::uniform_int_distribution<int> code(c.low, c.high);
    for (int line = 0; line < h; ++line)
      for (int i = 0; i < w * 2; ++i) in->lineBytes(line)[i] = std::uint8_t(code(random));
    const ImageRows from = prepared(in), to = prepared(out);
    // Four floats to a pixel, whatever the image stores: 38 pixels make 152 floats here but only
    // 76 bytes in the image.
    std::vector<float> row(std::size_t(w) * 4);
    for (int line = 0; line < h; ++line) {
      from.readFrameRow(line, w, 0, 0, true, row.data());
      to.writeLine(line, row.data(), w, nullptr);
      // 4:2:2 stores two bytes a pixel, its own luma and one of the two chroma codes it shares
      // with its neighbour. The way through RGB floats and back rounds, so a byte may come back
      // one code off but no more.
      for (int i = 0; i < w * 2; ++i)
        ASSERT_LE(std::abs(int(in->lineBytes(line)[i]) - int(out->lineBytes(line)[i])), 1)
            << zelvhost::pixelKindName(c.kind) << " levels " << c.levels << " line " << line << " byte " << i;
    }
  }
}

TEST(PictureExchange, ComponentRules) {
  const AcfRef<HostImage> video = image(PixelKind::Rgba8, 2, 1, 1);
  const ImageRows v = prepared(video);
  // One set of codes serves both ranges: 16 and 235 are black and white on video levels, 0 and 255
  // the ends of the full range.
  const std::uint8_t codes[4] = {16, 235, 0, 255};
  // Video levels read as (code - 16) / 219, so 16 gives 0 and 235 gives 219 / 219 = 1.
  EXPECT_FLOAT_EQ(v.readComponent(codes, 0), 0.0f);
  EXPECT_FLOAT_EQ(v.readComponent(codes, 1), 1.0f);
  EXPECT_FLOAT_EQ(v.readAlpha(codes), 1.0f);  // alpha is never on video levels
  std::uint8_t written[4] = {};
  // Writing turns the rule round and clamps to what a byte holds, not to 16-235: 1.0 gives 235,
  // 1.2 gives 278.8 and is held at 255, and -1.0 gives -203 and is held at 0.
  v.writeComponent(written, 0, 1.0f);
  v.writeComponent(written, 1, 1.2f);
  v.writeComponent(written, 2, -1.0f);
  EXPECT_EQ(written[0], 235);
  EXPECT_EQ(written[1], 255);
  EXPECT_EQ(written[2], 0);

  // On full range 255 is exactly 1; by the video rule the same code would be 239 / 219, about
  // 1.09. The image is a temporary, and only bytes of the test's own are read through these rows.
  const ImageRows full = prepared(image(PixelKind::Rgba8, 2, 1, 2));
  EXPECT_FLOAT_EQ(full.readComponent(codes, 3), 1.0f);

  const ImageRows deep = prepared(image(PixelKind::Rgb16, 2, 1));
  // In the 2.14 format 1.0 is 2 to the power 14, so the 16-bit range reaches to just under 2.
  const std::int16_t one = 16384;
  EXPECT_FLOAT_EQ(deep.readComponent(reinterpret_cast<const std::uint8_t*>(&one), 0), 1.0f);
  std::int16_t stored[3] = {};
  // 3.0 would be 49152, more than a signed 16-bit number holds. It has to stop at 32767; cut down
  // to 16 bits it would wrap to -16384, turning a bright value into a negative one.
  deep.writeComponent(reinterpret_cast<std::uint8_t*>(stored), 1, 3.0f);
  EXPECT_EQ(stored[1], 32767);
  // Three components leave no place for an alpha.
  EXPECT_FALSE(deep.hasAlpha());
}

TEST(PictureExchange, EightBitCodesAreTheRoundedScaledComponents) {
  // Values on both sides of every code's half-way point, beyond the range, and not numbers.
  std::vector<float> values;
  // Each code is taken with both scales, and all the values are later written on both level
  // settings, so the half-way points of one range also serve as ordinary values for the other.
  for (int k = 0; k < 256; ++k)
    for (double scale : {255.0, 219.0}) {
      // The value that falls midway between code k and k + 1. For k = 100 that is 100.5 / 255,
      // about 0.3941, on full range and (100.5 - 16) / 219, about 0.3858, on video levels.
      const float half = float((k + 0.5 - (scale == 219.0 ? 16.0 : 0.0)) / scale);
      // The nearest floats below and above go in beside the midpoint, so a rounding that is off by
      // the smallest step shows. The targets -1 and 2 lie outside the whole range of midpoints,
      // which keeps the directions right for every k.
      values.insert(values.end(), {std::nextafter(half, -1.0f), half, std::nextafter(half, 2.0f)});
    }
  values.insert(values.end(), {-0.0f, -1e-30f, 1e-30f, -3.0f, 7.0f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN});
  // All values go into one line: 256 codes x 2 scales x 3 neighbours and 10 special values make it
  // 1546 pixels wide.
  const int w = int(values.size());
  std::vector<float> row(std::size_t(w) * 4);
  // The same value stands in each component, so red, green and blue are all tried with it; the
  // alpha byte is not compared.
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 4; ++c) row[std::size_t(x) * 4 + std::size_t(c)] = values[std::size_t(x)];
  for (const int levels : {1, 2}) {
    const AcfRef<HostImage> out = image(PixelKind::Rgba8, w, 1, levels);
    prepared(out).writeLine(0, row.data(), w, nullptr);
    const double scale = levels == 1 ? 219.0 : 255.0, offset = levels == 1 ? 16.0 : 0.0;
    for (int x = 0; x < w; ++x) {
      // Worked out in double, so that the expected code isn't moved across a half-way point by
      // float rounding of the product.
      const double scaled = double(values[std::size_t(x)]) * scale + offset;
      // Halves go away from zero: 0.5 on video levels is 109.5 + 16 = 125.5 and becomes 126.
      // Not-a-number is picked out first, because clamping leaves it as it is and converting it to
      // int is undefined. Infinities clamp to 0 or 255.
      const int want = std::isnan(scaled) ? 0 : int(std::clamp(std::round(scaled), 0.0, 255.0));
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(int(out->lineBytes(0)[std::size_t(x) * 4 + std::size_t(c)]), want)
            << "levels " << levels << " value " << values[std::size_t(x)] << " component " << c;
    }
  }
}

TEST(PictureExchange, RefusesWhatItCannotRead) {
  // One object is prepared again and again, so what it says of an image must come from the latest
  // call and not from an earlier one.
  ImageRows rows;
  // Each image starts as one that would be accepted and then has a single field changed, so the
  // refusal can only come from that field.
  const AcfRef<HostImage> deepYCbCr = image(PixelKind::YCbCr709, 8, 2);
  deepYCbCr->componentDepth = 3;
  EXPECT_FALSE(rows.prepare(deepYCbCr.get()));
  // `rfind` with position 0 looks for the text at the very start only, so this is a test of the
  // prefix; what follows the colon is left open.
  EXPECT_EQ(
      rows.info().describe().rfind("unsupported pixel format (not RGB 8/16-bit/float or 8-bit YCbCr): ", 0),
      0u);
  EXPECT_NE(rows.info().summary().find("UNSUPPORTED"), std::string::npos);
  const AcfRef<HostImage> odd = image(PixelKind::Float, 8, 2);
  odd->componentDepth = 5;
  EXPECT_FALSE(rows.prepare(odd.get()));
  EXPECT_EQ(rows.info().depthText, "unsupported depth");

  // Colour indices past the pixel are refused before any pixel is read; an alpha index past it
  // means no alpha.
  const AcfRef<HostImage> outside = image(PixelKind::Rgba8, 8, 2);
  outside->componentIndex[2] = 4;
  EXPECT_FALSE(rows.prepare(outside.get()));
  const AcfRef<HostImage> alphaOutside = image(PixelKind::Rgba8, 8, 2);
  alphaOutside->componentIndex[3] = 7;
  // Fatal when refused, since asking for an alpha says nothing about an image that was not
  // accepted.
  ASSERT_TRUE(rows.prepare(alphaOutside.get()));
  EXPECT_FALSE(rows.hasAlpha());
  const AcfRef<HostImage> negative = image(PixelKind::Float, 8, 2);
  negative->componentIndex[0] = -1;
  EXPECT_FALSE(rows.prepare(negative.get()));
  const AcfRef<HostImage> shortPixel = image(PixelKind::Float, 8, 2);
  shortPixel->pixelSize = 8;  // two floats cannot hold the blue at index 2
  EXPECT_FALSE(rows.prepare(shortPixel.get()));
  EXPECT_FALSE(rows.prepare(nullptr));
}

TEST(PictureExchange, FieldRenderLines) {
  const struct {
    int fieldMode, imageField, topField, field;
    zelv::LineRange expected;
  } cases[] = {
      {2, 3, 1, 1, {0, 2}}, {2, 3, 1, 2, {1, 2}}, {2, 3, 2, 2, {0, 2}}, {1, 1, 1, 2, {1, 2}},
      {3, 3, 1, 1, {0, 2}}, {2, 1, 1, 1, {0, 1}}, {0, 0, 1, 1, {0, 1}}, {4, 1, 1, 1, {0, 1}},
  };
  for (const auto& c : cases) {
    ImageSpec spec;
    spec.width = 4, spec.height = 8, spec.fieldMode = c.fieldMode, spec.field = c.imageField;
    spec.topField = c.topField;
    const AcfRef<HostImage> img(new HostImage(spec));
    const zelv::LineRange lines = zelv::renderLines(img.get(), c.field);
    EXPECT_EQ(lines.first, c.expected.first) << c.fieldMode << " " << c.field;
    EXPECT_EQ(lines.step, c.expected.step) << c.fieldMode << " " << c.field;
  }
  // With no image to ask, the answer is every line.
  EXPECT_EQ(zelv::renderLines(nullptr, 1).step, 1);
}

TEST(PictureExchange, SingleFieldBuffer) {
  ImageSpec spec;
  spec.kind = PixelKind::Float;
  // Field 2 with field 1 on top is the lower field. The height stays that of the frame, 1080,
  // while the buffer holds only the field's 540 lines.
  spec.width = 3, spec.height = 1080, spec.fieldMode = 5, spec.field = 2, spec.topField = 1;
  const AcfRef<HostImage> field(new HostImage(spec));
  ASSERT_EQ(field->bufferLines, 540);
  std::vector<float> row(12);
  for (int k = 0; k < 540; ++k) {
    std::fill(row.begin(), row.end(), float(k));
    for (int x = 0; x < 3; ++x) row[std::size_t(x) * 4 + 3] = 1.0f;
    field->setLine(2 * k + 1, row.data());  // the lower field owns the odd lines
  }
  const ImageRows rows = prepared(field);
  EXPECT_EQ(rows.info().mapping.kind, nuvrel::LineMapping::OneField);
  EXPECT_EQ(rows.info().mapping.parity, 1);
  rows.readFrameRow(3, 3, 0, 0, false, row.data());
  EXPECT_EQ(row[0], 1.0f);  // its own line
  rows.readFrameRow(4, 3, 0, 0, false, row.data());
  EXPECT_EQ(row[0], 1.5f);  // between two field lines: their mean
  EXPECT_TRUE(rows.writable(5));
  EXPECT_FALSE(rows.writable(4));
  std::fill(row.begin(), row.end(), 99.0f);
  rows.writeLine(4, row.data(), 3, nullptr);  // not the field's: nothing happens
  rows.writeLine(5, row.data(), 3, nullptr);
  for (int k = 0; k < 540; ++k) {
    field->getLine(2 * k + 1, row.data());
    ASSERT_EQ(row[0], k == 2 ? 99.0f : float(k)) << k;
  }
}

TEST(PictureExchange, ReadsIntoTheFrame) {
  ImageSpec spec;
  spec.kind = PixelKind::Float;
  spec.width = 4, spec.height = 3, spec.x = 10, spec.y = 20;
  std::vector<float> rgba(4 * 3 * 4, 0.5f);
  for (int i = 0; i < 12; ++i) rgba[std::size_t(i) * 4 + 3] = 0.5f;
  // Colour and alpha are both 0.5, which floats hold exactly, so the results below can be compared
  // for equality.
  const AcfRef<HostImage> img = zelvhost::imageOf(spec, rgba);
  for (const bool withAlpha : {false, true}) {
    nuvrel::ImageBuffer picture;
    zelv::ImageInfo info;
    // A 32 x 40 frame around a 4 x 3 image at (10, 20): the read must place the image by its own
    // position and fill the rest.
    ASSERT_TRUE(zelv::readImage(img.get(), picture, 32, 40, 0, 0, withAlpha, &info));
    EXPECT_EQ(info.x, 10);
    ASSERT_EQ(picture.width, 32);
    for (int line = 0; line < 40; ++line)
      for (int x = 0; x < 32; ++x) {
        const float* p = picture.at(x, 39 - line);
        const bool covered = x >= 10 && x < 14 && line >= 20 && line < 23;
        // With alpha the colour is premultiplied, 0.5 x 0.5 = 0.25; without it the colour stays as
        // stored and the alpha becomes 1.
        const float colour = covered ? (withAlpha ? 0.25f : 0.5f) : 0.0f;
        // Around the image the frame is transparent black when alpha is read and opaque black when
        // it is not.
        const float alpha = covered ? (withAlpha ? 0.5f : 1.0f) : (withAlpha ? 0.0f : 1.0f);
        ASSERT_EQ(p[0], colour) << x << "," << line;
        ASSERT_EQ(p[3], alpha) << x << "," << line;
      }
  }
}

// A read tells of the rows each band has written, a few at a time, so that a test of those rows
// (the editor's line-doubling test) can run on them while they are at hand: every row is told once,
// and each told row, with those its band wrote before, already holds what the whole read gives.
// A read that scales tells nothing.
TEST(PictureExchange, ReadsTellTheRowsEachBandHasWritten) {
  constexpr int kWidth = 40, kHeight = 700;
  ImageSpec spec;
  spec.kind = PixelKind::Rgba8;
  spec.width = kWidth, spec.height = kHeight;
  std::vector<float> rgba(std::size_t(kWidth) * kHeight * 4);
  // 37 and 251 have no common factor, so the values repeat only after 251 floats. A row has 160,
  // so neighbouring rows differ and a row written in the wrong place is noticed.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = float((i * 37) % 251) / 250.0f;
  const AcfRef<HostImage> img = zelvhost::imageOf(spec, rgba);
  const ImageRows rows = prepared(img);
  nuvrel::Placement placement;
  placement.frameWidth = kWidth;
  placement.frameHeight = kHeight;
  nuvrel::ImageBuffer whole;
  ASSERT_TRUE(zelv::readPlaced(rows, placement, whole, false));

  // Read again over stale values, so that a row told of before it is written shows.
  nuvrel::ImageBuffer picture(kWidth, kHeight);
  // Full-range 8-bit codes read as at most 1, so no row that has been written can still look like
  // this one.
  std::fill(picture.pixels.begin(), picture.pixels.end(), 7.0f);
  // The counters are atomic, so that calls from bands running at the same time can't lose a count.
  std::vector<std::atomic<int>> told(kHeight);
  std::atomic<int> early{0}, calls{0};
  const std::size_t rowBytes = std::size_t(kWidth) * 4 * sizeof(float);
  ASSERT_TRUE(zelv::readPlaced(rows, placement, picture, false, [&](int first, int end, int bandEnd) {
    ++calls;
    for (int row = first; row < end; ++row) ++told[std::size_t(row)];
    // The comparison runs past `end` to `bandEnd`: a band works from its end towards its start, so
    // the rows above the ones just told were written by its earlier steps and must still be
    // complete.
    for (int row = first; row < bandEnd; ++row)
      if (std::memcmp(picture.row(row), whole.row(row), rowBytes) != 0) ++early;
  }));
  // Exactly one: 0 would be a row the caller never got to test, 2 a row tested twice.
  for (int row = 0; row < kHeight; ++row) EXPECT_EQ(told[std::size_t(row)].load(), 1) << "row " << row;
  EXPECT_EQ(early.load(), 0);
  // 700 / 8 - 1 is 86 in whole numbers, so at least 87 calls are wanted, about eight rows to a
  // call. One call for each large band would fail.
  EXPECT_GT(calls.load(), kHeight / 8 - 1) << "a few rows at a time";
  EXPECT_EQ(picture.pixels, whole.pixels);

  // From here the same image is read at half size. The read must still succeed; only the telling
  // stops.
  placement.scaled = true;
  placement.scaleX = placement.scaleY = 0.5;
  calls = 0;
  ASSERT_TRUE(zelv::readPlaced(rows, placement, picture, false, [&](int, int, int) { ++calls; }));
  EXPECT_EQ(calls.load(), 0);
}

TEST(PictureExchange, WritesAlphaFromTheSourceOrOpaque) {
  const struct { PixelKind kind; } cases[] = {{PixelKind::Rgba8}, {PixelKind::Float}};
  for (const auto& c : cases) {
    ImageSpec spec;
    spec.kind = c.kind;
    spec.width = 4, spec.height = 2;
    std::vector<float> rgba(32, 0.25f);
    const AcfRef<HostImage> source = zelvhost::imageOf(spec, rgba);
    const AcfRef<HostImage> out(new HostImage(spec));
    nuvrel::ImageBuffer picture(4, 2);
    // With no image to lend its alpha, the written one is opaque.
    ASSERT_TRUE(zelv::writeImage(picture, out.get(), nullptr, {}));
    std::vector<float> row(16);
    out->getLine(1, row.data());
    EXPECT_EQ(row[3], 1.0f) << zelvhost::pixelKindName(c.kind);
    ASSERT_TRUE(zelv::writeImage(picture, out.get(), source.get(), {}));
    out->getLine(1, row.data());
    std::vector<float> lent(16);
    // The expected alpha is read from the source the same way and not taken as 0.25, because an
    // 8-bit image rounds it: 63.75 becomes code 64, which is about 0.251.
    source->getLine(1, lent.data());
    EXPECT_EQ(row[3], lent[3]) << zelvhost::pixelKindName(c.kind);
    EXPECT_NE(row[3], 1.0f);
  }
}

TEST(PictureExchange, PassThroughConvertsBetweenFormats) {
  const int w = 6, h = 4;
  // Pixel pairs share their colour, so 4:2:2 loses nothing but rounding.
  std::vector<float> rgba(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = rgba.data() + (std::size_t(y) * w + std::size_t(x)) * 4;
      // `x / 2` is a whole-number division, so pixels 0 and 1 get red 0.1, 2 and 3 get 0.35, 4 and
      // 5 get 0.6. Blue falls from 0.7 to 0.3 and green rises by line, which keeps each component
      // within 0 to 1.
      p[0] = 0.1f + 0.25f * float(x / 2), p[1] = 0.2f + 0.2f * float(y), p[2] = 0.7f - 0.2f * float(x / 2),
      p[3] = 1.0f;
    }
  // Every ordered pair of formats, a format with itself included.
  for (const PixelKind from : zelvhost::kPixelKinds)
    for (const PixelKind to : zelvhost::kPixelKinds) {
      ImageSpec spec;
      spec.kind = from, spec.width = w, spec.height = h;
      const AcfRef<HostImage> source = zelvhost::imageOf(spec, rgba);
      spec.kind = to;
      const AcfRef<HostImage> destination(new HostImage(spec));
      zelv::copyImage(source.get(), destination.get(), {});
      std::vector<float> a(std::size_t(w) * 4), b(std::size_t(w) * 4);
      for (int line = 0; line < h; ++line) {
        // The comparison starts from what the source holds, not from `rgba`, so the rounding made
        // in filling the source isn't charged to the copy.
        source->getLine(line, a.data());
        destination->getLine(line, b.data());
        // Two 8-bit codes of the coarser format at most (a YCbCr pair shares its chroma).
        for (std::size_t i = 0; i < a.size(); ++i)
          ASSERT_NEAR(a[i], b[i], 2.5f / 219.0f)
              << zelvhost::pixelKindName(from) << " to " << zelvhost::pixelKindName(to) << " line " << line;
      }
    }
}

// 8-bit RGB with alpha in the component orders hosts use (each with its own fast lines) and one
// order without them, on widths that leave odd pixels over; every value is worked out here from
// the component rules, so fast and plain lines are held to the same bits.
struct EightBitOrder {
  std::array<int, 4> index;  // red, green, blue, alpha
  int levels;                // 1: video levels, 2: full range
};
// `index[c]` is the byte in which component c is stored: {2, 1, 0, 3} has blue first and red in
// byte 2, {1, 2, 3, 0} has the alpha in front.
constexpr EightBitOrder kEightBitOrders[] = {
    {{0, 1, 2, 3}, 2}, {{2, 1, 0, 3}, 2}, {{1, 2, 3, 0}, 2}, {{3, 2, 1, 0}, 2},
    {{0, 1, 2, 3}, 1}, {{2, 1, 0, 3}, 1}, {{0, 2, 1, 3}, 2}, {{3, 0, 1, 2}, 1},
};
// A block of 2, 4 or 8 pixels goes evenly into 8 and leaves 1, 1 or 5 over from 37; widths 1 to 3
// don't fill a block of four at all.
constexpr int kOddWidths[] = {1, 2, 3, 8, 37};

AcfRef<HostImage> eightBit(const EightBitOrder& order, int width, int height) {
  const AcfRef<HostImage> img = image(PixelKind::Rgba8, width, height, order.levels);
  // The indices are changed on the finished image, so this has to happen before the image is
  // prepared.
  for (int c = 0; c < 4; ++c) img->componentIndex[std::size_t(c)] = order.index[std::size_t(c)];
  return img;
}

// Tells the combinations apart in a failure message, as in "order 2103 levels 2 width 37".
std::string orderName(const EightBitOrder& order, int width) {
  return "order " + std::to_string(order.index[0]) + std::to_string(order.index[1]) +
         std::to_string(order.index[2]) + std::to_string(order.index[3]) + " levels " +
         std::to_string(order.levels) + " width " + std::to_string(width);
}

TEST(PictureExchange, EightBitOrdersReadAsTheComponentRulesSay) {
  std::mt19937 random(11);
  for (const EightBitOrder& order : kEightBitOrders)
    for (const int w : kOddWidths) {
      const AcfRef<HostImage> img = eightBit(order, w, 1);
      std::uint8_t* bytes = img->lineBytes(0);
      for (int i = 0; i < w * 4; ++i) bytes[i] = std::uint8_t(random());
      bytes[order.index[3]] = 0;  // a transparent and an opaque pixel among the random ones
      // A line of one pixel has no second pixel to set, and writing one would run past its four
      // bytes.
      if (w > 1) bytes[4 + order.index[3]] = 255;
      const ImageRows rows = prepared(img);
      std::vector<float> row(std::size_t(w) * 4);
      for (const bool withAlpha : {false, true}) {
        rows.readFrameRow(0, w, 0, 0, withAlpha, row.data());
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* p = bytes + x * 4;
          const float alpha = withAlpha ? float(p[order.index[3]]) / 255.0f : 1.0f;
          for (int c = 0; c < 3; ++c) {
            const float code = float(p[order.index[std::size_t(c)]]);
            // Plain float steps in a fixed order, subtract, divide, then multiply by alpha, and
            // compared for equality. Another order, or a multiplication by the reciprocal, could
            // change the last bit and fail here.
            const float value = order.levels == 1 ? (code - 16.0f) / 219.0f : code / 255.0f;
            ASSERT_EQ(row[std::size_t(x) * 4 + std::size_t(c)], withAlpha ? value * alpha : value)
                << orderName(order, w) << " pixel " << x << " component " << c << " alpha " << withAlpha;
          }
          ASSERT_EQ(row[std::size_t(x) * 4 + 3], alpha) << orderName(order, w) << " pixel " << x;
        }
      }
    }
}

TEST(PictureExchange, EightBitOrdersWriteTheRoundedCodesWithTheLentAlpha) {
  // Colour values on both sides of half-way points, out of range and not numbers; alphas
  // transparent, opaque and between (which divide the colour back out of the premultiplied one).
  std::mt19937 random(5);
  std::uniform_int_distribution<int> codes(0, 255);
  const float specials[] = {-0.0f, -1e-30f, 1e-30f, -3.0f, 7.0f, 1e30f, INFINITY, -INFINITY, NAN, 1.0f, 0.5f};
  for (const EightBitOrder& order : kEightBitOrders)
    for (const int w : kOddWidths)
      for (const bool partial : {false, true}) {
        const double scale = order.levels == 1 ? 219.0 : 255.0, offset = order.levels == 1 ? 16.0 : 0.0;
        std::vector<float> row(std::size_t(w) * 4);
        for (std::size_t i = 0; i < row.size(); ++i) {
          const int k = codes(random);
          const float half = float((k + 0.5 - offset) / scale);
          const float near[3] = {std::nextafter(half, -1.0f), half, std::nextafter(half, 2.0f)};
          // Every fifth float is a special value. As a pixel has four, the specials move on by one
          // component each time, from red at index 4 to green at 9 and blue at 14, and so reach
          // all of them on the wider lines.
          row[i] = i % 5 == 4 ? specials[i / 5 % std::size(specials)] : near[i % 3];
        }
        const AcfRef<HostImage> lender = eightBit(order, w, 1), out = eightBit(order, w, 1);
        std::uint8_t* alphas = lender->lineBytes(0);
        for (int x = 0; x < w; ++x)
          alphas[x * 4 + order.index[3]] = std::uint8_t(partial ? codes(random) : x % 2 ? 255 : 0);
        const ImageRows from = prepared(lender);
        // The colours come from `row` and the alpha from the lender's line, whose own colours are
        // not used.
        prepared(out).writeLine(0, row.data(), w, &from);
        for (int x = 0; x < w; ++x) {
          const int alphaCode = alphas[x * 4 + order.index[3]];
          const float alpha = float(alphaCode) / 255.0f;
          for (int c = 0; c < 3; ++c) {
            float value = row[std::size_t(x) * 4 + std::size_t(c)];
            // Only an alpha between the ends is divided out: 0 can't be divided by, and 255 would
            // change nothing. With 0.25 and alpha code 128 the colour becomes 0.25 x 255 / 128,
            // about 0.498, which is code 127 on full range.
            if (alphaCode > 0 && alphaCode < 255) value = float(double(value) / double(alpha));
            const double scaled = double(value) * scale + offset;
            const int want = std::isnan(scaled) ? 0 : int(std::clamp(std::round(scaled), 0.0, 255.0));
            ASSERT_EQ(int(out->lineBytes(0)[x * 4 + order.index[std::size_t(c)]]), want)
                << orderName(order, w) << " pixel " << x << " component " << c << " value " << value;
          }
          // The lender's code must arrive unchanged; the fourth float of the row has no say in it.
          ASSERT_EQ(int(out->lineBytes(0)[x * 4 + order.index[3]]), alphaCode) << orderName(order, w);
        }
      }
}

TEST(PictureExchange, PassThroughCopiesEveryLineOfItsFieldOnce) {
  // Tall enough to be copied in bands; the other field's lines keep what they held.
  const int w = 5, h = 301;
  for (const zelv::LineRange lines : {zelv::LineRange{0, 1}, zelv::LineRange{1, 2}, zelv::LineRange{0, 2}})
    for (const bool convert : {false, true}) {
      // Gives the seeds 1, 4 and 2 for the three line ranges; the copy with and without conversion
      // then works on the same bytes.
      std::mt19937 random(unsigned(lines.first * 2 + lines.step));
      const EightBitOrder rgba{{0, 1, 2, 3}, 2}, bgra{{2, 1, 0, 3}, 2};
      const AcfRef<HostImage> source = eightBit(rgba, w, h),
                              destination = eightBit(convert ? bgra : rgba, w, h);
      for (int line = 0; line < h; ++line)
        for (int i = 0; i < w * 4; ++i) {
          source->lineBytes(line)[i] = std::uint8_t(random());
          destination->lineBytes(line)[i] = 7;
        }
      zelv::copyImage(source.get(), destination.get(), lines);
      for (int line = 0; line < h; ++line) {
        const bool copied = line >= lines.first && (line - lines.first) % lines.step == 0;
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) {
            // Full-range codes come back from float exactly; BGRA holds red where RGBA holds blue.
            const int at = convert && c != 1 && c != 3 ? 2 - c : c;
            const int want = copied ? source->lineBytes(line)[x * 4 + c] : 7;
            ASSERT_EQ(int(destination->lineBytes(line)[x * 4 + at]), want)
                << "line " << line << " step " << lines.step << " converted " << convert;
          }
      }
    }
}

TEST(PictureExchange, TextsNameTheFormat) {
  const AcfRef<HostImage> ycbcr = image(PixelKind::YCbCr709, 8, 4);
  EXPECT_EQ(
      zelv::inspect(ycbcr.get()).summary(),
      "8-bit YCbCr 4:2:2 Rec.709 8x4 at (0,0), progressive, field none (top F1), buffer 4 lines, PAR 1.0000, "
      "line pointers, levels video range (applied: 16-235 -> 0-1)");
  // Eight pixels of two bytes fill 16 bytes, but the lines really stand 64 apart. The summary
  // above says nothing of rows; the part appears once the stated distance differs from the real
  // one.
  ycbcr->statedRowBytes = 16;
  const std::string summary = zelv::inspect(ycbcr.get()).summary();
  // Were the part missing, `substr` would throw on the position `find` returns, which fails the
  // test as well.
  EXPECT_EQ(summary.substr(summary.find(", rows")), ", rows 64 bytes apart (Media Composer says 16)");
  const zelv::ImageInfo deep = zelv::inspect(image(PixelKind::Rgb16, 8, 4).get());
  EXPECT_EQ(deep.levels(), "levels full range (not applied: 16-bit (2.14) read as normalized)");
  EXPECT_EQ(zelv::inspect(image(PixelKind::Rgba8, 8, 4).get()).levels(),
            "levels full range (read as 0-255 -> 0-1)");
  // Kind, offset, count and parity in that order; parity 1 is named as the lower field.
  EXPECT_EQ(zelv::mappingName({nuvrel::LineMapping::OneField, 0, 540, 1}),
            "raw buffer, one field of 540 lines stretched to the frame (lower field)");
  // 271 lines above and below the 538 fill a frame of 1080.
  EXPECT_EQ(zelv::mappingName({nuvrel::LineMapping::Centred, 271, 538, 0}), "raw buffer, 538 lines centered");
}

}  // namespace
