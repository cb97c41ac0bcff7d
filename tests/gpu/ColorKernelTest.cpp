// The colour-correction kernel against a plain double-precision grade with the published
// exposure curves, and the LUT kernel against the CPU LUT.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/image/CubeLut.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu::testing {
namespace {

// ---- Exposure curves, as their makers publish them ------------------------------------------

double signedPow(double v, double e) { return std::copysign(std::pow(std::fabs(v), e), v); }

double toLinear(double v, int curve) {
  const double m = std::fabs(v);
  switch (curve) {
    case qmCurveRec709:
      return signedPow(v, 2.4);
    case qmCurveSrgb:
      return std::copysign(m <= 0.04045 ? m / 12.92 : std::pow((m + 0.055) / 1.055, 2.4), v);
    case qmCurveLogC3:  // ARRI LogC3, EI 800
      return v > 5.367655 * 0.010591 + 0.092809
                 ? (std::pow(10.0, (v - 0.385537) / 0.247190) - 0.052272) / 5.555556
                 : (v - 0.092809) / 5.367655;
    case qmCurveSLog3:
      return v >= 171.2102946929 / 1023.0 ? std::pow(10.0, (v * 1023.0 - 420.0) / 261.5) * 0.19 - 0.01
                                          : (v * 1023.0 - 95.0) * 0.01125 / (171.2102946929 - 95.0);
    case qmCurveAcesCct:
      if (v <= 0.155251141552511) return (v - 0.0729055341958355) / 10.5402377416545;
      if (v < (std::log2(65504.0) + 9.72) / 17.52) return std::exp2(v * 17.52 - 9.72);
      return 65504.0;
    default:
      return v;
  }
}

double fromLinear(double l, int curve) {
  const double m = std::fabs(l);
  switch (curve) {
    case qmCurveRec709:
      return signedPow(l, 1.0 / 2.4);
    case qmCurveSrgb:
      return std::copysign(m <= 0.0031308 ? m * 12.92 : 1.055 * std::pow(m, 1.0 / 2.4) - 0.055, l);
    case qmCurveLogC3:
      return l > 0.010591 ? 0.247190 * std::log10(5.555556 * l + 0.052272) + 0.385537
                          : 5.367655 * l + 0.092809;
    case qmCurveSLog3:
      return l >= 0.01125 ? (420.0 + std::log10((l + 0.01) / 0.19) * 261.5) / 1023.0
                          : (l * (171.2102946929 - 95.0) / 0.01125 + 95.0) / 1023.0;
    case qmCurveAcesCct:
      return l <= 0.0078125 ? 10.5402377416545 * l + 0.0729055341958355 : (std::log2(l) + 9.72) / 17.52;
    default:
      return l;
  }
}

// The grade in double, step by step on straight colour.
Pixels referenceColor(const Pixels& src, const QmColorParams& p) {
  Pixels out(src.size(), 0.0f);
  if (!p.haveSrc) return out;
  for (std::size_t i = 0; i < src.size(); i += 4) {
    const double al = src[i + 3];
    double v[3];
    for (int k = 0; k < 3; ++k) {
      double c = al > 1e-6 ? double(src[i + k]) / al : 0.0;
      if (p.exposureOn) c = fromLinear(toLinear(c, p.exposureCurve) * p.exposureGain, p.exposureCurve);
      c *= p.warm[k];
      c = p.gain[k] * (c + p.lift[k] * (1.0 - c));
      if (c > 0.0) c = std::pow(c, 1.0 / p.gamma[k]);
      v[k] = (c - p.pivot) * p.contrast + p.pivot;
    }
    double hm[3];
    for (int r = 0; r < 3; ++r)
      hm[r] = p.hue[3 * r] * v[0] + p.hue[3 * r + 1] * v[1] + p.hue[3 * r + 2] * v[2];
    const double luma = 0.2126 * hm[0] + 0.7152 * hm[1] + 0.0722 * hm[2];
    for (int k = 0; k < 3; ++k) out[i + k] = float((luma + (hm[k] - luma) * p.saturation) * al);
    out[i + 3] = float(al);
  }
  return out;
}

QmColorParams neutralGrade() {
  QmColorParams p{};
  for (int k = 0; k < 3; ++k) {
    p.gamma[k] = p.gain[k] = p.warm[k] = 1.0f;
    p.hue[4 * k] = 1.0f;
  }
  p.contrast = 1.0f;
  p.saturation = 1.0f;
  p.haveSrc = 1;
  p.exposureGain = 1.0f;
  return p;
}

// A hue shift by `deg` degrees about the grey axis, as the Color Correction node builds it.
void hueRotation(double deg, float* m) {
  const double t = deg * 3.14159265358979323846 / 180.0, c = std::cos(t), s = std::sin(t);
  const double k = 1.0 / 3.0, r = std::sqrt(k);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double cross = i == j ? 0.0 : ((j - i + 3) % 3 == 1 ? -r : r);
      m[3 * i + j] = float(c * ((i == j ? 1.0 : 0.0) - k) + k + s * cross);
    }
}

