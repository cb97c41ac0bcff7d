// The GPU device on OpenCL: the same results as the CPU device, the run contract (refusals,
// grids, work-groups, the in-flight limit, failures) and the device choice without OpenCL.
// On a machine without an OpenCL platform the device cases skip; the choice is tested anyway.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/KernelLibrary.h"
#include "engine/gpu/OpenClCache.h"
#include "engine/gpu/OpenClDevice.h"
#include "engine/gpu/Residency.h"
#include "tests/gpu/FamilyKernelSupport.h"
#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::gpu {
namespace open_cl_device_test {

using testing::awkwardPicture;
using testing::ChildResult;
using testing::Pixels;
using testing::runSelf;

// Every test process of this program shares one compiler cache in the build folder: the kernels
// compile cold once, and no test writes into the real home's cache.
const bool kCacheChosen = [] {
  setenv("POCL_CACHE_DIR", (std::string(ZELVO_BINARY_DIR) + "/pocl-cache").c_str(), 0);
  return true;
}();

// How every standard signal is handled: the handler and the flags a program sets (the C
// library adds a flag of its own to every handler it installs, which tells nothing here).
std::vector<std::pair<void*, int>> signalHandlers() {
  std::vector<std::pair<void*, int>> out;
  for (int s = 1; s < 32; ++s) {
    struct sigaction a {};
    sigaction(s, nullptr, &a);
    void* handler = (a.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(a.sa_sigaction)
                                              : reinterpret_cast<void*>(a.sa_handler);
    out.emplace_back(handler,
                     a.sa_flags & (SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER | SA_RESTART));
  }
  return out;
}

// Run as a child of the tests below, in a process of its own, and ended before any test starts:
// "choice" reports the device choice, "signals" the signals whose handling making and using the
// GPU device changed.
constexpr const char* kProbeVariable = "ZELVO_DEVICE_CHOICE_PROBE";
const bool kProbed = [] {
  const char* mode = std::getenv(kProbeVariable);
  if (!mode) return false;
  chooseOpenClKernelCache();  // as a program's main does, before any thread
  if (std::string(mode) == "signals") {
    const auto before = signalHandlers();
    if (Device* device = gpuHardware()) {
      DeviceImagePtr image = device->allocate(5, 3, false);
      QmImageParams p{};
      p.w = 5, p.h = 3;
      device->run(qmClearId, 5, 3, image.get(), nullptr, nullptr, nullptr, nullptr, 0, &p, sizeof p);
      device->finish(device->failureCount());
    }
    const auto after = signalHandlers();
    std::printf("device=%d changed:", gpuHardware() ? 1 : 0);
    for (std::size_t i = 0; i < before.size(); ++i)
      if (before[i] != after[i]) std::printf(" %zu", i + 1);
    std::printf("\n");
  } else if (std::string(mode) == "giveup") {
    // A making given up at once, then one asked for in full, then a give-up once it is made.
    const auto giveUp = [] { return true; };
    const Device* givenUp = active(giveUp);
    const Device* made = active();
    std::printf("given up=%s\nthen=%s\nafter=%s\n", givenUp ? "device" : "none",
                made == cpu()                  ? "cpu"
                : made && made->backend() == 2 ? "opencl"
                                               : "other",
                active(giveUp) == made ? "same" : "other");
  } else {
    std::printf("hardware=%d\nstatus=%s\ngpu=%d\nactive=%s\n", gpuHardware() ? 1 : 0, gpuStatus().c_str(),
                gpu() ? 1 : 0, active() == cpu() ? "cpu" : "other");
  }
  std::fflush(stdout);
  std::_Exit(0);
}();

bool openClPlatformPresent() {
  cl_uint count = 0;
  return clGetPlatformIDs(0, nullptr, &count) == CL_SUCCESS && count > 0;
}

// ---- Pure parts: work-groups and the device preference ---------------------------------------

TEST(OpenClWorkGroups, FollowTheKernelsLimitAndCoverTheGrid) {
  struct Case {
    int gx, gy;
    std::size_t m;
    std::size_t local[2];
    std::size_t groups[2];
  };
  const Case cases[] = {
      {1000, 1, 1024, {64, 1}, {16, 1}},
      {1920, 1080, 1024, {16, 16}, {120, 68}},
      {1920, 1080, 128, {16, 8}, {120, 135}},
      {1920, 1080, 256, {16, 16}, {120, 68}},
      {37, 23, 4096, {16, 16}, {3, 2}},
      {100, 1, 32, {32, 1}, {4, 1}},
      {1, 1, 4096, {64, 1}, {1, 1}},
      {37, 23, 20, {16, 1}, {3, 23}},
      // A kernel that allows fewer than 16 work-items a group must get a group it accepts.
      {37, 23, 8, {8, 1}, {5, 23}},
  };
  for (const Case& c : cases) {
    const WorkGroup g = workGroupFor(c.gx, c.gy, c.m);
    const std::string label = std::to_string(c.gx) + "x" + std::to_string(c.gy) + " m=" + std::to_string(c.m);
    EXPECT_EQ(g.local[0], c.local[0]) << label;
    EXPECT_EQ(g.local[1], c.local[1]) << label;
    EXPECT_LE(g.local[0] * g.local[1], c.m) << label;
    EXPECT_EQ(g.global[0], c.groups[0] * c.local[0]) << label;
    EXPECT_EQ(g.global[1], c.groups[1] * c.local[1]) << label;
  }
}

TEST(OpenClDeviceChoice, PrefersTheFirstGpuElseTheFirstDevice) {
  struct Case {
    std::vector<cl_device_type> types;
    int chosen;
    int chosenWithoutProcessor;
  };
  const cl_device_type cpuType = CL_DEVICE_TYPE_CPU, gpuType = CL_DEVICE_TYPE_GPU;
  const Case cases[] = {
      {{}, -1, -1},
      {{cpuType}, 0, -1},
      {{cpuType | CL_DEVICE_TYPE_DEFAULT, cpuType}, 0, -1},
      {{cpuType, gpuType}, 1, 1},
      {{CL_DEVICE_TYPE_ACCELERATOR, gpuType, gpuType}, 1, 1},
      {{cpuType, CL_DEVICE_TYPE_ACCELERATOR}, 0, 1},
      {{gpuType | CL_DEVICE_TYPE_DEFAULT, cpuType}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preferredDevice(c.types), c.chosen) << c.types.size();
    EXPECT_EQ(preferredDevice(c.types, false), c.chosenWithoutProcessor) << c.types.size();
  }
}

TEST(OpenClDeviceChoice, AProcessorServesAsTheGpuOnlyWhenAllowed) {
  std::string error;
  const std::unique_ptr<Device> any = createOpenClDevice(error);
  if (!any) GTEST_SKIP() << "no OpenCL device: " << error;
  const std::unique_ptr<Device> gpuOnly = createOpenClDevice(error, nullptr, false);
  // Only a machine whose OpenCL devices are all processors (PoCL alone) shows the refusal.
  if (gpuOnly) GTEST_SKIP() << "this machine has an OpenCL GPU: " << gpuOnly->name();
  EXPECT_NE(error.find("the only OpenCL device is the processor"), std::string::npos) << error;
  EXPECT_NE(error.find("ZELV_OPENCL_CPU=1"), std::string::npos) << error;
}

// ---- The device choice with and without OpenCL ------------------------------------------------

TEST(DeviceChoiceWithoutOpenCl, RunsOnTheCpuAndSaysWhy) {
  testing::ScopedHome home;  // no "compute.txt": the switch is on
  const std::filesystem::path noVendors = home.dir() / "no-vendors";
  std::filesystem::create_directories(noVendors);
  const ChildResult child =
      runSelf({std::string(kProbeVariable) + "=choice", "OCL_ICD_VENDORS=" + noVendors.string()});
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(child.output,
            "hardware=0\n"
            "status=no OpenCL device on this machine\n"
            "gpu=0\n"
            "active=cpu\n");
}

// A thread that stops while the device is being made gives the making up; the process is then
// still without its choice, so the next question makes the device instead of living with "given
// up" as its answer, and once it is made a give-up changes nothing.
TEST(DeviceChoiceGiveUp, AMakingGivenUpIsMadeByTheNextQuestion) {
  std::string error;
  if (!chooseOpenClDevice(true, &error)) GTEST_SKIP() << "no OpenCL device: " << error;
  const ChildResult child = runSelf({std::string(kProbeVariable) + "=giveup", "ZELV_OPENCL_CPU=1"});
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(child.output, "given up=none\nthen=opencl\nafter=same\n");
}

// Every step of the making asks whether to go on: the one answer "give up", whichever ask it
// comes at, ends the making with no device and says so, and nothing is asked after it.
TEST(OpenClDeviceMaking, GivingUpAtAnyStepEndsItWithoutADevice) {
  std::string error;
  int asks = 0;
  const std::unique_ptr<Device> whole = createOpenClDevice(error, nullptr, true, [&asks] {
    ++asks;
    return false;
  });
  if (!whole) GTEST_SKIP() << "no OpenCL device: " << error;
  // At least before the device is chosen, before its context, before the compile and once the
  // program is compiled; the cases give up at each of those and at the last ask.
  ASSERT_GE(asks, 4);
  for (const int at : {1, 2, 3, 4, asks}) {
    int asked = 0;
    error.clear();
    EXPECT_EQ(createOpenClDevice(error, nullptr, true, [&asked, at] { return ++asked == at; }), nullptr)
        << at;
    EXPECT_EQ(asked, at) << "asked on after giving up at " << at;
    EXPECT_NE(error.find("given up"), std::string::npos) << at << ": " << error;
  }
}

// The OpenCL compiler puts handlers on the crash signals; left there, they would take crashes
// from the crash trail. Making the device in a fresh process must leave every handler as it was.
TEST(OpenClSignals, MakingAndUsingTheDeviceKeepsTheProcesssSignalHandlers) {
  if (!openClPlatformPresent()) GTEST_SKIP() << "no OpenCL platform on this machine";
  const ChildResult child = runSelf({std::string(kProbeVariable) + "=signals"});
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(child.output, "device=1 changed:\n");
}

// ---- The device itself -------------------------------------------------------------------------

class OpenCl : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = dynamic_cast<OpenClDevice*>(gpuHardware());
    if (device_) return;
    if (openClPlatformPresent()) FAIL() << "OpenCL is present but the device was not made: " << gpuStatus();
    GTEST_SKIP() << "no OpenCL platform on this machine (" << gpuStatus() << ")";
  }

