// The compute suite inside a compute pass: argument checks, handles limited to the pass, launches
// kept inside their destination, scratch images, and the same picture from the CPU and the
// OpenCL device.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/ofxhost/ComputePass.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel {
namespace {

// The suite is looked up at each call and dereferenced unchecked, so a null from
// `suites::compute()` would end the whole test program.
const QuenmarkComputeSuiteV1& suite() { return *suites::compute(); }

// Fields not set here stay zero. The block carries the picture's size separately from the launch
// grid, so a test can make the two disagree.
QmFillParams fillBlock(int w, int h, float r, float g, float b, float a) {
  QmFillParams p{};
  p.w = w;
  p.h = h;
  p.rgba[0] = r;
  p.rgba[1] = g;
  p.rgba[2] = b;
  p.rgba[3] = a;
  return p;
}

// Four floats per pixel. It checks with EXPECT because ASSERT needs a function returning void, so
// a failed download is reported and the zeros in `host` go back to the caller. Call `finish` on
// the device first, as the callers here do.
std::vector<float> download(const gpu::DeviceImage& image) {
  std::vector<float> host(std::size_t(image.width) * std::size_t(image.height) * 4);
  EXPECT_TRUE(image.device.download(image, host.data()));
  return host;
}

// A compute pass on the CPU device, current on this thread for the fixture's life.
class ComputeSuiteTest : public ::testing::Test {
 protected:
  ComputeSuiteTest() { pass.device = gpu::cpu(); }
  // `size` can be set apart from the block so that a test can claim fewer bytes than the kernel
  // needs; the inputs and the table are left out.
  OfxStatus fill(void* dst, int gx, int gy, const QmFillParams& p, int size = int(sizeof(QmFillParams))) {
    return suite().run(qmFillId, gx, gy, dst, nullptr, nullptr, nullptr, nullptr, 0, &p, size);
  }
  // Must stay declared before `scope`, which is built from it. Members go in reverse order, so the
  // pass stops being current before it is destroyed. The device is set in the constructor's body,
  // after the scope has opened.
  ComputePass pass;
  ComputePassScope scope{pass};
};

TEST_F(ComputeSuiteTest, ArgumentsOutsideTheirRangesAreRefusedBeforeAnyDeviceSeesThem) {
  // A picture of 65536 x 1 lets the widest accepted grid fit its destination. It has to come from
  // an ImageBuffer, as the suite's own scratch images stop at sides of 32768.
  ImageBuffer wide(65536, 1);
  void* dst = pass.handle(wide);
  ASSERT_TRUE(dst);
  float table[3] = {1, 2, 3};
  const QmFillParams p = fillBlock(65536, 1, 0, 0, 0, 1);
  struct Case {
    int gx, gy, blockSize, tableCount;
    const float* table;
    OfxStatus expected;
  };
  const int whole = int(sizeof p);
  // Columns are grid, block size, table count, table and answer. The accepted rows sit on the
  // edge: a grid 65536 wide passes and 65537 does not. A count of 3 needs a table behind it, and a
  // count of -1 is refused even with one.
  const Case cases[] = {
      {65536, 1, whole, 0, nullptr, kOfxStatOK},       {65537, 1, whole, 0, nullptr, kOfxStatErrValue},
      {0, 1, whole, 0, nullptr, kOfxStatErrValue},     {1, 0, whole, 0, nullptr, kOfxStatErrValue},
      {1, 65537, whole, 0, nullptr, kOfxStatErrValue}, {1, 1, 7, 0, nullptr, kOfxStatErrValue},
      {1, 1, 4097, 0, nullptr, kOfxStatErrValue},      {1, 1, whole, 3, nullptr, kOfxStatErrValue},
      {1, 1, whole, -1, table, kOfxStatErrValue},      {1, 1, whole, 3, table, kOfxStatOK},
  };
  for (const Case& c : cases)
    EXPECT_EQ(suite().run(qmFillId, c.gx, c.gy, dst, nullptr, nullptr, nullptr, c.table, c.tableCount, &p,
                          c.blockSize),
              c.expected)
        << c.gx << "x" << c.gy << " block " << c.blockSize << " table " << c.tableCount;
  // A missing block is refused although its stated size is right.
  EXPECT_EQ(suite().run(qmFillId, 1, 1, dst, nullptr, nullptr, nullptr, nullptr, 0, nullptr, whole),
            kOfxStatErrValue);
  // A kernel number outside the list answers kOfxStatFailed, not the kOfxStatErrValue of a bad
  // argument.
  EXPECT_EQ(suite().run(qmKernelCount, 1, 1, dst, nullptr, nullptr, nullptr, nullptr, 0, &p, whole),
            kOfxStatFailed);
}

TEST_F(ComputeSuiteTest, LaunchesThatWouldWritePastTheDestinationAreRefused) {
  void* dst = pass.temporary(8, 4);
  // A second image of the same size, filled with known values, shows at the end whether a launch
  // aimed at `dst` wrote into it.
  void* neighbour = pass.temporary(8, 4);
  ASSERT_TRUE(dst && neighbour);
  ASSERT_EQ(fill(neighbour, 8, 4, fillBlock(8, 4, 0.5f, 0.5f, 0.5f, 1)), kOfxStatOK);

  struct Case {
    int kernel, gx, gy, w, h;
    OfxStatus expected;
  };
  // The destination holds 8 x 4 = 32 pixels, so 4 x 8 fits and 8 x 5 = 40 does not. 65536 x 65536
  // is 2^32, which would become 0 in 32 bits and seem to fit. The box kernels take a grid of one
  // dimension: qmBoxHId runs once per row, so 4 passes and 5 is refused, and qmBoxVId once per
  // column, so 8 passes and 9 is refused.
  const Case cases[] = {
      {qmFillId, 8, 4, 8, 4, kOfxStatOK},
      {qmFillId, 4, 8, 4, 8, kOfxStatOK},  // the same pixels seen as another shape
      {qmFillId, 64, 64, 64, 64, kOfxStatErrValue},
      {qmFillId, 8, 5, 8, 5, kOfxStatErrValue},
      {qmFillId, 9, 4, 8, 4, kOfxStatErrValue},  // a grid wider than the picture wraps into the next row
      {qmFillId, 8, 5, 8, 4, kOfxStatErrValue},
      {qmFillId, 8, 4, 0, 4, kOfxStatErrValue},
      {qmFillId, 8, 4, -8, -4, kOfxStatErrValue},
      {qmFillId, 1, 1, 65536, 65536, kOfxStatErrValue},  // w x h past 32 bits must not wrap small
      {qmBoxHId, 4, 1, 8, 4, kOfxStatOK},
      {qmBoxHId, 5, 1, 8, 4, kOfxStatErrValue},
      {qmBoxVId, 8, 1, 8, 4, kOfxStatOK},
      {qmBoxVId, 9, 1, 8, 4, kOfxStatErrValue},
  };
  for (const Case& c : cases) {
    // A fill block is longer than a box block and starts alike, so it serves both.
    const QmFillParams p = fillBlock(c.w, c.h, 1, 0, 0, 1);
    // The box kernels need an input, so they are given the destination itself; the fill takes
    // none.
    EXPECT_EQ(suite().run(c.kernel, c.gx, c.gy, dst, c.kernel == qmFillId ? nullptr : dst, nullptr, nullptr,
                          nullptr, 0, &p, int(sizeof p)),
              c.expected)
        << "kernel " << c.kernel << " grid " << c.gx << "x" << c.gy << " picture " << c.w << "x" << c.h;
  }
  // A block shorter than the kernel's own would be read past its end.
  EXPECT_EQ(fill(dst, 8, 4, fillBlock(8, 4, 1, 0, 0, 1), 16), kOfxStatErrValue);

  ASSERT_TRUE(pass.device->finish(pass.device->failureCount()));
  // The neighbour was filled with 0.5 and an alpha of 1, so both values are allowed. The launches
  // in the table fill with red (1, 0, 0, 1), whose zeros in green and blue would fail here.
  for (float v : download(*pass.image(neighbour))) ASSERT_TRUE(v == 0.5f || v == 1.0f);
}

// A parameter block as the bytes a plug-in hands over.
template <typename P>
std::vector<unsigned char> blockBytes(const P& p) {
  // Copies the object's raw bytes, so P has to be a plain struct without pointers to its own data.
  // The copy outlives the local block it was made from.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
  return std::vector<unsigned char>(bytes, bytes + sizeof p);
}

// The head every block starts with, for an 8 x 8 picture.
template <typename P>
P eightByEight() {
  // All other fields start at zero, so each builder below sets only what its case depends on.
  P p{};
  p.w = 8;
  p.h = 8;
  return p;
}

// The inputs a launch names: none, or a scratch picture of 1 x 1, 2 x 2 or 8 x 8.
enum Input { None, Tiny, Small, Whole };

// The block is kept as bytes so that one list can hold the parameters of many kernels.
struct ReadCase {
  const char* what;
  int kernel;
  std::vector<unsigned char> block;
  Input a, b, c;
  int tableCount;
  OfxStatus expected;
};

// Each case is launched on an 8 x 8 grid. Many come in pairs, one with exactly enough input or
// table and one just short of it, so a limit that moves by a single float is noticed.
std::vector<ReadCase> readCases() {
  // `sw` and `sh` are the source size the block claims, independent of the picture really passed.
  // The three ones on the diagonal make the matrix the identity.
  const auto warp = [](int sw, int sh) {
    auto p = eightByEight<QmWarpParams>();
    p.haveSrc = 1;
    p.sw = sw;
    p.sh = sh;
    p.m[0] = p.m[4] = p.m[8] = 1;
    return blockBytes(p);
  };
  // Each map takes 6 floats of the table: two maps need 12, so 11 is refused. With `clampEdges`
  // set, a source width of 0 is refused even when the table is complete.
  const auto warpMulti = [](int n, int clampEdges, int sw) {
    auto p = eightByEight<QmWarpMultiParams>();
    p.haveSrc = 1;
    p.n = n;
    p.clampEdges = clampEdges;
    p.sw = sw;
    p.sh = 8;
    return blockBytes(p);
  };
  // Three floats per entry. A 1D table of 16 needs 48, and a 3D one of 4 needs 4 x 4 x 4 x 3 =
  // 192, so 47 and 191 are refused. A shaper size of 0 means no shaper; 1 and -2 are refused.
  const auto lut = [](int size, int is3D, int shaperSize = 0) {
    auto p = eightByEight<QmLutParams>();
    p.haveSrc = 1;
    p.size = size;
    p.is3D = is3D;
    p.mx[0] = p.mx[1] = p.mx[2] = 1;
    p.mix = 1;
    p.shaperSize = shaperSize;
    p.smx[0] = p.smx[1] = p.smx[2] = 1;
    return blockBytes(p);
  };
  // Each point takes 3 floats, so 5 points need 15.
  const auto roto = [](int n) {
    auto p = eightByEight<QmRotoParams>();
    p.n = n;
    p.haveSrc = 1;
    return blockBytes(p);
  };
  // Tables lie one after another whether or not they are switched on. With only the fifth on, the
  // table must still reach its end: 5 x 8 = 40 floats.
  const auto curves = [](int size) {
    auto p = eightByEight<QmCurvesParams>();
    p.haveSrc = 1;
    p.size = size;
    p.on[4] = 1;  // the luminance curve, the fifth table
    return blockBytes(p);
  };
  // Same layout as the curves: the third table of 8 entries ends at 3 x 8 = 24, so 23 is refused.
  const auto hueCurves = [](int size) {
    auto p = eightByEight<QmHueCurvesParams>();
    p.haveSrc = 1;
    p.size = size;
    p.on[2] = 1;  // the luminance curve, the third table
    p.fullChroma = 1;
    return blockBytes(p);
  };
  // `ow` and `oh` give the size of the coarser level, passed as input b. 2 x 2 just fits the Small
  // picture; 4 x 4 would need 16 pixels where it has 4.
  const auto edgeUp = [](int ow, int oh) {
    auto p = eightByEight<QmEdgeLevelParams>();
    p.ow = ow;
    p.oh = oh;
    return blockBytes(p);
  };
  // With `glowOnly` set, input a may be missing. With `haveCoarse` set, input b must hold the 4 x
  // 4 level, and Small has only 4 of those 16 pixels.
  const auto glowFinal = [](int glowOnly, int haveCoarse) {
    auto p = eightByEight<QmGlowFinalParams>();
    p.ow = 4;
    p.oh = 4;
    p.glowOnly = glowOnly;
    p.haveCoarse = haveCoarse;
    return blockBytes(p);
  };
  // Whether input c is required depends on the preview mode: mode 4 is refused without it, mode 0
  // runs.
  const auto keyFinal = [](int preview) {
    auto p = eightByEight<QmKeyFinalParams>();
    p.preview = preview;
    return blockBytes(p);
  };
  // A radius of 1 << 20 is far wider than the picture and still accepted. At 0x7fffffff even r + 1
  // leaves the range of a 32-bit int.
  const auto box = [](int r) {
    auto p = eightByEight<QmBoxParams>();
    p.r = r;
    return blockBytes(p);
  };
  // The two flags say which inputs the kernel reads: a foreground that is flagged must cover the
  // picture, and one that is not flagged may be null.
  const auto blend = [](int haveBg, int haveFg) {
    auto p = eightByEight<QmBlendParams>();
    p.haveBg = haveBg;
    p.haveFg = haveFg;
    p.opacity = 1;
    return blockBytes(p);
  };
  const auto image = blockBytes(eightByEight<QmImageParams>());
  const OfxStatus ok = kOfxStatOK, refused = kOfxStatErrValue;
  return {
      {"copy of a whole picture", qmCopyId, image, Whole, None, None, 0, ok},
      {"copy from a 1 x 1 picture", qmCopyId, image, Tiny, None, None, 0, refused},
      {"copy from no picture", qmCopyId, image, None, None, None, 0, refused},
      {"halves read from a picture too small", qmFromHalfId, image, Small, None, None, 0, refused},
      {"warp over its own source size", qmWarpId, warp(1, 1), Tiny, None, None, 0, ok},
      {"warp with a source size past its picture", qmWarpId, warp(100000, 100000), Tiny, None, None, 0,
       refused},
      {"multi-warp with all its maps", qmWarpMultiId, warpMulti(2, 0, 8), Whole, None, None, 12, ok},
      {"multi-warp short of a map", qmWarpMultiId, warpMulti(2, 0, 8), Whole, None, None, 11, refused},
      {"edge-repeating multi-warp of no width", qmWarpMultiId, warpMulti(1, 1, 0), Whole, None, None, 6,
       refused},
      {"1D LUT with its whole table", qmLutId, lut(16, 0), Whole, None, None, 48, ok},
      {"1D LUT short of an entry", qmLutId, lut(16, 0), Whole, None, None, 47, refused},
      {"3D LUT short of an entry", qmLutId, lut(4, 1), Whole, None, None, 191, refused},
      {"LUT of one entry", qmLutId, lut(1, 0), Whole, None, None, 3, refused},
      // A shaper's entries follow the lattice's: 4^3 entries, then 6.
      {"3D LUT with its shaper", qmLutId, lut(4, 1, 6), Whole, None, None, 3 * (64 + 6), ok},
      {"3D LUT short of a shaper entry", qmLutId, lut(4, 1, 6), Whole, None, None, 3 * (64 + 6) - 1, refused},
      {"shaper of one entry", qmLutId, lut(4, 1, 1), Whole, None, None, 3 * (64 + 1), refused},
      {"shaper of a size below 0", qmLutId, lut(4, 1, -2), Whole, None, None, 3 * 64, refused},
      {"roto with all its points", qmRotoId, roto(5), Whole, None, None, 15, ok},
      {"roto short of a point", qmRotoId, roto(5), Whole, None, None, 14, refused},
      {"curves with the fifth table", qmCurvesId, curves(8), Whole, None, None, 40, ok},
      {"curves short of the fifth table", qmCurvesId, curves(8), Whole, None, None, 39, refused},
      {"curves of one entry", qmCurvesId, curves(1), Whole, None, None, 5, refused},
      {"hue curves short of the third table", qmHueCurvesId, hueCurves(8), Whole, None, None, 23, refused},
      {"hue curves of no entries", qmHueCurvesId, hueCurves(0), Whole, None, None, 0, refused},
      {"edge fill up from its coarser level", qmEdgeUpId, edgeUp(2, 2), Whole, Small, None, 0, ok},
      {"edge fill up from a level larger than given", qmEdgeUpId, edgeUp(4, 4), Whole, Small, None, 0,
       refused},
      {"edge fill up from a level of no width", qmEdgeUpId, edgeUp(0, 2), Whole, Small, None, 0, refused},
      {"glow final without its picture", qmGlowFinalId, glowFinal(0, 0), Whole, None, None, 0, refused},
      {"glow final alone without the picture", qmGlowFinalId, glowFinal(1, 0), None, None, Whole, 0, ok},
      {"glow final with a coarse level too small", qmGlowFinalId, glowFinal(0, 1), Whole, Small, Whole, 0,
       refused},
      {"key preview of the source without it", qmKeyFinalId, keyFinal(4), Whole, Whole, None, 0, refused},
      {"key result without the source", qmKeyFinalId, keyFinal(0), Whole, Whole, None, 0, ok},
      {"box blur of a radius past any picture", qmBoxHId, box(1 << 20), Whole, None, None, 0, ok},
      {"box blur of a radius that overflows", qmBoxHId, box(0x7fffffff), Whole, None, None, 0, refused},
      {"blend over a 1 x 1 foreground", qmBlendId, blend(1, 1), Whole, Tiny, None, 0, refused},
      {"blend of a background alone", qmBlendId, blend(1, 0), Whole, None, None, 0, ok},
      {"mask mix with a 1 x 1 mask", qmMaskMixId, image, Whole, Whole, Tiny, 0, refused},
  };
}

// Runs every case through the suite on `device`. Refused launches leave their destination as it
// was; accepted ones read only inside what they were given (the sanitizer build checks that).
void expectReadsChecked(gpu::Device& device) {
  // Handles belong to one pass, so each device gets a pass and images of its own.
  ComputePass pass;
  pass.device = &device;
  ComputePassScope scope(pass);
  // Indexed by Input, so the order must match the enum: None is the null at 0, then Tiny, Small
  // and Whole.
  void* images[4] = {nullptr, pass.temporary(1, 1), pass.temporary(2, 2), pass.temporary(8, 8)};
  void* untouched = pass.temporary(8, 8);
  void* scratch = pass.temporary(8, 8);
  ASSERT_TRUE(images[1] && images[2] && images[3] && untouched && scratch);
  // Alpha is 0.5 too, so one comparison serves every float of `untouched` at the end.
  const QmFillParams grey = fillBlock(8, 8, 0.5f, 0.5f, 0.5f, 0.5f);
  for (void* image : {images[3], untouched})
    ASSERT_EQ(
        suite().run(qmFillId, 8, 8, image, nullptr, nullptr, nullptr, nullptr, 0, &grey, int(sizeof grey)),
        kOfxStatOK);
  for (const ReadCase& c : readCases()) {
    // Holds exactly `tableCount` floats, so that a read past the count also leaves the vector's
    // elements. An empty table is passed as null.
    const std::vector<float> table(std::size_t(c.tableCount), 0.25f);
    // Launches expected to pass write to `scratch`; those expected to be refused aim at
    // `untouched`, which must keep its grey.
    void* dst = c.expected == kOfxStatOK ? scratch : untouched;
    EXPECT_EQ(suite().run(c.kernel, 8, 8, dst, images[c.a], images[c.b], images[c.c],
                          table.empty() ? nullptr : table.data(), c.tableCount, c.block.data(),
                          int(c.block.size())),
              c.expected)
        << c.what << " on " << device.name();
    // Finished inside the loop, while this case's table still exists, and so that a device failure
    // is reported under the case that caused it.
    ASSERT_TRUE(device.finish(device.failureCount())) << c.what;
  }
  for (float v : download(*pass.image(untouched))) ASSERT_EQ(v, 0.5f);
}

TEST(ComputeSuiteReads, LaunchesThatWouldReadPastAnInputOrTheTableAreRefused) {
  // The CPU goes first because GTEST_SKIP leaves the test; its cases are checked even on a machine
  // without a GPU device.
  expectReadsChecked(*gpu::cpu());
  gpu::Device* hardware = gpu::gpuHardware();
  if (!hardware) GTEST_SKIP() << "no OpenCL device on this machine: " << gpu::gpuStatus();
  expectReadsChecked(*hardware);
}

TEST_F(ComputeSuiteTest, OnlyImagesHandedOutInThisPassAreAccepted) {
  void* own = pass.temporary(4, 4);
  ASSERT_TRUE(own);
  const QmFillParams p = fillBlock(4, 4, 1, 1, 1, 1);
  // A real image of the right size on the same device, but allocated directly and not through the
  // pass, so only the pass's own list can tell it apart.
  gpu::DeviceImagePtr foreign = gpu::cpu()->allocate(4, 4, false);
  EXPECT_EQ(fill(foreign.get(), 4, 4, p), kOfxStatErrBadHandle);
  // The foreign image is refused as an input as well as a destination. The fill block can stand in
  // for the copy's because it too starts with the picture's size.
  EXPECT_EQ(suite().run(qmCopyId, 4, 4, own, foreign.get(), nullptr, nullptr, nullptr, 0, &p, int(sizeof p)),
            kOfxStatErrBadHandle);
  EXPECT_EQ(fill(nullptr, 4, 4, p), kOfxStatErrBadHandle);

  void* earlier = nullptr;
  {
    // A pass opened inside the fixture's takes over as the current one, and its scope hands back
    // to the outer pass at the closing brace.
    ComputePass previous;
    previous.device = gpu::cpu();
    ComputePassScope inner(previous);
    earlier = previous.temporary(4, 4);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(fill(earlier, 4, 4, p), kOfxStatOK);
  }
  EXPECT_EQ(currentComputePass(), &pass);
  // `earlier` worked while its pass was current. Now it is only an old address, which must be
  // refused like any other unknown handle.
  EXPECT_EQ(fill(earlier, 4, 4, p), kOfxStatErrBadHandle);
  EXPECT_EQ(fill(own, 4, 4, p), kOfxStatOK);
}

TEST_F(ComputeSuiteTest, AnImageHandedOutStaysValidForThePassAfterItsPictureIsGone) {
  void* handle = nullptr;
  {
    // The picture is destroyed at the end of this block, before the fill below uses its handle;
    // the pass has to keep the device image alive by itself.
    auto picture = std::make_shared<ImageBuffer>(4, 4);
    handle = pass.handle(*picture);
    ASSERT_TRUE(handle);
  }
  ASSERT_EQ(fill(handle, 4, 4, fillBlock(4, 4, 0.5f, 0.25f, 1, 1)), kOfxStatOK);
  ASSERT_TRUE(pass.device->finish(pass.device->failureCount()));
  const std::vector<float> pixels = download(*pass.image(handle));
  // Steps over whole pixels. Exact comparison works because 0.5 and 0.25 are stored exactly in a
  // float.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i], 0.5f);
    EXPECT_EQ(pixels[i + 1], 0.25f);
  }
}

