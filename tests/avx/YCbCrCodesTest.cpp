// YCbCr codes against the two standards' matrices written out here: the stand-in host's own codes
// for known colours, and the engine reading and writing those codes at 8-bit, 16-bit and float;
// and the stand-in host offering every format the effects declare.
// A swapped 601/709 matrix, a wrong scale or a chroma offset on either side shows as a wrong code.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/avx/PictureExchange.h"
#include "engine/avx/Registration.h"
#include "tools/zelvo-host/RecordingHost.h"
#include "tools/zelvo-host/RenderHost.h"

namespace {

using zelvhost::HostImage;
using zelvhost::ImageSpec;
using zelvhost::PixelKind;

// Luma weights of Rec.601 and Rec.709.
struct Weights {
  double kr, kb;
};
constexpr Weights kRec601{0.299, 0.114};
constexpr Weights kRec709{0.2126, 0.0722};

// Y in 0..1, Cb and Cr in -0.5..0.5 of a colour.
std::array<double, 3> ycbcrOf(Weights w, const std::array<double, 3>& rgb) {
  const double y = w.kr * rgb[0] + (1.0 - w.kr - w.kb) * rgb[1] + w.kb * rgb[2];
  return {y, (rgb[2] - y) / (2.0 * (1.0 - w.kb)), (rgb[0] - y) / (2.0 * (1.0 - w.kr))};
}

struct Format {
  PixelKind kind;
  Weights weights;
  int componentBytes;
};
constexpr Format kFormats[] = {
    {PixelKind::YCbCr601, kRec601, 1},
    {PixelKind::YCbCr709, kRec709, 1},
    {PixelKind::YCbCr709x16, kRec709, 2},
    {PixelKind::YCbCr709Float, kRec709, 4},
};

// The stored value of a normalised Y (chroma false) or C: 8-bit video codes, 16-bit 2.14, float.
double codeOf(const Format& f, double v, bool chroma) {
  if (f.componentBytes == 1) return std::round(chroma ? 128.0 + 224.0 * v : 16.0 + 219.0 * v);
  if (f.componentBytes == 2) return std::round(v * 16384.0);
  return v;
}

double componentAt(const Format& f, const std::uint8_t* line, int index) {
  const std::uint8_t* at = line + std::size_t(index) * std::size_t(f.componentBytes);
  if (f.componentBytes == 1) return *at;
  if (f.componentBytes == 2) {
    std::int16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }
  float v;
  std::memcpy(&v, at, 4);
  return v;
}

void putComponent(const Format& f, std::uint8_t* line, int index, double code) {
  std::uint8_t* at = line + std::size_t(index) * std::size_t(f.componentBytes);
  if (f.componentBytes == 1) {
    *at = std::uint8_t(code);
  } else if (f.componentBytes == 2) {
    const auto v = std::int16_t(code);
    std::memcpy(at, &v, 2);
  } else {
    const auto v = float(code);
    std::memcpy(at, &v, 4);
  }
}

// Colours that tell the matrices apart, each held by a pair of pixels (so 4:2:2 loses nothing).
const std::vector<std::array<double, 3>> kColours = {
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0, 0, 0}, {0.5, 0.5, 0.5}, {0.8, 0.4, 0.2}, {0.1, 0.6, 0.9},
};

AcfRef<HostImage> imageFor(PixelKind kind) {
  ImageSpec spec;
  spec.kind = kind;
  spec.width = int(kColours.size()) * 2;
  spec.height = 1;
  return AcfRef<HostImage>(new HostImage(spec));
}

std::vector<float> colourRow() {
  std::vector<float> rgba;
  for (const auto& c : kColours)
    for (int twice = 0; twice < 2; ++twice)
      rgba.insert(rgba.end(), {float(c[0]), float(c[1]), float(c[2]), 1.0f});
  return rgba;
}

// How far the engine's stored value may lie from the one worked out here: none for 8-bit codes,
// one code where 16-bit rounding of a value computed from floats may fall the other way, float
// rounding for float.
double slack(const Format& f) { return f.componentBytes == 1 ? 0.0 : f.componentBytes == 2 ? 1.0 : 1e-6; }

TEST(YCbCrCodes, TheMatricesGiveThePublishedEightBitCodes) {
  // Rec.709 and Rec.601 red, green and blue in 8-bit video codes, as the standards' tables give them.
  const struct {
    Weights w;
    std::array<double, 3> rgb;
    int y, cb, cr;
  } cases[] = {
      {kRec709, {1, 0, 0}, 63, 102, 240}, {kRec709, {0, 1, 0}, 173, 42, 26},
      {kRec709, {0, 0, 1}, 32, 240, 118}, {kRec601, {1, 0, 0}, 81, 90, 240},
      {kRec601, {0, 1, 0}, 145, 54, 34},  {kRec601, {0, 0, 1}, 41, 240, 110},
  };
  for (const auto& c : cases) {
    const std::array<double, 3> v = ycbcrOf(c.w, c.rgb);
    EXPECT_EQ(int(codeOf(kFormats[0], v[0], false)), c.y);
    EXPECT_EQ(int(codeOf(kFormats[0], v[1], true)), c.cb);
    EXPECT_EQ(int(codeOf(kFormats[0], v[2], true)), c.cr);
  }
}