  DeviceImagePtr put(Device& device, int w, int h, const Pixels& pixels) {
    DeviceImagePtr image = device.allocate(w, h, false);
    EXPECT_TRUE(image && device.upload(*image, pixels.data()));
    return image;
  }

  Pixels get(Device& device, const DeviceImage& image) {
    Pixels out(std::size_t(image.width) * image.height * 4, -5.0f);
    EXPECT_TRUE(device.download(image, out.data()));
    return out;
  }

  OpenClDevice* device_ = nullptr;
};

TEST_F(OpenCl, IsTheChosenGpuAndCountsItsOwnMemory) {
  EXPECT_EQ(gpuStatus(), device_->name());
  const std::string suffix = " (OpenCL)";
  const std::string name = device_->name();
  ASSERT_GT(name.size(), suffix.size());
  EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
  EXPECT_EQ(device_->backend(), 2);  // OpenCL in the back-end list; 1 would be Metal
  ASSERT_GT(device_->totalMemory(), 0u);

  // Nothing pooled, so that the pool has no buffer to hand out and trimming frees only ours.
  device_->trimPool(0);
  const std::uint64_t before = device_->freeMemory();
  DeviceImagePtr image = device_->allocate(61, 59, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(device_->freeMemory(), before - 61 * 59 * 16);
  image.reset();  // pooled: still the device's
  EXPECT_EQ(device_->freeMemory(), before - 61 * 59 * 16);
  device_->trimPool(0);
  EXPECT_EQ(device_->freeMemory(), before);
}

TEST_F(OpenCl, UploadAndDownloadKeepEveryBitAndRefuseWhatTheyCannotCopy) {
  const int w = 13, h = 7;
  Pixels pixels = awkwardPicture(w, h, 4);
  pixels[1] = std::bit_cast<float>(0x7FC01234u);  // a NaN payload must come back as it was
  pixels[2] = -0.0f;
  pixels[6] = std::numeric_limits<float>::denorm_min();
  DeviceImagePtr image = put(*device_, w, h, pixels);
  const Pixels back = get(*device_, *image);
  EXPECT_EQ(std::memcmp(back.data(), pixels.data(), pixels.size() * 4), 0);

  DeviceImagePtr half = device_->allocate(w, h, true);
  ASSERT_TRUE(half);
  Pixels out(pixels.size(), 1.0f);
  EXPECT_FALSE(device_->upload(*half, pixels.data()));
  EXPECT_FALSE(device_->download(*half, out.data()));
  EXPECT_FALSE(device_->upload(*image, nullptr));
  EXPECT_FALSE(device_->download(*image, nullptr));
  // A CPU image holds host memory, not an OpenCL buffer.
  DeviceImagePtr onCpu = put(*cpu(), w, h, pixels);
  EXPECT_FALSE(device_->upload(*onCpu, pixels.data()));
  EXPECT_FALSE(device_->download(*onCpu, out.data()));
  EXPECT_EQ(out, Pixels(pixels.size(), 1.0f));
}

TEST_F(OpenCl, RefusedRunsQueueNothing) {
  const int w = 9, h = 5;
  const Pixels sevens(std::size_t(w) * h * 4, 7.0f);
  DeviceImagePtr dst = put(*device_, w, h, sevens);
  DeviceImagePtr src = put(*device_, w, h, awkwardPicture(w, h, 1));
  DeviceImagePtr onCpu = put(*cpu(), w, h, sevens);
  ASSERT_TRUE(device_->finish(device_->failureCount()));
  QmImageParams p{};
  p.w = w;
  p.h = h;

  struct Case {
    const char* what;
    int id, gx, gy;
    DeviceImage* dst;
    const DeviceImage* a;
  };
  const Case cases[] = {
      {"kernel id 44", 44, w, h, dst.get(), src.get()},
      {"kernel id -1", -1, w, h, dst.get(), src.get()},
      {"an empty grid across", qmCopyId, 0, h, dst.get(), src.get()},
      {"an empty grid up", qmCopyId, w, 0, dst.get(), src.get()},
      {"a negative grid", qmCopyId, -4, h, dst.get(), src.get()},
      {"no output", qmCopyId, w, h, nullptr, src.get()},
      {"an output on the CPU device", qmCopyId, w, h, onCpu.get(), src.get()},
      {"an input on the CPU device", qmCopyId, w, h, dst.get(), onCpu.get()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(device_->run(c.id, c.gx, c.gy, c.dst, c.a, nullptr, nullptr, nullptr, 0, &p, sizeof p))
        << c.what;
    EXPECT_EQ(device_->inFlight(), 0u) << c.what;
  }
  EXPECT_EQ(get(*device_, *dst), sevens);
  EXPECT_EQ(get(*cpu(), *onCpu), sevens);
}

// The global size is rounded up to whole work-groups; the work-items past the grid must leave
// every pixel outside gx x gy as it was, also where the picture is wider than the grid.
TEST_F(OpenCl, CellsOutsideTheGridAreLeftAlone) {
  const int w = 37, h = 23;
  const Pixels src = awkwardPicture(w, h, 5);
  struct Grid {
    int gx, gy;
  };
  for (const Grid g : {Grid{w, h}, Grid{30, 20}, Grid{1, 1}, Grid{17, 1}, Grid{5, h}, Grid{w, 2}}) {
    DeviceImagePtr a = put(*device_, w, h, src);
    DeviceImagePtr dst = put(*device_, w, h, Pixels(src.size(), 7.0f));
    QmImageParams p{};
    p.w = w;
    p.h = h;
    ASSERT_TRUE(
        device_->run(qmCopyId, g.gx, g.gy, dst.get(), a.get(), nullptr, nullptr, nullptr, 0, &p, sizeof p));
    const Pixels out = get(*device_, *dst);
    const std::string label = std::to_string(g.gx) + "x" + std::to_string(g.gy);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          const std::size_t i = (std::size_t(y) * w + x) * 4 + ch;
          const float expected = x < g.gx && y < g.gy ? src[i] : 7.0f;
          ASSERT_TRUE(testing::sameValue(out[i], expected)) << label << " at " << x << "," << y;
        }
  }
}

// ---- Every kernel against the CPU device --------------------------------------------------------

struct Input {
  Pixels pixels;  // empty: not given
  int w = 0, h = 0;
};

struct KernelCase {
  std::string label;
  int id;
  std::vector<std::uint32_t> block;  // w and h are set to the output's size when it runs
  Input in[3];
  Pixels table;
  int gx = 0, gy = 0;  // 0: the output's size
  // 0: bit for bit. Else the allowed difference relative to max(1, |CPU value|), where the
  // kernel calls transcendental functions (powers, logarithms, exponentials, angles): the
  // OpenCL library and the host's may differ there by a few units in the last place.
  double tolerance = 0.0;
  bool inPlace = false;  // the output is input a itself
};

template <typename P>
std::vector<std::uint32_t> blockOf(const P& p) {
  std::vector<std::uint32_t> words(sizeof p / 4);
  std::memcpy(words.data(), &p, sizeof p);
  return words;
}

Input picture(int w, int h, std::uint32_t seed) { return Input{awkwardPicture(w, h, seed), w, h}; }

// A few units in the last place of a colour value.
constexpr double kColourTolerance = 2e-5;
// A few units in the last place of a sample position (about 1.5e-5 of a pixel at 151 pixels)
// times the steepest step of the test pictures, 4 from one pixel to the next.
constexpr double kPositionTolerance = 2.5e-4;

// The cases of kernel `id` for a w x h output: each kernel's flags and modes, with inputs of
// the sizes its block says.
std::vector<KernelCase> casesFor(int id, int w, int h) {
  const Input A = picture(w, h, 1), B = picture(w, h, 2), C = picture(w, h, 3);
  const std::string name = kernelName(id);
  std::vector<KernelCase> out;
  auto add = [&](const std::string& what, auto block, std::initializer_list<Input> inputs = {},
                 Pixels table = {}) -> KernelCase& {
    KernelCase k{name + (what.empty() ? "" : " " + what), id, blockOf(block), {}, std::move(table)};
    int n = 0;
    for (const Input& in : inputs) k.in[n++] = in;
    out.push_back(std::move(k));
    return out.back();
  };
  const int halfW = (w + 1) / 2, halfH = (h + 1) / 2;

  switch (id) {
    case qmCopyId:
    case qmKeyStraightId:
    case qmEdgeClearId:
    case qmEdgeSoftenId:
      add("", QmImageParams{}, {A});
      break;
    case qmClearId:
      add("", QmImageParams{});
      break;
    case qmToHalfId:
    case qmFromHalfId: {
      // Half pictures cannot be read back, so the pair runs there and back.
      Input special = A;
      const float values[] = {65504.0f, 65520.0f, 1e-7f, std::ldexp(1.0f, -25), -0.0f, 2.0e-5f, -70000.0f};
      for (std::size_t k = 0; k < std::size(values); ++k) special.pixels[4 * k + 1] = values[k];
      add("(halves and back)", QmImageParams{}, {special});
      break;
    }
    case qmCropId: {
      QmCropParams p{};
      p.left = 3.25f, p.right = 2.0f, p.bottom = 1.5f, p.top = 4.0f, p.softness = 2.5f, p.haveSrc = 1;
      add("soft", p, {A});
      p.invert = 1, p.softness = 0.0f;
      add("inverted", p, {A});
      p.haveSrc = 0;
      add("without source", p);
      break;
    }
    case qmColorId: {
      QmColorParams p{};
      const float lift[3] = {0.05f, -0.02f, 0.1f}, gamma[3] = {1.3f, 0.8f, 1.0f},
                  gain[3] = {1.1f, 0.9f, 1.25f};
      for (int k = 0; k < 3; ++k)
        p.lift[k] = lift[k], p.gamma[k] = gamma[k], p.gain[k] = gain[k], p.warm[k] = 1.0f;
      p.warm[0] = 1.05f;
      p.contrast = 1.2f, p.pivot = 0.435f, p.saturation = 1.3f;
      const float hue[9] = {0.9f, 0.1f, 0.0f, 0.05f, 0.9f, 0.05f, 0.0f, 0.2f, 0.8f};
      std::copy(hue, hue + 9, p.hue);
      p.haveSrc = 1;
      add("", p, {A}).tolerance = kColourTolerance;
      for (int curve = 0; curve <= qmCurveCount; ++curve) {
        p.exposureOn = 1, p.exposureCurve = curve, p.exposureGain = 1.6f;
        add("exposure curve " + std::to_string(curve), p, {A}).tolerance = kColourTolerance;
      }
      break;
    }
    case qmFillId: {
      QmFillParams p{};
      const float rgba[4] = {0.1f, -2.0f, 3.5f, 0.75f};
      std::copy(rgba, rgba + 4, p.rgba);
      add("", p);
      break;
    }
    case qmSeparateId:
      for (int channel : {0, 1, 2, 3, 9}) {
        QmSeparateParams p{};
        p.channel = channel, p.haveSrc = 1;
        add("channel " + std::to_string(channel), p, {A});
      }
      break;
    case qmCombineId: {
      QmCombineParams p{};
      p.have0 = p.have1 = p.have2 = 1;
      add("all three", p, {A, B, C});
      p.have0 = 0;
      add("green and blue", p, {A, B, C});
      break;
    }
    case qmBlendId: {
      QmBlendParams p{};
      p.opacity = 0.75f, p.haveBg = 1, p.haveFg = 1;
      for (int mode = 0; mode <= 26; ++mode) {
        p.mode = mode;
        add("mode " + std::to_string(mode), p, {A, B});
      }
      p.mode = 8;
      add("in place", p, {A, B}).inPlace = true;
      p.haveFg = 0;
      add("without foreground", p, {A});
      break;
    }
    case qmWarpId: {
      QmWarpParams p{};
      p.sw = w + 6, p.sh = h - 5;
      const float m[9] = {0.93f, -0.31f, 4.2f, 0.27f, 0.88f, -3.1f, 0.0009f, -0.0013f, 1.02f};
      std::copy(m, m + 9, p.m);
      p.haveSrc = 1;
      const Input source = picture(p.sw, p.sh, 6);
      add("projective", p, {source});
      p.cropOn = 1, p.crop[0] = 2.5f, p.crop[1] = 1.0f, p.crop[2] = float(p.sw) - 3.0f,
      p.crop[3] = float(p.sh) - 2.5f;
      p.cropSoft = 1.5f;
      add("cropped", p, {source});
      p.cropOn = 0, p.clipBehind = 1, p.m[6] = -0.03f;
      add("behind the camera", p, {source});
      break;
    }
    case qmWarpMultiId: {
      QmWarpMultiParams p{};
      p.sw = w - 3, p.sh = h + 2, p.n = 3, p.haveSrc = 1;
      const Pixels maps = {1.0f,   0.0f,  0.0f,  0.0f,  1.0f,   0.0f,  0.98f, 0.05f, 1.3f,
                           -0.05f, 0.98f, -0.7f, 1.02f, -0.01f, -2.2f, 0.01f, 1.02f, 0.4f};
      const Input source = picture(p.sw, p.sh, 7);
      add("transparent edges", p, {source}, maps);
      p.clampEdges = 1;
      add("repeated edges", p, {source}, maps);
      break;
    }
    case qmLensId: {
      QmLensParams p{};
      p.cx = 0.4f * float(w), p.cy = 0.6f * float(h), p.radius = 0.45f * float(std::min(w, h));
      p.zx = 1.6f, p.zy = 1.3f, p.curve = 1.7f, p.par = 1.1f, p.scale = 1.25f, p.lensOn = 1;
      add("lens and zoom", p, {A}).tolerance = kPositionTolerance;
      p.lensOn = 0, p.scale = 0.8f;
      add("zoom only", p, {A});
      break;
    }
    case qmDirBlurId: {
      QmDirBlurParams p{};
      p.dx = 0.8f, p.dy = 0.6f, p.length = 9.5f, p.samples = 7;
      add("", p, {A});
      break;
    }
    case qmRadialBlurId: {
      QmRadialBlurParams p{};
      p.cx = 0.3f * float(w), p.cy = 0.7f * float(h), p.amount = 0.3f;
      add("", p, {A});
      break;
    }
    case qmMosaicBlocksId: {
      QmMosaicParams p{};
      p.block = 5, p.ox = 2, p.oy = 3;
      KernelCase& k = add("", p, {A});
      k.gx = (w + p.block - p.ox + p.block - 1) / p.block;
      k.gy = (h + p.block - p.oy + p.block - 1) / p.block;
      break;
    }
    case qmMosaicFillId: {
      QmMosaicParams p{};
      p.block = 5, p.ox = 2, p.oy = 3;
      add("", p, {A});
      break;
    }
    case qmBoxHId:
    case qmBoxVId:
      for (int r : {4, 200}) {
        QmBoxParams p{};
        p.r = r;
        KernelCase& k = add("radius " + std::to_string(r), p, {A});
        k.gx = id == qmBoxHId ? h : w;
        k.gy = 1;
      }
      break;
    case qmSharpenId: {
      QmSharpenParams p{};
      p.amount = 0.8f, p.threshold = 0.05f;
      add("", p, {A, B});
      break;
    }
    case qmKeyMatteId: {
      QmKeyMatteParams p{};
      p.pull = 1, p.method = 0;
      p.kc[0] = -0.3f, p.kc[1] = 0.55f, p.kc[2] = -0.25f;
      p.kn2 = p.kc[0] * p.kc[0] + p.kc[1] * p.kc[1] + p.kc[2] * p.kc[2];
      p.gain = 2.0f, p.balance = 0.5f, p.cleanBackground = 0.1f, p.cleanForeground = 0.05f;
      p.blackClip = 0.02f, p.whiteClip = 0.95f;
      add("colour difference", p, {A});
      p.method = 1;
      const float hue[5] = {1.0f, 90.0f, 150.0f, 20.0f, 25.0f}, sat[5] = {1.0f, 0.2f, 1.0f, 0.1f, 0.1f};
      std::copy(hue, hue + 5, p.hue);
      std::copy(sat, sat + 5, p.sat);
      add("qualifier", p, {A}).tolerance = kColourTolerance;
      break;
    }
    case qmMinMaxHId:
    case qmMinMaxVId:
      for (int grow : {0, 1}) {
        QmMinMaxParams p{};
        p.r = 3, p.grow = grow;
        add(grow ? "grow" : "shrink", p, {A});
      }
      break;
    case qmKeyRatioId:
      for (float ratio : {0.4f, -0.6f}) {
        QmKeyRatioParams p{};
        p.ratio = ratio;
        add("ratio " + std::to_string(ratio), p, {A, B});
      }
      break;
    case qmKeyFinalId:
      for (int output = 0; output <= 3; ++output)
        for (int preview = 0; preview <= 4; ++preview) {
          QmKeyFinalParams p{};
          p.kc[0] = 0.2f, p.kc[1] = -0.5f, p.kc[2] = 0.3f, p.kn2 = 0.38f, p.despill = 0.7f;
          p.invert = preview % 2, p.output = output, p.preview = preview;
          add("output " + std::to_string(output) + " preview " + std::to_string(preview), p, {A, B, C});
        }
      break;
    case qmRotoId: {
      QmRotoParams p{};
      p.n = 5, p.feather = 2.5f, p.haveSrc = 1;
      const float fw = float(w), fh = float(h);
      const Pixels outline = {0.2f * fw,  0.15f * fh, 0.0f,      0.85f * fw, 0.25f * fh,
                              3.0f,       0.7f * fw,  0.9f * fh, -1.5f,      0.45f * fw,
                              0.55f * fh, 0.0f,       0.1f * fw, 0.8f * fh,  1.0f};
      add("over the picture", p, {A}, outline);
      p.invert = 1, p.matteOnly = 1, p.feather = -3.0f;
      add("inverted matte", p, {A}, outline);
      break;
    }
    case qmLutId: {
      QmLutParams p{};
      p.haveSrc = 1, p.mix = 0.8f;
      for (int k = 0; k < 3; ++k) p.mn[k] = -0.1f, p.mx[k] = 1.2f + 0.1f * float(k);
      p.size = 17;
      Pixels table1(std::size_t(p.size) * 3);
      for (std::size_t i = 0; i < table1.size(); ++i) table1[i] = std::sin(float(i) * 0.37f) * 0.5f + 0.5f;
      add("1D", p, {A}, table1);
      p.size = 5, p.is3D = 1;
      Pixels table3(std::size_t(p.size) * p.size * p.size * 3);
      for (std::size_t i = 0; i < table3.size(); ++i) table3[i] = std::cos(float(i) * 0.11f) * 0.6f + 0.4f;
      add("3D", p, {A}, table3);
      // Resolve's form: a shaper's entries after the lattice's, over a domain of their own.
      p.shaperSize = 9;
      for (int k = 0; k < 3; ++k) p.smn[k] = -0.3f, p.smx[k] = 1.6f - 0.2f * float(k);
      for (int i = 0; i < 3 * p.shaperSize; ++i) table3.push_back(0.05f * float(i / 3) * float(i / 3) - 0.1f);
      add("3D after a shaper", p, {A}, table3);
      break;
    }
    case qmMaskMixId:
      add("", QmImageParams{}, {A, B, C});
      break;
    case qmEdgeSeedId:
    case qmEdgeOverId:
      add("", QmImageParams{}, {A, B});
      break;
    case qmEdgeDownId: {
      QmEdgeLevelParams p{};
      p.ow = 2 * w - 1, p.oh = 2 * h;
      add("", p, {picture(p.ow, p.oh, 8)});
      break;
    }
    case qmEdgeUpId: {
      QmEdgeLevelParams p{};
      p.ow = halfW, p.oh = halfH;
      add("", p, {A, picture(p.ow, p.oh, 9)});
      break;
    }
    case qmCurvesId: {
      QmCurvesParams p{};
      p.size = 33, p.haveSrc = 1;
      for (int k = 0; k < 5; ++k) p.on[k] = 1, p.slopeLow[k] = 0.5f * float(k % 2), p.slopeHigh[k] = 1.5f;
      Pixels curves(std::size_t(p.size) * 5);
      for (std::size_t i = 0; i < curves.size(); ++i) {
        const float x = float(i % 33) / 32.0f;
        curves[i] = x + 0.15f * std::sin(x * 6.0f + float(i / 33));
      }
      add("", p, {A}, curves);
      p.toneOnly = 1;
      add("tone only", p, {A}, curves);
      break;
    }
    case qmLumaKeyMatteId:
    case qmLumaKeyId:
      for (int variant = 0; variant < 4; ++variant) {
        QmLumaKeyParams p{};
        p.brights = variant & 1, p.brightest = (variant >> 1) & 1, p.level = 0.3f, p.range = 0.4f;
        p.invert = variant == 1, p.matteOut = variant == 3;
        if (variant == 2) p.range = 0.0f;
        if (id == qmLumaKeyId && variant == 0) {
          p.haveMatte = 1;
          add("with a matte", p, {A, B});
        } else {
          add("variant " + std::to_string(variant), p, {A});
        }
      }
      break;
    case qmGlowPrefilterId:
      for (int linear : {0, 1}) {
        QmGlowPrefilterParams p{};
        p.linear = linear, p.threshold = 0.6f, p.low = 0.4f, p.width = 0.5f, p.scale = 0.8f, p.norm = 1.2f;
        add(linear ? "linear" : "encoded", p, {A}).tolerance = linear ? kColourTolerance : 0.0;
      }
      break;
    case qmGlowDownId: {
      QmGlowLevelParams p{};
      p.ow = 2 * w + 1, p.oh = 2 * h - 1;
      add("", p, {picture(p.ow, p.oh, 10)});
      break;
    }
    case qmGlowUpId:
      for (int coarse : {0, 1}) {
        QmGlowLevelParams p{};
        p.ow = halfW, p.oh = halfH, p.haveCoarse = coarse, p.weight = 0.7f;
        add(coarse ? "with the coarser sum" : "alone", p, {A, picture(p.ow, p.oh, 11)});
      }
      {
        QmGlowLevelParams p{};
        p.ow = halfW, p.oh = halfH, p.haveCoarse = 1, p.weight = 0.5f;
        add("in place", p, {A, picture(p.ow, p.oh, 11)}).inPlace = true;
      }
      break;
    case qmGlowFinalId:
      for (int variant = 0; variant < 4; ++variant) {
        QmGlowFinalParams p{};
        p.ow = halfW, p.oh = halfH, p.haveCoarse = variant != 3, p.linear = variant & 1, p.add = variant == 2;
        p.glowOnly = variant == 3, p.w0 = 0.6f, p.saturation = 1.2f, p.intensity = 1.5f;
        p.tint[0] = 1.0f, p.tint[1] = 0.8f, p.tint[2] = 0.6f;
        add("variant " + std::to_string(variant), p, {A, picture(p.ow, p.oh, 12), C}).tolerance =
            p.linear ? kColourTolerance : 0.0;
      }
      break;
    case qmHsvSaturationId:
      for (float gain : {1.6f, 0.4f}) {
        QmHsvSatParams p{};
        p.gain = gain, p.haveSrc = 1;
        add("gain " + std::to_string(gain), p, {A});
      }
      break;
    case qmHueCurvesId: {
      QmHueCurvesParams p{};
      p.size = 16, p.haveSrc = 1, p.on[0] = p.on[1] = p.on[2] = 1, p.fullChroma = 0.4f;
      Pixels tables(std::size_t(p.size) * 3);
      for (std::size_t i = 0; i < tables.size(); ++i) tables[i] = 0.3f * std::sin(float(i) * 0.9f);
      add("", p, {A}, tables).tolerance = kColourTolerance;
      break;
    }
    default:
      break;
  }
  return out;
}

// Runs one case on a device and returns the output picture, pre-filled with 7s so that cells a
// kernel leaves alone show.
Pixels runCase(Device& device, const KernelCase& k, int w, int h) {
  std::vector<std::uint32_t> block = k.block;
  block[2] = std::uint32_t(w);
  block[3] = std::uint32_t(h);
  DeviceImagePtr in[3];
  for (int n = 0; n < 3; ++n)
    if (!k.in[n].pixels.empty()) in[n] = testing::upload(device, k.in[n].w, k.in[n].h, k.in[n].pixels);
  DeviceImagePtr dst =
      k.inPlace ? in[0] : testing::upload(device, w, h, Pixels(std::size_t(w) * h * 4, 7.0f));
  const int gx = k.gx ? k.gx : w, gy = k.gy ? k.gy : h;
  const float* table = k.table.empty() ? nullptr : k.table.data();
  const int count = int(k.table.size());
  const std::size_t bytes = block.size() * 4;
  if (k.id == qmToHalfId || k.id == qmFromHalfId) {
    DeviceImagePtr half = device.allocate(w, h, true);
    EXPECT_TRUE(device.run(qmToHalfId, gx, gy, half.get(), in[0].get(), nullptr, nullptr, nullptr, 0,
                           block.data(), bytes));
    EXPECT_TRUE(device.run(qmFromHalfId, gx, gy, dst.get(), half.get(), nullptr, nullptr, nullptr, 0,
                           block.data(), bytes));
  } else {
    EXPECT_TRUE(device.run(k.id, gx, gy, dst.get(), in[0].get(), in[1].get(), in[2].get(), table, count,
                           block.data(), bytes))
        << k.label;
  }
  return testing::download(device, *dst);
}

// The same bits, a NaN matching any NaN.
::testing::AssertionResult sameBits(const Pixels& actual, const Pixels& expected, int w) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  int wrong = 0;
  std::string first;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const bool same = std::bit_cast<std::uint32_t>(actual[i]) == std::bit_cast<std::uint32_t>(expected[i]) ||
                      (std::isnan(actual[i]) && std::isnan(expected[i]));
    if (same || ++wrong > 4) continue;
    const std::size_t px = i / 4;
    first += " (" + std::to_string(px % w) + "," + std::to_string(px / w) + ")[" + std::to_string(i % 4) +
             "] " + std::to_string(actual[i]) + " vs " + std::to_string(expected[i]);
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " floats differ:" << first;
}