TEST_F(ComputeSuiteTest, AnswersOnlyOnTheThreadRunningThePass) {
  void* dst = pass.temporary(2, 2);
  ASSERT_TRUE(dst);
  const QmFillParams p = fillBlock(2, 2, 1, 1, 1, 1);
  // Both start as OK, so the checks pass only if the worker really received a refusal.
  OfxStatus runStatus = kOfxStatOK, temporaryStatus = kOfxStatOK;
  std::thread worker([&] {
    runStatus = fill(dst, 2, 2, p);
    void* image = nullptr;
    temporaryStatus = suite().temporary(2, 2, &image);
  });
  // The statuses are plain variables written by the worker, so they may be read only after the
  // join.
  worker.join();
  EXPECT_EQ(runStatus, kOfxStatErrBadHandle);
  EXPECT_EQ(temporaryStatus, kOfxStatErrBadHandle);
}

TEST_F(ComputeSuiteTest, ScratchImagesHaveSidesFromOneTo32768) {
  struct Case {
    int w, h;
    OfxStatus expected;
  };
  const Case cases[] = {{32768, 1, kOfxStatOK},
                        {1, 32768, kOfxStatOK},
                        {32769, 1, kOfxStatErrMemory},
                        {0, 4, kOfxStatErrMemory},
                        {4, -1, kOfxStatErrMemory}};
  for (const Case& c : cases) {
    // Starts as some non-null address, so that the null expected after a refusal must have been
    // written by the suite.
    void* image = &pass;
    EXPECT_EQ(suite().temporary(c.w, c.h, &image), c.expected) << c.w << "x" << c.h;
    if (c.expected == kOfxStatOK) {
      // ASSERT, since the next lines dereference the result.
      ASSERT_TRUE(pass.image(image));
      EXPECT_EQ(pass.image(image)->width, c.w);
      EXPECT_EQ(pass.image(image)->height, c.h);
    } else {
      EXPECT_EQ(image, nullptr);
    }
  }
  EXPECT_EQ(suite().temporary(4, 4, nullptr), kOfxStatErrBadHandle);
}

