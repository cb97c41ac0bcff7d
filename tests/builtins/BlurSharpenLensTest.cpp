// Blur, Sharpen and Lens through the host on every path, against the picture library's own
// filters given the same settings; the kernel sequences the compute path chooses; identity rules;
// and settings from stored graphs far outside any slider.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "ColorTestSupport.h"
#include "IdentityTable.h"
#include "RecordingDevice.h"
#include "engine/image/Filters.h"

namespace nuvrel::builtintest {
namespace blur_sharpen_lens_test {

// Hosted instances are checked in three ways. A table pairs stored settings with a direct library
// call, and one parameterised test renders each row and compares pixels. Other tests put a
// recording device in place of the compute device and read the kernel ids, grid sizes and
// parameter blocks it collected, so a change in how work is split shows even when the pixels
// agree. A last table states which settings let the source through untouched. The recorder is
// shared state: a test that installs it by hand has to clear its runs first and take it out again
// afterwards.
constexpr int kW = 37, kH = 23;
// Values that are not finite do reach the plug-in: instance() writes them into the parameter once
// more after creation, because the host itself would keep them out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ParamValue pair(double x, double y) { return {kOfxParamTypeDouble2D, {x, y}, "", {}}; }

using Filter = std::function<void(const ImageBuffer& source, ImageBuffer& out)>;

// One row of the pixel comparison. The reference holds the settings as they should act after
// linking, clamping and unit conversion, so a row also pins those rules: a stored amount of 1.5 is
// paired with a library call using 1.0.
struct FilterCase {
  const char* label;
  const char* node;
  // Parameters left out keep the plug-in's defaults, so a row relying on one, such as linked
  // sizes, breaks when that default changes.
  ParamMap params;
  // Has to give the output its size as well as its pixels, as the buffer passed in is
  // default-constructed.
  Filter reference;
  double tolerance;  // of the compute paths; the CPU pass runs the same filter and must match it
  // Pixels the compute paths may take apart from the reference (a sample count decided by a
  // rounding of float against double).
  std::function<bool(int x, int y)> loose = nullptr;
};

// Pixels of a radial blur whose reach lies within rounding of a whole number of pixels: the two
// paths may take one sample more or less there.
std::function<bool(int, int)> reachOnWholePixel(double cx, double cy, double amount) {
  // Captures by value, since the predicate outlives this call. Distances run from pixel centres:
  // with centre (21.5, 9.5) and amount 0.3, pixel (31, 9) is 10 away, its reach is 3.0, and it is
  // therefore loose.
  return [=](int x, int y) {
    const double reach = std::hypot(x + 0.5 - cx, y + 0.5 - cy) * amount;
    return std::fabs(reach - std::round(reach)) < 1e-4;
  };
}

// The nodes store a centre as an offset from the middle of the frame, while the library takes it
// in pixels. The middle is (18.5, 11.5) here, so a stored (3, -2) becomes (21.5, 9.5). The lambdas
// copy mx and my because the table is used after this function has returned.
std::vector<FilterCase> filterCases() {
  const double mx = kW * 0.5, my = kH * 0.5;
  return {
      {"soft blur, linked sizes",
       "Blur",
       {{"size", pair(10, 99)}},
       [](auto& s, auto& o) { blurImage(s, o, 10, 10); },
       1e-5},
      {"soft blur, sizes apart",
       "Blur",
       {{"size", pair(4, 13)}, {"linkSize", boolean(false)}},
       [](auto& s, auto& o) { blurImage(s, o, 4, 13); },
       1e-5},
      {"soft blur of stored sizes past any picture",
       "Blur",
       {{"size", pair(1e9, kNaN)}, {"linkSize", boolean(false)}},
       [](auto& s, auto& o) { blurImage(s, o, 1e9, kNaN); },
       1e-5},
      {"a mode past the list is the soft blur",
       "Blur",
       {{"mode", choice(7)}, {"size", pair(6, 6)}},
       [](auto& s, auto& o) { blurImage(s, o, 6, 6); },
       1e-5},
      {"directional",
       "Blur",
       {{"mode", choice(1)}, {"angle", number(30)}, {"length", number(7.3)}},
       [](auto& s, auto& o) { directionalBlur(s, o, 30, 7.3); },
       2e-5},
      {"directional, a stored streak of 1e300 pixels",
       "Blur",
       {{"mode", choice(1)}, {"angle", number(200)}, {"length", number(1e300)}},
       [](auto& s, auto& o) { directionalBlur(s, o, 200, 1e300); },
       2e-5},
      {"radial",
       "Blur",
       {{"mode", choice(2)}, {"centre", pair(3, -2)}, {"amount", number(0.3)}},
       [=](auto& s, auto& o) {
         radialBlur(s, o, {mx + 3, my - 2}, 0.3);
       },
       2e-5,
       reachOnWholePixel(mx + 3, my - 2, 0.3)},
      {"radial, an amount past 1 acts as 1",
       "Blur",
       {{"mode", choice(2)}, {"centre", pair(-4.2, 1.7)}, {"amount", number(1.5)}},
       [=](auto& s, auto& o) {
         // The clamped amount goes to both the filter and the loose-pixel predicate; with 1.5 in
         // the latter, the wrong pixels would be excused.
         radialBlur(s, o, {mx - 4.2, my + 1.7}, 1.0);
       },
       2e-5,
       reachOnWholePixel(mx - 4.2, my + 1.7, 1.0)},
      {"radial from a stored centre 1e300 away",
       "Blur",
       {{"mode", choice(2)}, {"centre", pair(1e300, -1e300)}, {"amount", number(0.5)}},
       [](auto& s, auto& o) {
         // The middle of the frame is not added here: 18.5 is far below the precision of a double
         // at 1e300 and would change nothing.
         radialBlur(s, o, {1e300, -1e300}, 0.5);
       },
       2e-5},
      {"mosaic",
       "Blur",
       {{"mode", choice(3)}, {"mosaicSize", number(5)}},
       [](auto& s, auto& o) { mosaicImage(s, o, 5); },
       1e-5},
      {"mosaic of 1.6 renders blocks of 2",
       "Blur",
       {{"mode", choice(3)}, {"mosaicSize", number(1.6)}},
       [](auto& s, auto& o) { mosaicImage(s, o, 2); },
       1e-5},
      {"mosaic of a stored 1e9 pixel block",
       "Blur",
       {{"mode", choice(3)}, {"mosaicSize", number(1e9)}},
       [](auto& s, auto& o) { mosaicImage(s, o, 1e9); },
       1e-5},
      {"sharpen",
       "Sharpen",
       {{"amount", number(0.8)}, {"radius", number(2)}},
       [](auto& s, auto& o) { sharpenImage(s, o, 0.8, 2, 0); },
       1e-5},
      {"sharpen with a radius past any picture",
       "Sharpen",
       {{"amount", number(1.5)}, {"radius", number(1e300)}},
       [](auto& s, auto& o) { sharpenImage(s, o, 1.5, 1e300, 0); },
       1e-5},
      {"sharpen of radius 0 is a copy",
       "Sharpen",
       {{"amount", number(2)}, {"radius", number(0)}},
       [](auto& s, auto& o) { o = s; },
       0},
      {"lens defaults",
       "Lens",
       {},
       [=](auto& s, auto& o) {
         // Spells out the Lens defaults in library terms: a radius of half the frame height, 30
         // both ways, a curve of 2 and a scale of 1. A changed default has to be changed here too.
         lensWarp(s, o, {mx, my}, 0.5 * kH, 30, 30, 2, 1, 1);
       },
       5e-4},
      {"lens across and up apart, own curve clamped, zoomed",
       "Lens",
       {{"separateXY", boolean(true)},
        {"amountXY", pair(0, 40)},
        {"exponential", boolean(true)},
        {"curve", number(0.01)},
        {"scale", number(120)},
        {"centre", pair(2, -3)},
        {"radius", number(80)}},
       [=](auto& s, auto& o) {
         // Percentages become factors: radius 80 is 0.8 of the height and scale 120 is 1.2. The
         // stored curve of 0.01 is raised to 0.05, and it counts only because "exponential" is on.
         lensWarp(s, o, {mx + 2, my - 3}, 0.8 * kH, 0, 40, 0.05, 1, 1.2);
       },
       5e-4},
      {"lens pinch past the range, scale below its floor",
       "Lens",
       {{"amount", number(-250)}, {"scale", number(5)}},
       [=](auto& s, auto& o) {
         // The amount is held at -100 and the scale of 5 percent, which would be 0.05, at 0.1.
         lensWarp(s, o, {mx, my}, 0.5 * kH, -100, -100, 2, 1, 0.1);
       },
       5e-4},
  };
}

class FilterNodes : public OnEveryPath {};

// The CPU pass is held to 1e-6 whatever the row says; the row's own tolerance applies to the
// compute paths alone.
TEST_P(FilterNodes, RenderLikeThePictureLibrary) {
  const ImagePtr source = picture(kW, kH, 5, Cover::Holes);
  for (const FilterCase& c : filterCases()) {
    SCOPED_TRACE(c.label);
    auto fx = instance(c.node, kW, kH, c.params);
    ASSERT_TRUE(fx);
    ImageBuffer want;
    c.reference(*source, want);
    std::vector<float> got = render(*fx, {{"Source", still(source)}});
    // Has to stop the test on a mismatch, because the loop below writes into the result at offsets
    // worked out from the frame size.
    ASSERT_EQ(got.size(), want.pixels.size());
    // Loose pixels are overwritten with the reference, which takes them out of the comparison. The
    // CPU pass gets no such allowance.
    if (c.loose && GetParam() != Path::Cpu)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (c.loose(x, y)) std::copy_n(want.at(x, y), 4, got.data() + (std::size_t(y) * kW + x) * 4);
    EXPECT_TRUE(samePixels(got, want.pixels, GetParam() == Path::Cpu ? 1e-6f : float(c.tolerance)));
  }
}

// A missing input must still give a frame of full size, equal float for float to a fresh buffer.
TEST_P(FilterNodes, WithoutSourceTheOutputIsTheFilteredEmptyPicture) {
  for (const char* node : {"Blur", "Sharpen", "Lens"}) {
    auto fx = instance(node, kW, kH, {{"size", pair(9, 9)}, {"amount", number(60)}});
    ASSERT_TRUE(fx);
    EXPECT_TRUE(samePixels(render(*fx, {}), ImageBuffer(kW, kH).pixels)) << node;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FilterNodes, kAllPaths, pathLabel);

// ---- what the compute path runs

TEST(FilterKernels, BlurCostsTheSameRunsAtAnyRadius) {
  // The three sizes give box radii of 1 (2 / 3 rounded), 167 (500 / 3 rounded) and 1000000 (the
  // held 3e6 / 3).
  const ImagePtr source = picture(kW, kH, 6, Cover::Opaque);
  std::vector<std::vector<int>> sequences;
  for (const double size : {2.0, 500.0, 1e9}) {
    auto fx = instance("Blur", kW, kH, {{"size", pair(size, size)}});
    ASSERT_TRUE(fx);
    const auto runs = recordedRender(*fx, {{"Source", still(source)}});
    sequences.push_back(idsOf(runs));
    // Each pass takes a third of the size, and a stored size past any picture is held at a radius
    // that still fits the kernel's int.
    for (const KernelRun& r : runsOf(runs, qmBoxHId))
      EXPECT_EQ(r.as<QmBoxParams>().r, std::lround(std::min(size, 3e6) / 3.0)) << size;
    EXPECT_EQ(runsOf(runs, qmBoxHId).size(), 3u) << size;
    EXPECT_EQ(runsOf(runs, qmBoxVId).size(), 3u) << size;
    for (const KernelRun& r : runsOf(runs, qmBoxVId)) EXPECT_EQ(r.gx, kW) << "one cell a column";
    for (const KernelRun& r : runsOf(runs, qmBoxHId)) EXPECT_EQ(r.gx, kH) << "one cell a row";
  }
  // Compares ids in order, so an extra pass or a swapped row and column pass at a larger radius
  // fails too.
  EXPECT_EQ(sequences[0], sequences[1]);
  EXPECT_EQ(sequences[0], sequences[2]);
}

// The whole ordered list has to match. An axis whose third of the size rounds to 0 gets no passes:
// a vertical size of 1.4 gives 0.47, which leaves the three row passes alone.
TEST(FilterKernels, SequencesOfTheModes) {
  const ImagePtr source = picture(kW, kH, 7, Cover::Opaque);
  struct Case {
    const char* label;
    const char* node;
    ParamMap params;
    std::vector<int> kernels;
  };
  const Case cases[] = {
      {"size 2 each way: one box radius a pass, six passes straight from the source",
       "Blur",
       {{"size", pair(2, 2)}},
       {qmBoxHId, qmBoxHId, qmBoxHId, qmBoxVId, qmBoxVId, qmBoxVId}},
      {"vertical only: three column passes",
       "Blur",
       {{"size", pair(0, 9)}, {"linkSize", boolean(false)}},
       {qmBoxVId, qmBoxVId, qmBoxVId}},
      {"horizontal only: three row passes",
       "Blur",
       {{"size", pair(9, 1.4)}, {"linkSize", boolean(false)}},
       {qmBoxHId, qmBoxHId, qmBoxHId}},
      {"directional", "Blur", {{"mode", choice(1)}, {"length", number(200)}}, {qmDirBlurId}},
      {"radial", "Blur", {{"mode", choice(2)}}, {qmRadialBlurId}},
      {"mosaic", "Blur", {{"mode", choice(3)}}, {qmMosaicBlocksId, qmMosaicFillId}},
      {"sharpen: the blurred copy, its six passes, the mask",
       "Sharpen",
       {},
       {qmCopyId, qmBoxHId, qmBoxHId, qmBoxHId, qmBoxVId, qmBoxVId, qmBoxVId, qmSharpenId}},
      {"lens", "Lens", {}, {qmLensId}},
      {"lens of no amount, scaled", "Lens", {{"amount", number(0)}, {"scale", number(120)}}, {qmLensId}},
  };
  for (const Case& c : cases) {
    auto fx = instance(c.node, kW, kH, c.params);
    ASSERT_TRUE(fx) << c.label;
    EXPECT_EQ(idsOf(recordedRender(*fx, {{"Source", still(source)}})), c.kernels) << c.label;
  }
}

TEST(FilterKernels, BlocksCarryTheSettings) {
  const ImagePtr source = picture(kW, kH, 8, Cover::Opaque);
  {
    auto fx = instance("Blur", kW, kH, {{"mode", choice(1)}, {"length", number(200)}, {"angle", number(90)}});
    ASSERT_TRUE(fx);
    // at(0) throws when nothing was recorded, which fails the test instead of reading a block that
    // isn't there.
    const auto p = recordedRender(*fx, {{"Source", still(source)}}).at(0).as<QmDirBlurParams>();
    // A streak of 200 pixels is sampled 96 times, fewer than once a pixel.
    EXPECT_EQ(p.samples, 96);
    // Checked with an absolute margin because the cosine of 90 degrees need not come out as
    // exactly 0, and a relative comparison with 0 leaves next to no room.
    EXPECT_NEAR(p.dx, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(p.dy, 1.0f);
  }
  {
    auto fx = instance("Lens", kW, kH, {{"amount", number(0)}, {"scale", number(120)}});
    ASSERT_TRUE(fx);
    const auto p = recordedRender(*fx, {{"Source", still(source)}}).at(0).as<QmLensParams>();
    // Scaling alone still needs the kernel, with the warp itself switched off.
    EXPECT_EQ(p.lensOn, 0);
    EXPECT_FLOAT_EQ(p.scale, 1.2f);
  }
  {
    auto fx = instance("Lens", kW, kH, {{"separateXY", boolean(true)}, {"amountXY", pair(0, 40)}});
    ASSERT_TRUE(fx);
    const auto p = recordedRender(*fx, {{"Source", still(source)}}).at(0).as<QmLensParams>();
    EXPECT_EQ(p.lensOn, 1);
    EXPECT_FLOAT_EQ(p.zx, 1.0f);
    // Both factors fit 2^(amount / 25): an amount of 0 gives 1, and 40 gives 2^1.6, about 3.03.
    // One axis with an amount is enough to switch the lens on.
    EXPECT_FLOAT_EQ(p.zy, std::exp2(1.6f));
    EXPECT_FLOAT_EQ(p.curve, 2.0f) << "the curve is 2 unless the exponential curve is on";
  }
}

// The offsets are half the frame modulo the block, which puts a grid line on the middle: 960 % 16
// = 0 and 540 % 16 = 12. The counts fit one cell ahead of the offset plus the blocks after it: 1 +
// 1920 / 16 = 121 across, even though that first cell is empty at offset 0, and 1 + 1068 / 16
// rounded up = 68 down.
TEST(FilterKernels, MosaicGridIsCentredOnTheFrame) {
  const int w = 1920, h = 1080;
  const ImagePtr source = picture(w, h, 9, Cover::Opaque);
  auto fx = instance("Blur", w, h, {{"mode", choice(3)}, {"mosaicSize", number(16)}});
  ASSERT_TRUE(fx);
  const auto blocks = runsOf(recordedRender(*fx, {{"Source", still(source)}}), qmMosaicBlocksId);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].gx, 121);
  EXPECT_EQ(blocks[0].gy, 68);
  const auto p = blocks[0].as<QmMosaicParams>();
  EXPECT_EQ(p.block, 16);
  EXPECT_EQ(p.ox, 0);
  EXPECT_EQ(p.oy, 12);
}

TEST(FilterKernels, SourceOffTheFrameFailsWithoutRunningAKernel) {
  // A source one row shorter than the output does not cover it.
  const ImagePtr shifted = picture(kW, kH - 1, 10, Cover::Opaque);
  // Default settings serve here because none of the three nodes is an identity with them; a node
  // that passed its source on would run no kernel for another reason.
  for (const char* node : {"Blur", "Sharpen", "Lens"}) {
    auto fx = instance(node, kW, kH);
    ASSERT_TRUE(fx);
    // The recorder keeps its runs between renders, so those of earlier nodes or tests would
    // otherwise be counted.
    recorder().runs.clear();
    gpu::overrideGpu(&recorder());
    fx->computeAllowed = true;
    ImagePtr out = fx->render(1.0, {{"Source", still(shifted)}});
    // The device is taken out before the checks, and nothing between installing and removing it
    // can return early, so later tests don't render on the recorder.
    gpu::overrideGpu(nullptr);
    EXPECT_FALSE(fx->lastRenderOnGpu) << node;
    EXPECT_TRUE(recorder().runs.empty()) << node;
    EXPECT_TRUE(out) << node << ": the host renders it on the CPU instead";
  }
}

// ---- identity

TEST(FilterNodes, IdentityRules) {
  // The last field of a row says whether the source is passed on. Several rows come in pairs that
  // bracket a threshold: a streak of 0.4 against 0.5, a radial amount of 0.0001 against 0.0002,
  // and mosaic blocks of 1.2 and 1.6, which round to 1 and 2. With no lens amount, a scale that is
  // NaN or 0 counts as no scaling, while an infinite one does not.
  expectIdentities({
      {"blur defaults", "Blur", {}, false},
      {"linked sizes follow the horizontal one", "Blur", {{"size", pair(1.4, 50)}}, true},
      {"unlinked, the vertical size counts",
       "Blur",
       {{"size", pair(1.4, 50)}, {"linkSize", boolean(false)}},
       false},
      {"a broken size blurs nothing", "Blur", {{"size", pair(kNaN, kNaN)}}, true},
      {"directional streak under half a pixel", "Blur", {{"mode", choice(1)}, {"length", number(0.4)}}, true},
      {"directional streak", "Blur", {{"mode", choice(1)}, {"length", number(0.5)}}, false},
      {"radial of no amount", "Blur", {{"mode", choice(2)}, {"amount", number(0.0001)}}, true},
      {"radial", "Blur", {{"mode", choice(2)}, {"amount", number(0.0002)}}, false},
      {"mosaic of 1.2", "Blur", {{"mode", choice(3)}, {"mosaicSize", number(1.2)}}, true},
      {"mosaic of 1.6", "Blur", {{"mode", choice(3)}, {"mosaicSize", number(1.6)}}, false},
      {"sharpen defaults", "Sharpen", {}, false},
      {"sharpen of amount 0", "Sharpen", {{"amount", number(0)}}, true},
      {"lens defaults", "Lens", {}, false},
      {"lens of amount 0", "Lens", {{"amount", number(0)}}, true},
      {"lens of amount 0 scaled", "Lens", {{"amount", number(0)}, {"scale", number(120)}}, false},
      {"lens apart, one amount", "Lens", {{"separateXY", boolean(true)}, {"amountXY", pair(0, 1e-6)}}, false},
      {"lens apart, no amount", "Lens", {{"separateXY", boolean(true)}, {"amountXY", pair(0, 0)}}, true},
      {"lens of amount 0, a stored infinite scale",
       "Lens",
       {{"amount", number(0)}, {"scale", number(kInf)}},
       false},
      {"lens of a broken amount and a stored scale of 0",
       "Lens",
       {{"amount", number(kNaN)}, {"scale", number(0)}},
       true},
      {"lens of amount 0, a stored broken scale",
       "Lens",
       {{"amount", number(0)}, {"scale", number(kNaN)}},
       true},
  });
}

}  // namespace blur_sharpen_lens_test
}  // namespace nuvrel::builtintest
