// The warp, multi-warp and lens kernels: the lens against the CPU lens of engine/image, the warps
// against a double-precision reference of their definition.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/image/Filters.h"
#include "engine/image/Perspective.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu {
namespace {

using namespace testing;

// Bilinear, transparent outside, in pixel-index space.
void refSampleZero(const Pixels& img, int w, int h, double sx, double sy, double* out) {
  for (int k = 0; k < 4; ++k) out[k] = 0.0;
  const double fx = std::floor(sx), fy = std::floor(sy);
  const double tx = sx - fx, ty = sy - fy;
  // Bit 0 of k picks the right column and bit 1 the lower row, matching the loop below. For sx =
  // 2.25, sy = 1.5 the weights are 0.375, 0.125, 0.375 and 0.125.
  const double wt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  for (int k = 0; k < 4; ++k) {
    const double px = fx + (k & 1), py = fy + (k >> 1);
    // A tap outside adds nothing and the other weights are not rescaled, so the picture fades out
    // over its border. The test comes before the cast to size_t, which a negative position must
    // not reach. A tap of weight 0 inside is still multiplied in, so a NaN there comes through.
    if (px < 0 || px >= w || py < 0 || py >= h) continue;
    const std::size_t i = (std::size_t(py) * w + std::size_t(px)) * 4;
    for (int ch = 0; ch < 4; ++ch) out[ch] += wt[k] * img[i + ch];
  }
}

// Bilinear, edges repeating, in pixel-centre space.
void refSampleClamp(const Pixels& img, int w, int h, double x, double y, double* out) {
  // The position itself is clamped, after the step from pixel centres to indices. With w = 5, x =
  // 0.2 gives 0 and x = 5.3 gives 4, where x1 is held at 4 too, so no tap leaves the picture.
  const double xc = std::clamp(x - 0.5, 0.0, double(w - 1)), yc = std::clamp(y - 0.5, 0.0, double(h - 1));
  const int x0 = int(xc), y0 = int(yc), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double tx = xc - x0, ty = yc - y0;
  auto at = [&](int px, int py, int ch) { return double(img[(std::size_t(py) * w + px) * 4 + ch]); };
  for (int ch = 0; ch < 4; ++ch)
    out[ch] = (at(x0, y0, ch) * (1 - tx) + at(x1, y0, ch) * tx) * (1 - ty) +
              (at(x0, y1, ch) * (1 - tx) + at(x1, y1, ch) * tx) * ty;
}

// One warp set-up. m is a row-major 3x3 matrix from output pixel centres to source pixel indices,
// and crop is left, top, right, bottom in the source's pixel-centre space.
struct WarpCase {
  float m[9];
  int cropOn;
  float crop[4];
  float cropSoft;
  int clipBehind;
  const char* what;
};

// Gives kernel and reference the same numbers from one WarpCase. haveSrc is on here; a test of the
// missing source turns it off afterwards.
QmWarpParams warpParams(const WarpCase& c, int sw, int sh) {
  QmWarpParams p{};
  p.sw = sw;
  p.sh = sh;
  std::copy(c.m, c.m + 9, p.m);
  p.haveSrc = 1;
  p.cropOn = c.cropOn;
  std::copy(c.crop, c.crop + 4, p.crop);
  p.cropSoft = c.cropSoft;
  p.clipBehind = c.clipBehind;
  return p;
}

// The projective warp, step by step from its definition, in doubles.
Pixels referenceWarp(const Pixels& src, int sw, int sh, int w, int h, const WarpCase& c) {
  // Starts out clear, so each output pixel that a continue below skips stays transparent.
  Pixels out(std::size_t(w) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double X = x + 0.5, Y = y + 0.5;
      const double W = c.m[6] * X + c.m[7] * Y + c.m[8];
      // Written as !(W > 0) so that a NaN W is skipped as well. Without clipBehind only a W near 0
      // is skipped, and a negative W is divided by like a positive one.
      if (c.clipBehind ? !(W > 0) : std::fabs(W) < 1e-12) continue;
      const double sx = (c.m[0] * X + c.m[1] * Y + c.m[2]) / W, sy = (c.m[3] * X + c.m[4] * Y + c.m[5]) / W;
      // Between -1 and sw at least one of the two columns read lies in the picture, and the same
      // holds for rows and sh. The negated form also drops positions that are NaN.
      if (c.clipBehind && !(sx > -1 && sy > -1 && sx < sw && sy < sh)) continue;
      double s[4];
      refSampleZero(src, sw, sh, sx, sy, s);
      double k = 1.0;
      if (c.cropOn) {
        // The half pixel takes the index position back to pixel-centre space, where crop is given.
        // A cropSoft below 0 counts as 0, which still leaves a ramp one pixel wide, centred on the
        // crop edge.
        const double u = sx + 0.5, v = sy + 0.5, soft = std::max(0.0, double(c.cropSoft)) + 1.0;
        // The nearer of two opposite edges decides each factor. With left edge 3 and cropSoft 2.5,
        // soft is 3.5: u = 2.5 gives 0, u = 3 gives about 0.14 and u = 6 gives 1.
        k = std::clamp((std::min(u - c.crop[0], c.crop[2] - u) + 0.5) / soft, 0.0, 1.0) *
            std::clamp((std::min(v - c.crop[1], c.crop[3] - v) + 0.5) / soft, 0.0, 1.0);
      }
      // The crop scales alpha along with the colours, as premultiplied pixels need.
      for (int ch = 0; ch < 4; ++ch) out[(std::size_t(y) * w + x) * 4 + ch] = float(s[ch] * k);
    }
  return out;
}

// In the camera case W is 0.01 X - 0.2, so only output pixels right of about X = 20 are in front.
// The last two cases differ only in cropSoft, to cover both the wide ramp and the clamped one.
const WarpCase kWarps[] = {
    {{0.8f, 0.3f, -2.5f, -0.25f, 0.9f, 1.75f, 0, 0, 1}, 0, {}, 0, 0, "rotation and scale"},
    {{1.1f, 0.05f, -3.0f, 0.02f, 0.95f, -1.0f, 0.004f, -0.003f, 1.05f}, 0, {}, 0, 0, "projective"},
    {{1.0f, 0.2f, -1.0f, 0.1f, 1.3f, -4.0f, 0.01f, 0.0f, -0.2f}, 0, {}, 0, 1, "part behind the camera"},
    {{0.9f, 0.1f, 1.0f, -0.1f, 0.9f, 2.0f, 0, 0, 1}, 1, {3.0f, 2.5f, 24.0f, 20.25f}, 2.5f, 0, "soft crop"},
    {{0.9f, 0.1f, 1.0f, -0.1f, 0.9f, 2.0f, 0, 0, 1},
     1,
     {3.0f, 2.5f, 24.0f, 20.25f},
     -3.0f,
     0,
     "crop, soft < 0"},
};

TEST(WarpKernel, ProjectiveWarpsFollowTheirDefinition) {
  const int sw = 29, sh = 31;
  const Pixels src = testPicture(sw, sh, 7);
  for (const PictureSize s : kOddSizes)
    for (const WarpCase& c : kWarps) {
      // The source size is passed apart from the output size, so the kernel has to bound its reads
      // by sw and sh.
      const auto out = runImage(qmWarpId, warpParams(c, sw, sh), s.w, s.h, {&src, sw, sh});
      EXPECT_TRUE(near(out, referenceWarp(src, sw, sh, s.w, s.h, c), s.w, 1e-4)) << c.what;
    }
}

// Positions that float and double both hold exactly, so the NaN pixels reach the same outputs.
TEST(WarpKernel, NaNPixelsSpreadOnlyToTheSamplesThatReadThem) {
  const int sw = 41, sh = 27, w = 37, h = 23;
  const Pixels src = awkwardPicture(sw, sh, 3);
  // Here sx = 0.5 x + 3.5 and sy = 1.5 y, all multiples of a half. Inexact numbers could round to
  // either side of a whole position, and floor would then pick other taps and carry a NaN
  // elsewhere.
  const WarpCase c{{0.5f, 0, 3.25f, 0, 1.5f, -0.75f, 0, 0, 1}, 0, {}, 0, 0, "exact affine"};
  const auto out = runImage(qmWarpId, warpParams(c, sw, sh), w, h, {&src, sw, sh});
  EXPECT_TRUE(near(out, referenceWarp(src, sw, sh, w, h, c), w, 1e-6));
}

TEST(WarpKernel, IdentityHalfPixelShiftAndDegenerateWeights) {
  const int w = 37, h = 23;
  // Bit for bit; taps of weight 0 are still read, so a NaN pixel would reach its neighbours.
  const Pixels src = testPicture(w, h, 4);
  // The -0.5 in each row undoes the step to the pixel centre: X = x + 0.5 maps to exactly x, so
  // the first tap has weight 1.
  const WarpCase identity{{1, 0, -0.5f, 0, 1, -0.5f, 0, 0, 1}, 0, {}, 0, 0, "identity"};
  EXPECT_TRUE(identical(runImage(qmWarpId, warpParams(identity, w, h), w, h, {&src}), src, w));

  // Half a pixel to the left: the mean of each pixel and its right neighbour, the last column
  // fading to half of itself.
  const Pixels plain = testPicture(w, h, 5);
  // Without the -0.5 in the first row sx is x + 0.5, so tx is 0.5 in every column; the rows stay
  // exact.
  const WarpCase shift{{1, 0, 0, 0, 1, -0.5f, 0, 0, 1}, 0, {}, 0, 0, "half pixel"};
  const auto out = runImage(qmWarpId, warpParams(shift, w, h), w, h, {&plain});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        const std::size_t i = (std::size_t(y) * w + x) * 4 + ch;
        const float right = x + 1 < w ? plain[i + 4] : 0.0f;
        ASSERT_NEAR(out[i], 0.5f * plain[i] + 0.5f * right, 1e-6f) << x << "," << y;
      }