TEST(ColorKernel, GradeMatchesTheDoubleGrade) {
  struct Case {
    const char* name;
    QmColorParams p;
  };
  std::vector<Case> cases;
  cases.push_back({"neutral", neutralGrade()});
  QmColorParams p = neutralGrade();
  const float lift[3] = {0.05f, -0.02f, 0.1f}, gamma[3] = {1.2f, 0.8f, 1.0f}, gain[3] = {1.1f, 0.9f, 1.3f},
              warm[3] = {1.05f, 1.0f, 0.93f};
  for (int k = 0; k < 3; ++k) {
    p.lift[k] = lift[k];
    p.gamma[k] = gamma[k];
    p.gain[k] = gain[k];
    p.warm[k] = warm[k];
  }
  p.contrast = 1.3f;
  p.pivot = 0.435f;
  p.saturation = 0.7f;
  hueRotation(25.0, p.hue);
  cases.push_back({"full grade", p});
  p.saturation = 1.8f;
  p.contrast = 0.6f;
  cases.push_back({"full grade, more saturation, less contrast", p});
  for (int curve = 0; curve <= qmCurveCount; ++curve) {  // qmCurveCount stands for an unknown curve
    for (double stops : {1.0, -1.5}) {
      QmColorParams e = neutralGrade();
      e.exposureOn = 1;
      e.exposureCurve = curve;
      e.exposureGain = float(std::exp2(stops));
      cases.push_back({"exposure", e});
    }
  }
  QmColorParams off = p;
  off.haveSrc = 0;
  cases.push_back({"no source", off});

  // Float against double: pow, exp2 and log2 in float keep about 1e-6 relative, and the steps
  // after them at most double that; 1e-5 of max(1, |value|) leaves room for the log curves.
  // Straight values so far up a log curve that their linear light comes near the largest float
  // (encoded 10 and more, where 1 is already a bright highlight) overflow in any float pipeline
  // and are left out.
  for (const PictureSize size : kOddSizes) {
    const Pixels src = awkwardPicture(size.w, size.h, 41);
    for (const Case& c : cases) {
      std::vector<bool> beyondFloat(src.size() / 4, false);
      for (std::size_t i = 0; c.p.exposureOn && i < src.size(); i += 4)
        for (int k = 0; k < 3; ++k) {
          const double straight = src[i + 3] > 1e-6f ? double(src[i + k]) / src[i + 3] : 0.0;
          const double linear = std::fabs(toLinear(straight, c.p.exposureCurve));
          // The decoding's own steps (the power of ten before the curve's scale) run up to 6x higher.
          if (std::max(linear, linear * c.p.exposureGain) * 8.0 > 3.4e38) beyondFloat[i / 4] = true;
        }
      const Pixels out = runImage(qmColorId, c.p, size.w, size.h, {c.p.haveSrc ? &src : nullptr});
      EXPECT_TRUE(near(out, referenceColor(src, c.p), size.w, 1e-5, &beyondFloat))
          << c.name << " curve " << c.p.exposureCurve << " gain " << c.p.exposureGain;
    }
  }
}