TEST_F(OpenCl, EveryKernelGivesTheCpuDevicesResult) {
  const testing::PictureSize sizes[] = {{37, 23}, {151, 113}};
  for (int id = 0; id < kernelCount(); ++id) {
    const KernelInfo* info = kernelInfo(id);
    if (!info->cpu) {
      std::cout << "[ NOT YET  ] " << kernelName(id) << ": the CPU device does not run it yet\n";
      continue;
    }
    for (const testing::PictureSize s : sizes) {
      const std::vector<KernelCase> cases = casesFor(id, s.w, s.h);
      ASSERT_FALSE(cases.empty()) << kernelName(id) << " has no case here";
      for (const KernelCase& k : cases) {
        if (k.id == qmFromHalfId && !kernelInfo(qmToHalfId)->cpu) continue;
        const Pixels onCpu = runCase(*cpu(), k, s.w, s.h);
        const Pixels onGpu = runCase(*device_, k, s.w, s.h);
        const std::string label = k.label + " at " + std::to_string(s.w) + "x" + std::to_string(s.h);
        if (k.tolerance == 0.0)
          EXPECT_TRUE(sameBits(onGpu, onCpu, s.w)) << label;
        else
          EXPECT_TRUE(testing::near(onGpu, onCpu, s.w, k.tolerance)) << label;
      }
    }
  }
  EXPECT_TRUE(device_->finish(device_->failureCount()));
}