  const Pixels clear(src.size(), 0.0f);
  // Each case leaves the loop by another way: W of 0 through the near-zero limit, W of -1 and NaN
  // through clipBehind, and 1e30 through the bounds on the position.
  const WarpCase blank[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 0}, 0, {}, 0, 0, "W exactly 0"},
      {{1, 0, 0, 0, 1, 0, 0, 0, -1}, 0, {}, 0, 1, "all behind the camera"},
      {{1, 0, 0, 0, 1, 0, 0, 0, kNaN}, 0, {}, 0, 1, "W not a number"},
      {{1, 0, 1e30f, 0, 1, 0, 0, 0, 1}, 0, {}, 0, 1, "beyond the horizon"},
  };
  for (const WarpCase& c : blank)
    EXPECT_TRUE(identical(runImage(qmWarpId, warpParams(c, w, h), w, h, {&src}), clear, w)) << c.what;
  // The picture is still handed over, so it is the flag alone that must make the result clear.
  QmWarpParams none = warpParams(identity, w, h);
  none.haveSrc = 0;
  EXPECT_TRUE(identical(runImage(qmWarpId, none, w, h, {&src}), clear, w));
}

// The matrix the Position node hands the warp: from an output pixel centre back through the
// placement (scale, clockwise turn and shears about the anchor, then the move) to the source, in
// pixel-index space; square pixels.
WarpCase placementWarp(const Transform2D& t, int w, int h) {
  // Scale is a percentage on top of full size: 20 gives 1.2 and -60 gives 0.4. Shears are
  // percentages too, so 15 becomes 0.15.
  const double S = 1.0 + t.scale / 100.0, phi = -t.rotation * std::numbers::pi / 180.0;
  const double c = std::cos(phi), s = std::sin(phi), hx = t.shearX / 100.0, hy = t.shearY / 100.0;
  // The product of scale, turn and shear, with the shear applied to the point first.
  const double a00 = S * (c - s * hy), a01 = S * (c * hx - s), a10 = S * (s + c * hy), a11 = S * (s * hx + c);
  // Equals S * S * (1 - hx * hy), so a scale of -100 or shears whose product is 1 would have no
  // inverse. The turned case gives 1.44 * 1.0075, about 1.45.
  const double det = a00 * a11 - a01 * a10;
  const double i00 = a11 / det, i01 = -a01 / det, i10 = -a10 / det, i11 = a00 / det;
  // The output point that the source's anchor lands on, and the anchor in the source.
  const double px = w * 0.5 + t.anchorX + t.positionX, py = h * 0.5 + t.anchorY + t.positionY;
  // The source anchor is in pixel indices, hence the extra -0.5, while px and py stay in
  // pixel-centre space.
  const double qx = w * 0.5 + t.anchorX - 0.5, qy = h * 0.5 + t.anchorY - 0.5;
  // The translations are solved so that (px, py) lands on (qx, qy). A plain move by 0.25 gives 1
  // and -0.75 in the first row, so sx = x - 0.25.
  WarpCase m{{float(i00), float(i01), float(qx - i00 * px - i01 * py), float(i10), float(i11),
              float(qy - i10 * px - i11 * py), 0, 0, 1},
             0,
             {},
             0,
             0,
             "placement"};
  return m;
}