TEST(YCbCrCodes, TheStandInHostWritesTheMatricesCodes) {
  for (const Format& f : kFormats) {
    const AcfRef<HostImage> img = imageFor(f.kind);
    const std::vector<float> rgba = colourRow();
    img->setLine(0, rgba.data());
    for (std::size_t i = 0; i < kColours.size(); ++i) {
      const std::array<double, 3> v = ycbcrOf(f.weights, kColours[i]);
      const double want[4] = {codeOf(f, v[1], true), codeOf(f, v[0], false), codeOf(f, v[2], true),
                              codeOf(f, v[0], false)};
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(componentAt(f, img->lineBytes(0), int(i) * 4 + k), want[k],
                    f.componentBytes == 4 ? 1e-6 : 0.0)
            << zelvhost::pixelKindName(f.kind) << " colour " << i << " component " << k;
    }
  }
}

TEST(YCbCrCodes, TheEngineReadsTheCodesAsTheMatrixSays) {
  for (const Format& f : kFormats) {
    const AcfRef<HostImage> img = imageFor(f.kind);
    for (std::size_t i = 0; i < kColours.size(); ++i) {
      const std::array<double, 3> v = ycbcrOf(f.weights, kColours[i]);
      const double codes[4] = {codeOf(f, v[1], true), codeOf(f, v[0], false), codeOf(f, v[2], true),
                               codeOf(f, v[0], false)};
      for (int k = 0; k < 4; ++k) putComponent(f, img->lineBytes(0), int(i) * 4 + k, codes[k]);
    }
    zelv::ImageRows rows;
    ASSERT_TRUE(rows.prepare(img.get())) << rows.info().describe();
    std::vector<float> row(kColours.size() * 8);
    rows.readFrameRow(0, int(kColours.size()) * 2, 0, 0, true, row.data());
    // 8-bit codes are within half a code of the colour: at most about 0.006 after the matrix.
    const double tolerance = f.componentBytes == 1 ? 0.008 : f.componentBytes == 2 ? 2e-4 : 1e-6;
    for (std::size_t p = 0; p < kColours.size() * 2; ++p)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(row[p * 4 + std::size_t(c)], kColours[p / 2][std::size_t(c)], tolerance)
            << zelvhost::pixelKindName(f.kind) << " pixel " << p << " channel " << c;
  }
}

TEST(YCbCrCodes, TheEngineWritesTheMatricesCodes) {
  for (const Format& f : kFormats) {
    const AcfRef<HostImage> img = imageFor(f.kind);
    zelv::ImageRows rows;
    ASSERT_TRUE(rows.prepare(img.get())) << rows.info().describe();
    const std::vector<float> rgba = colourRow();
    rows.writeLine(0, rgba.data(), int(kColours.size()) * 2, nullptr);
    for (std::size_t i = 0; i < kColours.size(); ++i) {
      const std::array<double, 3> v = ycbcrOf(f.weights, kColours[i]);
      const double want[4] = {codeOf(f, v[1], true), codeOf(f, v[0], false), codeOf(f, v[2], true),
                              codeOf(f, v[0], false)};
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(componentAt(f, img->lineBytes(0), int(i) * 4 + k), want[k], slack(f))
            << zelvhost::pixelKindName(f.kind) << " colour " << i << " component " << k;
    }
  }
}

TEST(YCbCrCodes, TheStandInHostOffersEveryFormatTheEffectsDeclare) {
  const AcfRef<zelvhost::StandInHost> host(new zelvhost::StandInHost());
  IACFUnknown* unknown = static_cast<IACFComponentFactory*>(host.get());
  std::set<std::pair<int, int>> declared;
  for (acfUInt32 index = 0; index < zelv::kComponentCount; ++index) {
    IACFComponentDefinition* made = nullptr;
    ASSERT_EQ(zelv::registerComponent(unknown, index, &made), ACF_OK) << index;
    const AcfRef<IACFComponentDefinition> definition(made);
    if (const zelvhost::RecordedDefinition* effect = zelvhost::recordedDefinition(made))
      declared.insert(effect->imageFormats.begin(), effect->imageFormats.end());
  }
  ASSERT_FALSE(declared.empty());
  std::set<std::pair<int, int>> offered;
  for (const PixelKind kind : zelvhost::kPixelKinds) {
    // Each by the name --format takes, as the host's images report themselves.
    ASSERT_EQ(zelvhost::pixelKindNamed(zelvhost::pixelKindName(kind)), kind);
    const AcfRef<HostImage> img = imageFor(kind);
    acfSInt32 colorSpace = 0, depth = 0;
    img->GetColorSpace(&colorSpace);
    img->GetComponentDepth(&depth);
    offered.insert({colorSpace, depth});
    zelv::ImageRows rows;
    EXPECT_TRUE(rows.prepare(img.get())) << zelvhost::pixelKindName(kind) << ": " << rows.info().describe();
  }
  for (const auto& [colorSpace, depth] : declared)
    EXPECT_EQ(offered.count({colorSpace, depth}), 1u) << "colour space " << colorSpace << ", depth " << depth;
}

TEST(YCbCrCodes, WideYCbCrIsDescribedAndRefusedWhenItsPixelsAreTooSmall) {
  EXPECT_EQ(zelv::inspect(imageFor(PixelKind::YCbCr709x16).get()).levels(),
            "levels normalized (not applied: 16-bit (2.14) read as normalized)");
  EXPECT_EQ(zelv::inspect(imageFor(PixelKind::YCbCr709Float).get()).levels(),
            "levels normalized (not applied: 32-bit float read as normalized)");
  // A float layout that says its pixels are two bytes would be read past its lines.
  const AcfRef<HostImage> narrow = imageFor(PixelKind::YCbCr709Float);
  narrow->pixelSize = 2;
  zelv::ImageRows rows;
  EXPECT_FALSE(rows.prepare(narrow.get()));
}

}  // namespace