// One opaque straight value through the exposure step alone.
float exposed(float v, int curve, double stops) {
  QmColorParams p = neutralGrade();
  p.exposureOn = 1;
  p.exposureCurve = curve;
  p.exposureGain = float(std::exp2(stops));
  const Pixels px = {v, v, v, 1.0f};
  return runImage(qmColorId, p, 1, 1, {&px})[0];
}

TEST(ColorKernel, ExposureCurvesAtKnownPoints) {
  EXPECT_EQ(exposed(0.3f, qmCurveLinear, 1.0), 0.6f);
  EXPECT_NEAR(exposed(0.5f, qmCurveSrgb, 1.0), 0.686, 5e-4);  // 0.5 is 0.21404 linear, doubled
  EXPECT_LT(exposed(-0.25f, qmCurveSrgb, 1.0), -0.25f);       // a negative value keeps its sign
  EXPECT_LT(exposed(-0.25f, qmCurveRec709, 1.0), -0.25f);
  // Every curve comes back to where it started with no change of exposure.
  for (int curve = 0; curve < qmCurveCount; ++curve)
    for (float v : {0.02f, 0.18f, 0.5f, 0.9f})
      EXPECT_NEAR(exposed(v, curve, 0.0), v, 2e-6f) << curve << " " << v;
}

TEST(ColorKernel, AcesCctStopsAtTheLargestHalf) {
  QmColorParams p = neutralGrade();
  p.exposureOn = 1;
  p.exposureCurve = qmCurveAcesCct;
  p.exposureGain = 1.0f;
  // With the curve decoding to 65504 above about 1.468, what comes back is the encoding of 65504.
  const Pixels px = {1.47f, 2.0f, 3.0f, 1.0f};
  const Pixels out = runImage(qmColorId, p, 1, 1, {&px});
  const float top = float(fromLinear(65504.0, qmCurveAcesCct));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], top, 1e-6f) << k;
  EXPECT_LT(top, 1.47f);
}

// ---- LUT ------------------------------------------------------------------------------------

CubeLut makeLut(bool is3D, int n, std::uint32_t seed, bool identity) {
  CubeLut lut;
  lut.is3D = is3D;
  lut.size = n;
  lut.domainMin = {-0.25f, 0.0f, 0.1f};
  lut.domainMax = {1.5f, 1.0f, 2.0f};
  const std::size_t entries = is3D ? std::size_t(n) * n * n : std::size_t(n);
  const Pixels noise = testPicture(int(entries), 1, seed);
  for (std::size_t e = 0; e < entries; ++e) {
    const std::size_t idx[3] = {is3D ? e % n : e, is3D ? e / n % n : e, is3D ? e / n / n : e};
    for (int k = 0; k < 3; ++k)
      lut.table.push_back(identity ? float(idx[k]) / float(n - 1) : noise[e * 4 + std::size_t(k)]);
  }
  return lut;
}

// A shaper of m entries before the lattice, over a domain of its own in each channel: a smooth
// curve that spreads the colours over the lattice's domain, as Resolve's shapers do.
void addShaper(CubeLut& lut, int m) {
  lut.shaperSize = m;
  lut.shaperMin = {-0.5f, 0.0f, 0.2f};
  lut.shaperMax = {2.0f, 1.25f, 1.0f};
  for (int i = 0; i < m; ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      const float t = std::sqrt(float(i) / float(m - 1));
      lut.shaper.push_back(lut.domainMin[k] + (lut.domainMax[k] - lut.domainMin[k]) * (0.05f + 0.9f * t));
    }
}

QmLutParams lutBlock(const CubeLut& lut, float mix) {
  QmLutParams p{};
  p.size = lut.size;
  p.is3D = lut.is3D;
  p.haveSrc = 1;
  for (int k = 0; k < 3; ++k) {
    p.mn[k] = lut.domainMin[std::size_t(k)];
    p.mx[k] = lut.domainMax[std::size_t(k)];
    p.smn[k] = lut.shaperMin[std::size_t(k)];
    p.smx[k] = lut.shaperMax[std::size_t(k)];
  }
  p.shaperSize = lut.shaperSize;
  p.mix = mix;
  return p;
}