TEST(WarpKernel, MatchesTheCpuPlacement) {
  struct Case {
    Transform2D t;
    bool withNaN;  // only where float and double hold every sample position alike
  };
  Transform2D moved;
  moved.positionX = 0.25;
  moved.positionY = -1.5;
  Transform2D turned;
  turned.positionX = 4.5;
  turned.positionY = 2.0;
  turned.scale = 20.0;
  turned.rotation = 10.0;
  turned.anchorX = 3.0;
  turned.anchorY = -2.0;
  turned.shearX = 15.0;
  turned.shearY = -5.0;
  Transform2D shrunk;
  shrunk.scale = -60.0;
  shrunk.rotation = -135.0;
  // The move alone uses binary fractions, so it runs with NaN pixels too. The turned cases have
  // sines and cosines that float rounds, and compare on plain pictures only.
  const Case cases[] = {{moved, true}, {moved, false}, {turned, false}, {shrunk, false}};
  for (const PictureSize s : kOddSizes)
    for (const Case& c : cases) {
      const Pixels src = c.withNaN ? awkwardPicture(s.w, s.h, 14) : testPicture(s.w, s.h, 14);
      ImageBuffer cpuOut;
      transformImage(toBuffer(s.w, s.h, src), cpuOut, c.t, 1.0);
      const auto out =
          runImage(qmWarpId, warpParams(placementWarp(c.t, s.w, s.h), s.w, s.h), s.w, s.h, {&src});
      EXPECT_TRUE(near(out, cpuOut.pixels, s.w, 1e-4)) << s.w << "x" << s.h << " rotation " << c.t.rotation;
    }
}