// Kernel objects are shared by all threads: runs from several threads at once must not mix up
// each other's arguments.
TEST_F(OpenCl, RunsFromSeveralThreadsKeepTheirOwnArguments) {
  const int w = 29, h = 31;
  const Pixels bg = awkwardPicture(w, h, 21), fg = awkwardPicture(w, h, 22);
  auto chain = [&](Device& device, int mode) {
    DeviceImagePtr a = testing::upload(device, w, h, bg);
    DeviceImagePtr b = testing::upload(device, w, h, fg);
    DeviceImagePtr copy = device.allocate(w, h, false);
    for (int round = 0; round < 12; ++round) {
      QmImageParams c{};
      c.w = w, c.h = h;
      EXPECT_TRUE(
          device.run(qmCopyId, w, h, copy.get(), a.get(), nullptr, nullptr, nullptr, 0, &c, sizeof c));
      QmBlendParams p{};
      p.w = w, p.h = h, p.mode = (mode + round) % 27, p.opacity = 0.6f, p.haveBg = 1, p.haveFg = 1;
      EXPECT_TRUE(
          device.run(qmBlendId, w, h, a.get(), copy.get(), b.get(), nullptr, nullptr, 0, &p, sizeof p));
    }
    return testing::download(device, *a);
  };
  std::vector<Pixels> results(6);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] { results[std::size_t(t)] = chain(*device_, t * 4); });
    for (std::thread& t : threads) t.join();
  }
  for (int t = 0; t < 6; ++t) EXPECT_TRUE(sameBits(results[std::size_t(t)], chain(*cpu(), t * 4), w)) << t;
}