// Without the fixture no outer pass exists, so after the throw the current pass must be null and
// the suite must refuse to answer.
TEST(ComputePassScopeTest, APassEndedByAnExceptionIsNoLongerCurrent) {
  ComputePass pass;
  pass.device = gpu::cpu();
  try {
    // Lives inside the try block, so unwinding destroys it before the handler runs.
    ComputePassScope scope(pass);
    ASSERT_EQ(currentComputePass(), &pass);
    throw std::runtime_error("plug-in failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(currentComputePass(), nullptr);
  void* image = nullptr;
  EXPECT_EQ(suite().temporary(4, 4, &image), kOfxStatErrBadHandle);
}

// Copies a picture and fills part of another through the suite on `device`; the pictures come
// back to host memory.
std::vector<float> renderThrough(gpu::Device& device, const ImageBuffer& source) {
  ComputePass pass;
  pass.device = &device;
  ComputePassScope scope(pass);
  // The pass is given a copy, which leaves `source` as it was for the next device.
  ImageBuffer input = source;
  void* in = pass.handle(input);
  void* out = pass.temporary(source.width, source.height);
  EXPECT_TRUE(in && out);
  QmImageParams copy{};
  copy.w = source.width;
  copy.h = source.height;
  EXPECT_EQ(
      suite().run(qmCopyId, copy.w, copy.h, out, in, nullptr, nullptr, nullptr, 0, &copy, int(sizeof copy)),
      kOfxStatOK);
  // The block names the whole picture while the launch grid is only 3 x 2, so the fill touches the
  // first three pixels of the first two rows and leaves the rest of the copy.
  const QmFillParams corner = fillBlock(source.width, source.height, 0.25f, 0.5f, 0.75f, 1);
  EXPECT_EQ(
      suite().run(qmFillId, 3, 2, out, nullptr, nullptr, nullptr, nullptr, 0, &corner, int(sizeof corner)),
      kOfxStatOK);
  // Both launches write `out`, the fill over the copy; they must be done before the download.
  EXPECT_TRUE(device.finish(device.failureCount()));
  return download(*pass.image(out));
}

TEST(ComputeSuiteDevices, TheCpuAndTheOpenClDeviceGiveTheSamePicture) {
  // Unequal, odd sides make a swapped width and height show up.
  ImageBuffer source(7, 5);
  // A row is 7 x 4 = 28 floats and the pattern repeats after 13, so each row starts two steps
  // further on: row 0 at 0, row 1 at 2/13. A shifted or repeated row therefore differs.
  for (std::size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = float(i % 13) / 13.0f;
  // What the two kernels make, worked out here: a copy, then the bottom-left 3 x 2 cells filled.
  std::vector<float> expected = source.pixels;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Rows are 7 pixels long without padding: x = 2, y = 1 is pixel 9, which starts at float 36.
      float* px = expected.data() + (std::size_t(y) * 7 + std::size_t(x)) * 4;
      px[0] = 0.25f, px[1] = 0.5f, px[2] = 0.75f, px[3] = 1.0f;
    }
  // Compared exactly, without a tolerance, because the kernels only copy values and write
  // constants.
  EXPECT_EQ(renderThrough(*gpu::cpu(), source), expected);
  gpu::Device* hardware = gpu::gpuHardware();
  if (!hardware) GTEST_SKIP() << "no OpenCL device on this machine: " << gpu::gpuStatus();
  EXPECT_EQ(renderThrough(*hardware, source), expected);
}

}  // namespace
}  // namespace nuvrel