// The kernel's table: the lattice's entries, then the shaper's.
Pixels kernelTable(const CubeLut& lut) {
  Pixels table = lut.table;
  table.insert(table.end(), lut.shaper.begin(), lut.shaper.end());
  return table;
}

// The CPU LUT on straight colour, premultiplied again and mixed with the picture.
Pixels referenceLut(const Pixels& src, const CubeLut& lut, float mix) {
  Pixels straight(src.size());
  for (std::size_t i = 0; i < src.size(); i += 4) {
    const float al = src[i + 3];
    for (int k = 0; k < 3; ++k) straight[i + k] = al > 1e-6f ? src[i + k] / al : 0.0f;
    straight[i + 3] = al;
  }
  lut.applyRgba(straight.data(), straight.size() / 4);
  Pixels out(src.size());
  for (std::size_t i = 0; i < src.size(); i += 4) {
    const float al = src[i + 3];
    for (int k = 0; k < 3; ++k) out[i + k] = src[i + k] * (1.0f - mix) + straight[i + k] * al * mix;
    out[i + 3] = al;
  }
  return out;
}

TEST(LutKernel, MatchesTheCpuLut) {
  // The CPU LUT scales the domain with one multiply and interpolates 3D LUTs axis by axis; the
  // kernel divides and sums the eight corners. The positions in the table then differ by about
  // 1e-7 of n - 1, which the steep random tables (neighbours up to 4 apart) turn into 5e-5.
  for (const PictureSize size : kOddSizes) {
    const Pixels src = awkwardPicture(size.w, size.h, 42);
    for (bool is3D : {false, true})
      for (int n : {2, 5, 17})
        for (bool identity : {false, true})
          for (int shaper : {0, 2, 11})
            for (float mix : {1.0f, 0.35f}) {
              // Resolve's shaper comes only before a lattice.
              if (shaper != 0 && !is3D) continue;
              CubeLut lut = makeLut(is3D, n, std::uint32_t(n), identity);
              if (shaper != 0) addShaper(lut, shaper);
              const QmLutParams p = lutBlock(lut, mix);
              const Pixels table = kernelTable(lut);
              const Pixels out = runImage(qmLutId, p, size.w, size.h, {&src}, {}, {}, &table);
              EXPECT_TRUE(near(out, referenceLut(src, lut, mix), size.w, 5e-5))
                  << (is3D ? "3D" : "1D") << " size " << n << (identity ? " identity" : "") << " shaper "
                  << shaper << " mix " << mix;
            }
  }
}

TEST(LutKernel, MixZeroAndNoSourceAndDomainEnds) {
  const int w = 37, h = 23;
  const Pixels src = testPicture(w, h, 43);
  const CubeLut lut = makeLut(true, 5, 7, false);
  QmLutParams p = lutBlock(lut, 0.0f);
  EXPECT_EQ(runImage(qmLutId, p, w, h, {&src}, {}, {}, &lut.table), src);
  p.haveSrc = 0;
  EXPECT_EQ(runImage(qmLutId, p, w, h, {}, {}, {}, &lut.table), Pixels(src.size(), 0.0f));

  // Below the domain reads the first entry, above it the last.
  const CubeLut ramp = makeLut(false, 4, 0, true);
  const Pixels px = {-5.0f, -1.0f, 0.0f, 1.0f, 9.0f, 3.0f, 2.5f, 1.0f};
  const Pixels out = runImage(qmLutId, lutBlock(ramp, 1.0f), 2, 1, {&px}, {}, {}, &ramp.table);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out[k], 0.0f) << k;
    EXPECT_EQ(out[4 + k], 1.0f) << k;
  }
}

}  // namespace
}  // namespace nuvrel::gpu::testing