// n counts the maps in the separate table, six floats each: the two upper rows of a matrix whose W
// is 1.
QmWarpMultiParams multiParams(int sw, int sh, int n, int clampEdges) {
  QmWarpMultiParams p{};
  p.sw = sw;
  p.sh = sh;
  p.n = n;
  p.clampEdges = clampEdges;
  p.haveSrc = 1;
  return p;
}

TEST(WarpKernel, MultiWarpIsTheMeanOfItsMaps) {
  const int sw = 33, sh = 19;
  for (const PictureSize s : kOddSizes) {
    for (const bool withNaN : {false, true}) {
      const Pixels src = withNaN ? awkwardPicture(sw, sh, 8) : testPicture(sw, sh, 8);
      // With NaN pixels, maps whose positions float and double hold alike.
      const Pixels maps =
          withNaN ? Pixels{1, 0, -0.5f, 0, 1, -0.5f, 0.5f, 0, 2.25f, 0, 0.5f, -1.0f, 1, 0, 0.75f, 0, 1, -3.5f}
                  : Pixels{0.97f, 0.05f, -0.3f,  -0.05f, 0.97f, 0.7f,  1, 0,     1.3f,
                           0,     1,     -0.45f, 1.02f,  0,     -0.9f, 0, 1.02f, -0.2f};
      for (const int clampEdges : {0, 1}) {
        const auto out = runImage(qmWarpMultiId, multiParams(sw, sh, 3, clampEdges), s.w, s.h, {&src, sw, sh},
                                  {}, {}, &maps);
        Pixels expected(out.size());
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x) {
            double sum[4] = {0, 0, 0, 0}, v[4];
            for (int k = 0; k < 3; ++k) {
              const float* m = maps.data() + 6 * k;
              const double sx = m[0] * (x + 0.5) + m[1] * (y + 0.5) + m[2];
              const double sy = m[3] * (x + 0.5) + m[4] * (y + 0.5) + m[5];
              // refSampleClamp takes pixel-centre positions and removes the half pixel itself, so
              // it is added here; both branches sample the same spot.
              if (clampEdges)
                refSampleClamp(src, sw, sh, sx + 0.5, sy + 0.5, v);
              else
                refSampleZero(src, sw, sh, sx, sy, v);
              for (int ch = 0; ch < 4; ++ch) sum[ch] += v[ch];
            }
            // Divides by the number of maps even where some read outside. Without clamping, a
            // pixel that one of three maps misses keeps at most two thirds of its weight.
            for (int ch = 0; ch < 4; ++ch) expected[(std::size_t(y) * s.w + x) * 4 + ch] = float(sum[ch] / 3);
          }
        EXPECT_TRUE(near(out, expected, s.w, 1e-5)) << "clamp " << clampEdges << " NaN " << withNaN;
      }
    }
  }
}