// ---- Queued work: failures and the in-flight limit ----------------------------------------------

// A command whose event ends in an error, as the device sees one that failed on the GPU.
cl_event failedEvent(OpenClDevice& device) {
  cl_int err = CL_SUCCESS;
  cl_event e = clCreateUserEvent(device.context(), &err);
  EXPECT_EQ(err, CL_SUCCESS);
  EXPECT_EQ(clSetUserEventStatus(e, CL_OUT_OF_RESOURCES), CL_SUCCESS);
  return e;
}

TEST_F(OpenCl, AFailedCommandFailsTheNextDownloadOnce) {
  const int w = 11, h = 6;
  const Pixels pixels = awkwardPicture(w, h, 13);
  DeviceImagePtr image = put(*device_, w, h, pixels);
  const std::uint64_t mark = device_->failureCount();

  device_->track(failedEvent(*device_));
  Pixels out(pixels.size(), 9.0f);
  EXPECT_FALSE(device_->download(*image, out.data()));
  EXPECT_EQ(out, Pixels(pixels.size(), 9.0f));  // nothing copied
  EXPECT_EQ(device_->failureCount(), mark + 1);
  EXPECT_TRUE(device_->download(*image, out.data()));
  EXPECT_TRUE(sameBits(out, pixels, w));

  // A finish sees it against a mark taken before, not after.
  device_->track(failedEvent(*device_));
  EXPECT_FALSE(device_->finish(mark + 1));
  EXPECT_TRUE(device_->finish(mark + 2));

  // A run retires a failed command ahead of it and counts it without being asked to wait.
  device_->track(failedEvent(*device_));
  QmImageParams p{};
  p.w = w, p.h = h;
  EXPECT_TRUE(
      device_->run(qmClearId, w, h, image.get(), nullptr, nullptr, nullptr, nullptr, 0, &p, sizeof p));
  EXPECT_EQ(device_->failureCount(), mark + 3);
  // An upload waits for what is queued without failing on it.
  device_->track(failedEvent(*device_));
  EXPECT_TRUE(device_->upload(*image, pixels.data()));
  EXPECT_EQ(device_->failureCount(), mark + 4);
  EXPECT_TRUE(device_->download(*image, out.data()));
  EXPECT_TRUE(sameBits(out, pixels, w));
}