TEST(WarpKernel, MultiWarpOfOneMapIsTheSingleWarpAndOfNoneIsClear) {
  const int w = 37, h = 23;
  const Pixels src = awkwardPicture(w, h, 9);
  const Pixels map = {0.93f, 0.11f, -1.3f, -0.07f, 1.04f, 2.1f};
  const WarpCase single{{0.93f, 0.11f, -1.3f, -0.07f, 1.04f, 2.1f, 0, 0, 1}, 0, {}, 0, 0, "single"};
  // Compares kernel with kernel, so NaN pixels and inexact coefficients are fine: both must do the
  // same float arithmetic on the same map.
  EXPECT_TRUE(identical(runImage(qmWarpMultiId, multiParams(w, h, 1, 0), w, h, {&src}, {}, {}, &map),
                        runImage(qmWarpId, warpParams(single, w, h), w, h, {&src}), w));
  const Pixels clear(src.size(), 0.0f);
  // With n = 0 there is no table and nothing to average; the result must be clear and not 0 / 0,
  // even with clamped edges.
  EXPECT_TRUE(identical(runImage(qmWarpMultiId, multiParams(w, h, 0, 1), w, h, {&src}), clear, w));
  QmWarpMultiParams none = multiParams(w, h, 1, 1);
  none.haveSrc = 0;
  EXPECT_TRUE(identical(runImage(qmWarpMultiId, none, w, h, {&src}, {}, {}, &map), clear, w));
}

// Centre and radius are in pixels, with the centre in pixel-centre space. An amount of 0 on both
// axes means no lens, only the zoom by scale.
struct LensCase {
  double cx, cy, radius, amountX, amountY, curve, aspect, scale;
  const char* what;
};

QmLensParams lensParams(const LensCase& c) {
  QmLensParams p{};
  p.cx = float(c.cx);
  p.cy = float(c.cy);
  p.radius = float(c.radius);
  // Every 25 units of amount double the magnification: 25 gives 2, 0 gives 1 and -30 gives about
  // 0.44.
  p.zx = float(std::pow(2.0, c.amountX / 25.0));
  p.zy = float(std::pow(2.0, c.amountY / 25.0));
  p.curve = float(c.curve);
  p.par = float(c.aspect);
  p.scale = float(c.scale);
  p.lensOn = c.amountX != 0.0 || c.amountY != 0.0;
  return p;
}

// The CPU lens takes the raw amounts in double, so comparing with it also checks the conversion in
// lensParams.
Pixels cpuLens(const Pixels& src, int w, int h, const LensCase& c) {
  ImageBuffer out;
  lensWarp(toBuffer(w, h, src), out, {c.cx, c.cy}, c.radius, c.amountX, c.amountY, c.curve, c.aspect,
           c.scale);
  return out.pixels;
}

TEST(LensKernel, MatchesTheCpuLens) {
  const LensCase cases[] = {
      {18.5, 11.0, 14.0, 40.0, 40.0, 1.0, 1.0, 1.0, "bulge"},
      {12.25, 15.5, 30.0, -30.0, 10.0, 2.5, 1.2, 1.0, "pinch, wide pixels"},
      {20.0, 8.0, 9.5, 25.0, 60.0, 0.5, 0.9, 1.3, "bulge and zoom"},
      {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.75, "zoom out only"},
  };
  for (const PictureSize s : kOddSizes) {
    const Pixels src = testPicture(s.w, s.h, 10);
    for (const LensCase& c : cases)
      EXPECT_TRUE(
          near(runImage(qmLensId, lensParams(c), s.w, s.h, {&src}), cpuLens(src, s.w, s.h, c), s.w, 5e-4))
          << c.what;
  }
}

TEST(LensKernel, CopiesOutsideTheLensAndZoomsExactly) {
  const int w = 37, h = 23;
  const Pixels src = awkwardPicture(w, h, 11);
  // Lens off and no zoom: a copy, bit for bit.
  EXPECT_TRUE(
      identical(runImage(qmLensId, lensParams({0, 0, 0, 0, 0, 1, 1, 1, "off"}), w, h, {&src}), src, w));
  // A zoom of 2 about the frame's centre: positions both builds hold exactly, NaN included.
  const LensCase zoom{0, 0, 0, 0, 0, 1, 1, 2.0, "zoom 2"};
  EXPECT_TRUE(near(runImage(qmLensId, lensParams(zoom), w, h, {&src}), cpuLens(src, w, h, zoom), w, 1e-6));
  // The lens centre on a pixel centre with zoom 2 reads that pixel itself; pixels outside the
  // radius are copied.
  const Pixels plain = testPicture(w, h, 12);
  // Amounts of 25 give a zoom of 2, and (10.5, 7.5) is the centre of pixel (10, 7).
  const auto out =
      runImage(qmLensId, lensParams({10.5, 7.5, 5.0, 25.0, 25.0, 1.0, 1.0, 1.0, "z2"}), w, h, {&plain});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixels inside the lens are skipped, except the one at its centre. A distance of exactly 5
      // counts as outside, so pixel (13, 11), at offsets 3 and 4, must be a plain copy.
      if (std::hypot(x + 0.5 - 10.5, y + 0.5 - 7.5) < 5.0 && !(x == 10 && y == 7)) continue;
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(out[i + ch], plain[i + ch]) << x << "," << y;
    }
}

// A zoom of 0 is never asked for; it must still read inside the picture (the address sanitizer
// watches) and give finite pixels.
TEST(LensKernel, ZeroZoomStaysInsideThePicture) {
  const int w = 37, h = 23;
  const Pixels src = testPicture(w, h, 13);
  // The amounts are 0, so the lens is off and only the zoom is tried. The scale is set on the
  // finished parameters, and NaN is tried because it fails every ordinary comparison.
  for (const float scale : {0.0f, kNaN}) {
    QmLensParams p = lensParams({0, 0, 0, 0, 0, 1, 1, 1, ""});
    p.scale = scale;
    const auto out = runImage(qmLensId, p, w, h, {&src});
    for (const float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace nuvrel::gpu