TEST_F(OpenCl, The33rdRunWithoutAWaitWaitsForTheFirst) {
  const int w = 8, h = 8;
  DeviceImagePtr image = device_->allocate(w, h, false);
  ASSERT_TRUE(device_->finish(device_->failureCount()));
  ASSERT_EQ(device_->inFlight(), 0u);
  QmImageParams p{};
  p.w = w, p.h = h;
  auto runOnce = [&] {
    return device_->run(qmClearId, w, h, image.get(), nullptr, nullptr, nullptr, nullptr, 0, &p, sizeof p);
  };

  // The first command stays pending until the test lets it end.
  cl_int err = CL_SUCCESS;
  cl_event first = clCreateUserEvent(device_->context(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  clRetainEvent(first);  // the device releases its own reference
  device_->track(first);

  // Runs 2 to 32 fit beside it and must not wait for it.
  auto upTo32 = std::async(std::launch::async, [&] {
    bool all = true;
    for (int i = 2; i <= 32; ++i) all = runOnce() && all;
    return all;
  });
  if (upTo32.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    clSetUserEventStatus(first, CL_COMPLETE);
    upTo32.wait();
    clReleaseEvent(first);
    FAIL() << "a run waited while fewer than 32 commands were in flight";
  }
  EXPECT_TRUE(upTo32.get());
  EXPECT_EQ(device_->inFlight(), OpenClDevice::kMaxInFlight);

  std::atomic<bool> released{false};
  std::atomic<bool> returned{false};
  bool returnedAfterRelease = false;
  std::thread thirtyThird([&] {
    EXPECT_TRUE(runOnce());
    returnedAfterRelease = released.load();
    returned = true;
  });
  // Time for a run that does not wait to come back; one that waits cannot.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned.load());
  released = true;
  clSetUserEventStatus(first, CL_COMPLETE);
  thirtyThird.join();
  clReleaseEvent(first);
  EXPECT_TRUE(returnedAfterRelease);
  EXPECT_LE(device_->inFlight(), OpenClDevice::kMaxInFlight);
  EXPECT_TRUE(device_->finish(device_->failureCount()));
}

// ---- Making the device ------------------------------------------------------------------------

TEST_F(OpenCl, KernelTextThatDoesNotBuildIsReportedWithTheCompilersWords) {
  struct Case {
    const char* source;
    std::string expectedStart;
    std::string expectedMention;
  };
  const Case cases[] = {
      {"__kernel void qmCopy(__global float* d) { d[0] = qmNoSuchHelper(1.0f); }",
       "OpenCL could not compile Zelvo's kernels: ", "qmNoSuchHelper"},
      {"__kernel void notOneOfOurs(__global float* d) { d[0] = 1.0f; }",
       "OpenCL kernel qmCopy failed: ", "CL_INVALID_KERNEL_NAME (-46)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(createOpenClDevice(error, c.source), nullptr) << c.source;
    EXPECT_EQ(error.substr(0, c.expectedStart.size()), c.expectedStart) << error;
    EXPECT_NE(error.find(c.expectedMention), std::string::npos) << error;
  }
}

// The residency path of a half picture that lives only on the GPU: converted to floats there,
// downloaded, and then kept on both sides.
TEST_F(OpenCl, AHalfPictureOnTheDeviceComesHomeAsFloats) {
  const int w = 19, h = 9;
  ImageBuffer picture(w, h);
  picture.pixels = awkwardPicture(w, h, 17);
  ASSERT_TRUE(ensureDevice(picture, *device_));
  const DeviceImage* copy = deviceCopy(picture, *device_);
  ASSERT_NE(copy, nullptr);
  std::shared_ptr<ImageBuffer> halves = wrap(toHalf(*device_, *copy));
  ASSERT_TRUE(halves && halves->device && halves->device->half);

  ASSERT_TRUE(ensureHost(*halves));
  EXPECT_TRUE(halves->device);
  Pixels expected(picture.pixels.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = halfToFloat(floatToHalf(picture.pixels[i]));
  EXPECT_TRUE(sameBits(halves->pixels, expected, w));
}

}  // namespace open_cl_device_test
}  // namespace nuvrel::gpu
