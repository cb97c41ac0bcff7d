// Rendering effect instances of plug-ins built as their own library: real pixels on the CPU,
// identity answers, OpenCL sessions with the host's queue and cl_mem images, the retry of a black
// CPU picture on OpenCL, a plug-in that renders on OpenCL alone, compute passes on the CPU and the
// OpenCL device, the render-unsafe lock and cancelling.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/OpenClDevice.h"
#include "engine/gpu/Residency.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/OpenClSession.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/ofxhost/RenderLock.h"

namespace nuvrel {
namespace effect_render_test {

namespace fs = std::filesystem;

const ProjectSettings kProject{7, 5, 1.0, 24.0, 100.0};

// The plug-ins of the render probe bundle, loaded one at a time.
struct RenderProbes {
  RenderProbes() {
    registry.host = &Host::get().ofxHost;
    registry.scan({ofxtest::bundleFolder() / "renders"});
  }
  HostedPlugin& plugin(const std::string& id) {
    for (const PluginInfo& info : registry.plugins)
      if (info.identifier == "com.zelvo.test." + id) {
        plugins.push_back(std::make_unique<HostedPlugin>(registry.recordOf(info), info.binary, info.setHostExported));
        return *plugins.back();
      }
    throw std::runtime_error("no plug-in " + id);
  }

  PluginRegistry registry;
  std::vector<std::unique_ptr<HostedPlugin>> plugins;
};

// A source picture whose every value differs, made anew for each fetch with its frame in red.
ImagePtr sourceAt(double time) {
  auto p = std::make_shared<ImageBuffer>(kProject.width, kProject.height);
  for (std::size_t i = 0; i < p->pixels.size(); ++i) p->pixels[i] = float(i % 11) / 11.0f;
  p->pixels[0] = float(time) / 100.0f;
  return p;
}

std::vector<float> inverted(const ImageBuffer& in) {
  std::vector<float> out = in.pixels;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i % 4 != 3) out[i] = 1.0f - in.pixels[i];
  return out;
}

class EffectRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(probes.registry.plugins.size(), 6u) << ofxtest::joined(probes.registry.errors);
  }
  void TearDown() override { gpu::overrideGpu(nullptr); }

  HostedPlugin& plugin(const std::string& id) {
    HostedPlugin& loaded = probes.plugin(id);
    EXPECT_TRUE(loaded.loaded) << loaded.loadError;
    return loaded;
  }
  std::unique_ptr<EffectInstance> instance(HostedPlugin& p) {
    std::string error;
    auto made = EffectInstance::create(p, kOfxImageEffectContextFilter, &error, &kProject);
    EXPECT_TRUE(made) << error;
    return made;
  }
  static std::map<std::string, EffectInstance::InputFetch> sourceInput() { return {{"Source", sourceAt}}; }

  RenderProbes probes;
};

TEST_F(EffectRenderTest, ACpuPlugInRendersRealPixelsAndIdentityPassesItsAnswerThrough) {
  auto fx = instance(plugin("Invert"));
  ASSERT_TRUE(fx);
  struct Case {
    double time;
    bool passedThrough;
    double sourceTime;
  };
  // 99 answers the source at frame 5; 98 an unknown clip and 97 a NaN time, which render as usual.
  const Case cases[] = {{3, false, 3}, {99, true, 5}, {98, false, 98}, {97, false, 97}};
  for (const Case& c : cases) {
    std::string error;
    ImagePtr out = fx->render(c.time, sourceInput(), &error);
    ASSERT_TRUE(out) << c.time << ": " << error;
    ASSERT_TRUE(gpu::ensureHost(*out));
    const ImagePtr source = sourceAt(c.sourceTime);
    EXPECT_EQ(out->pixels, c.passedThrough ? std::vector<float>(source->pixels) : inverted(*source))
        << c.time;
    EXPECT_EQ(out->width, kProject.width);
    EXPECT_EQ(fx->passBackend, GpuBackend::Cpu);
  }
  EXPECT_TRUE(fx->inputs.empty());
}

TEST_F(EffectRenderTest, AFailingOrStoppedRenderSaysWhy) {
  auto fx = instance(plugin("Invert"));
  ASSERT_TRUE(fx);
  std::string error;
  // No source: the plug-in cannot fetch one and fails its render.
  EXPECT_FALSE(fx->render(3, {}, &error));
  EXPECT_EQ(error, "render failed: Failed");

  RenderControl control;
  control.cancel = true;
  fx->renderControl = &control;
  EXPECT_FALSE(fx->render(3, sourceInput(), &error));
  EXPECT_EQ(error, "render stopped");
  fx->renderControl = nullptr;
}

TEST_F(EffectRenderTest, ARenderCancelledWhileItRunsIsStopped) {
  auto fx = instance(plugin("Invert"));
  ASSERT_TRUE(fx);
  RenderControl control;
  fx->renderControl = &control;
  // The owner cancels while the plug-in fetches its source.
  std::map<std::string, EffectInstance::InputFetch> inputs{{"Source", [&](double time) {
                                                              control.cancel = true;
                                                              return sourceAt(time);
                                                            }}};
  std::string error;
  EXPECT_FALSE(fx->render(3, inputs, &error));
  EXPECT_EQ(error, "render stopped");
  fx->renderControl = nullptr;
}

TEST_F(EffectRenderTest, AForegroundRenderOfARenderUnsafePlugInGivesUpAfterItsLimit) {
  auto fx = instance(plugin("Unsafe"));
  ASSERT_TRUE(fx);
  // Another render holds the lock on another thread until this one has given up.
  std::atomic<bool> taken{false}, done{false};
  std::thread holder([&] {
    ASSERT_TRUE(lockUnsafe(nullptr));
    taken = true;
    while (!done.load()) std::this_thread::yield();
    unlockUnsafe();
  });
  while (!taken.load()) std::this_thread::yield();
  RenderControl control;
  control.unsafeWaitMs = 1;
  fx->renderControl = &control;
  std::string error;
  EXPECT_FALSE(fx->render(1, {}, &error));
  EXPECT_EQ(error, "another render of a render-unsafe plug-in took too long");
  done = true;
  holder.join();
  control.cancel = false;
  control.waitTimedOut = false;
  EXPECT_TRUE(fx->render(1, {}, &error)) << error;
  fx->renderControl = nullptr;
}

TEST_F(EffectRenderTest, ThreeFailedComputePassesSendLaterRendersStraightToTheCpu) {
  gpu::overrideGpu(gpu::cpu());
  auto fx = instance(plugin("Compute"));
  ASSERT_TRUE(fx);
  // Without a source both passes fail; each failed compute pass counts.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_FALSE(fx->render(1, {}));
    EXPECT_EQ(fx->computeFailures, std::min(i, 3)) << i;
  }
  EXPECT_TRUE(fx->render(1, sourceInput()));
  EXPECT_FALSE(fx->lastRenderOnGpu);

  auto fresh = instance(plugin("Compute"));
  EXPECT_FALSE(fresh->render(1, {}));
  EXPECT_TRUE(fresh->render(1, sourceInput()));
  EXPECT_TRUE(fresh->lastRenderOnGpu);
  EXPECT_EQ(fresh->computeFailures, 0);
}

TEST_F(EffectRenderTest, ThePictureQuadActionFollowsTheCornersThroughThePlugIn) {
  auto fx = instance(plugin("Invert"));
  ASSERT_TRUE(fx);
  const PictureQuad in{{Vec2{0, 0}, Vec2{5, 1}, Vec2{6, 4}, Vec2{1, 5}}};
  PictureQuad out;
  ASSERT_TRUE(fx->pictureQuad(2, in, out));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out.corners[std::size_t(i)].x, 7.0 - in.corners[std::size_t(i)].x) << i;
    EXPECT_EQ(out.corners[std::size_t(i)].y, in.corners[std::size_t(i)].y) << i;
  }
  // A plug-in that does not know the action says nothing of its corners.
  auto other = instance(plugin("ClNeeded"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->pictureQuad(2, in, out));
}

TEST_F(EffectRenderTest, AnOpenClNeededPlugInGetsTheQueueAndClImages) {
  auto fx = instance(plugin("ClNeeded"));
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->gpuSupport(GpuBackend::OpenCL), "needed");
  std::string error;
  ImagePtr out = fx->render(4, sourceInput(), &error);
  ASSERT_TRUE(out) << error;
  EXPECT_EQ(out->pixels, inverted(*sourceAt(4)));
  if (!opencl::available()) GTEST_SKIP() << "no OpenCL platform: the plug-in rendered on the CPU";
  EXPECT_EQ(fx->passBackend, GpuBackend::OpenCL);
  EXPECT_FALSE(fx->gpuSession);
}

TEST_F(EffectRenderTest, ABlackCpuPictureIsRenderedAgainOnOpenClAndStaysThere) {
  HostedPlugin& p = plugin("BlackOnCpu");
  auto fx = instance(p);
  ASSERT_TRUE(fx);
  std::string error;
  ImagePtr out = fx->render(4, sourceInput(), &error);
  ASSERT_TRUE(out) << error;
  if (!opencl::available()) {
    EXPECT_TRUE(EffectInstance::emptyPicture(*out));
    EXPECT_TRUE(fx->blackWhileInputShows);
    GTEST_SKIP() << "no OpenCL platform: the black picture stays";
  }
  EXPECT_EQ(out->pixels, inverted(*sourceAt(4)));
  EXPECT_EQ(p.retryBackend.load(), std::int32_t(GpuBackend::OpenCL));
  EXPECT_FALSE(fx->blackWhileInputShows);
  const std::string gap =
      "[Render] returned OK with an empty picture (every value 0) on the CPU, and a picture on OpenCL: Zelvo "
      "renders it on OpenCL from now on, whatever the Render setting";
  EXPECT_NE(std::find(p.hostGapTexts.begin(), p.hostGapTexts.end(), gap), p.hostGapTexts.end())
      << ofxtest::joined(p.hostGapTexts);

  // Another instance of the plug-in renders on OpenCL at once.
  auto second = instance(p);
  ASSERT_TRUE(second);
  out = second->render(6, sourceInput(), &error);
  ASSERT_TRUE(out) << error;
  EXPECT_EQ(second->passBackend, GpuBackend::OpenCL);
  EXPECT_EQ(out->pixels, inverted(*sourceAt(6)));
}

TEST_F(EffectRenderTest, AComputePlugInRendersTheSamePictureOnTheCpuAndTheOpenClDevice) {
  const ImagePtr source = sourceAt(2);
  std::vector<float> expected = source->pixels;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      float* px = expected.data() + (std::size_t(y) * std::size_t(kProject.width) + std::size_t(x)) * 4;
      px[0] = 0.25f, px[1] = 0.5f, px[2] = 0.75f, px[3] = 1.0f;
    }
  auto renderOn = [&](gpu::Device* device) {
    gpu::overrideGpu(device);
    auto fx = instance(plugin("Compute"));
    std::string error;
    ImagePtr out = fx->render(2, sourceInput(), &error);
    EXPECT_TRUE(out) << error;
    EXPECT_TRUE(fx->lastRenderOnGpu);
    EXPECT_EQ(currentComputePass(), nullptr);
    EXPECT_EQ(EffectInstance::computeCurrent(), nullptr);
    if (!out || !gpu::ensureHost(*out)) return std::vector<float>();
    return std::vector<float>(out->pixels);
  };
  EXPECT_EQ(renderOn(gpu::cpu()), expected);
  gpu::Device* hardware = gpu::gpuHardware();
  if (!hardware) GTEST_SKIP() << "no OpenCL device: " << gpu::gpuStatus();
  EXPECT_EQ(renderOn(hardware), expected);
}

TEST_F(EffectRenderTest, AComputePassIsSkippedWhereNotAllowedAndTheCpuPassRenders) {
  gpu::overrideGpu(gpu::cpu());
  auto fx = instance(plugin("Compute"));
  fx->computeAllowed = false;
  std::string error;
  ImagePtr out = fx->render(2, sourceInput(), &error);
  ASSERT_TRUE(out) << error;
  EXPECT_FALSE(fx->lastRenderOnGpu);
  EXPECT_EQ(out->pixels, inverted(*sourceAt(2)));
}

// The render threads of the test below that have made all their renders.
std::atomic<int> g_unsafeRenderersDone{0};

// A render of the unsafe probe goes on until the other thread waits for the host's lock, so that
// a render let in beside it would be seen whatever the load, or until that thread is done.
int releaseUnsafeRender() {
  return unsafeForegroundWaiting() > 0 || g_unsafeRenderersDone.load() > 0 ? 1 : 0;
}

TEST_F(EffectRenderTest, TwoThreadsRenderingARenderUnsafePlugInAreSerialised) {
  HostedPlugin& p = plugin("Unsafe");
  auto a = instance(p);
  auto b = instance(p);
  ASSERT_TRUE(a && b);
  const fs::path binary = ofxtest::bundleFolder() / "renders" / "RenderProbe.ofx.bundle" / "Contents" /
                          "Linux-x86-64" / "RenderProbe.ofx";
  void* probe = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr) << binary << " is not loaded: " << dlerror();
  using Hold = void (*)(int (*)());
  const auto hold = reinterpret_cast<Hold>(dlsym(probe, "ZelvoTestHoldUnsafeRenders"));
  ASSERT_NE(hold, nullptr) << dlerror();
  g_unsafeRenderersDone = 0;
  hold(releaseUnsafeRender);
  float most[2] = {0, 0};
  auto renderMany = [](EffectInstance& fx, float& seen) {
    for (int i = 0; i < 5; ++i) {
      ImagePtr out = fx.render(1, {});
      if (!out) {
        seen = -1;
        break;
      }
      seen = std::max(seen, out->pixels[0]);
    }
    ++g_unsafeRenderersDone;
  };
  std::thread ta(renderMany, std::ref(*a), std::ref(most[0]));
  std::thread tb(renderMany, std::ref(*b), std::ref(most[1]));
  ta.join();
  tb.join();
  hold(nullptr);
  dlclose(probe);
  // 1: each render was alone in the plug-in; 2: the other came in beside it; -1: a render failed.
  EXPECT_EQ(most[0], 1.0f);
  EXPECT_EQ(most[1], 1.0f);
}

TEST_F(EffectRenderTest, APlugInThatMayUseOpenClGetsItOnlyWhenTheNodeAsks) {
  if (!opencl::available()) GTEST_SKIP() << "no OpenCL platform on this machine";
  auto fx = instance(plugin("BlackOnCpu"));
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->gpuSupport(GpuBackend::OpenCL), "true");
  fx->backend = GpuBackend::OpenCL;
  std::string error;
  ImagePtr out = fx->render(4, sourceInput(), &error);
  ASSERT_TRUE(out) << error;
  EXPECT_EQ(fx->passBackend, GpuBackend::OpenCL);
  EXPECT_EQ(out->pixels, inverted(*sourceAt(4)));
  EXPECT_EQ(fx->plugin.retryBackend.load(), 0);
}

TEST_F(EffectRenderTest, AnOpenClOnlyPlugInRendersOnOpenClWhateverTheRenderSetting) {
  // This program lets an OpenCL runtime on the processor serve (ZELV_OPENCL_CPU=1).
  if (!opencl::available()) GTEST_SKIP() << "no OpenCL device: " << opencl::unavailableReason();
  auto fx = instance(plugin("ClOnly"));
  ASSERT_TRUE(fx);
  for (GpuBackend setting : {GpuBackend::Cpu, GpuBackend::Metal, GpuBackend::OpenCL}) {
    SCOPED_TRACE(gpuBackendLabel(setting));
    fx->backend = setting;
    std::string error;
    ImagePtr out = fx->render(4, sourceInput(), &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(fx->passBackend, GpuBackend::OpenCL);
    EXPECT_EQ(out->pixels, inverted(*sourceAt(4)));
  }
}

// What the machine's OpenCL platforms offer, asked of the OpenCL library itself: whether some
// available device is a GPU or an accelerator, and whether one is the processor.
struct MachineDevices {
  bool gpu = false, processor = false;
};

MachineDevices machineDevices() {
  MachineDevices found;
  cl_uint count = 0;
  if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return found;
  std::vector<cl_platform_id> platforms(count);
  if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return found;
  for (cl_platform_id platform : platforms) {
    cl_uint devices = 0;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) != CL_SUCCESS || devices == 0)
      continue;
    std::vector<cl_device_id> ids(devices);
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, devices, ids.data(), nullptr) != CL_SUCCESS) continue;
    for (cl_device_id id : ids) {
      cl_bool available = CL_FALSE;
      cl_device_type type = 0;
      if (clGetDeviceInfo(id, CL_DEVICE_AVAILABLE, sizeof available, &available, nullptr) != CL_SUCCESS ||
          !available || clGetDeviceInfo(id, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS)
        continue;
      found.gpu |= (type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR)) != 0;
      found.processor |= (type & CL_DEVICE_TYPE_CPU) != 0;
    }
  }
  return found;
}

TEST(GpuOnlyPlugIns, AreRefusedAtCreationWhereZelvoRendersNothingOnOpenCl) {
  const std::string noDevice = "no OpenCL device on this machine";
  const std::string onlyTheProcessor =
      "no GPU: the only OpenCL device is the processor, where Zelvo's own CPU paths are faster "
      "(ZELV_OPENCL_CPU=1 uses it)";
  const fs::path home = fs::temp_directory_path() / ("zelvo-ofx-gpu-only-" + std::to_string(::getpid()));
  const fs::path noVendors = home / "no-vendors";
  fs::create_directories(noVendors);
  const MachineDevices machine = machineDevices();
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    bool runs;
    std::string reason;
  };
  // The OpenCL loader reads its list of platforms from OCL_ICD_VENDORS when set: an empty folder
  // leaves none, whatever the machine has.
  const Case cases[] = {
      {"no OpenCL platform", {"ZELV_OPENCL_CPU=", "OCL_ICD_VENDORS=" + noVendors.string()}, true, noDevice},
      {"this machine's OpenCL platforms",
       {"ZELV_OPENCL_CPU="},
       !machine.gpu,
       machine.processor ? onlyTheProcessor : noDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // On a machine with a GPU such plug-ins are made, and render there (the render tests).
    if (!c.runs) continue;
    std::string output;
    const int status = ofxtest::runChild("gpu-only", home, output, c.environment);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << output;
    // What the child reports follows the test program's own lines.
    const std::size_t report = output.find("made=");
    ASSERT_NE(report, std::string::npos) << output;
    EXPECT_EQ(output.substr(report),
              "made=0\nerror=the plug-in renders only on a GPU, through OpenCL, which Zelvo renders "
              "nothing on here: " +
                  c.reason + "\n");
  }
  fs::remove_all(home);
}

TEST_F(EffectRenderTest, APictureIsUploadedToTheSessionOncePerPass) {
  if (!opencl::available()) GTEST_SKIP() << "no OpenCL platform on this machine";
  auto fx = instance(plugin("ClNeeded"));
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->gpuImage(sourceAt(1)), nullptr);  // no session outside a pass
  fx->gpuSession = createGpuSession(GpuBackend::OpenCL);
  ASSERT_TRUE(fx->gpuSession);
  fx->output = std::make_shared<ImageBuffer>(kProject.width, kProject.height);
  fx->outputGpuHandle = fx->gpuSession->createOutput(kProject.width, kProject.height);
  const ImagePtr a = sourceAt(1), b = sourceAt(2);
  void* first = fx->gpuImage(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(fx->gpuImage(a), first);
  void* other = fx->gpuImage(b);
  EXPECT_TRUE(other);
  EXPECT_NE(other, first);
  EXPECT_EQ(fx->gpuImage(fx->output), fx->outputGpuHandle);
  EXPECT_EQ(fx->gpuImage(nullptr), nullptr);
}

TEST(PictureChecks, EmptyAndBlackPictures) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> values;
    bool empty, black;
    std::size_t nans;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, true, true, 0},
      {{0, 0, 0, 1}, false, true, 0},  // alpha alone is not colour
      {{0, 0, 0, nan}, true, true, 1},
      {{0, nan, 0, 0}, true, false, 1},  // a NaN colour is not at most the threshold
      {{nan, nan, nan, nan}, true, false, 4},
      {{0.00005f, -0.00005f, 0, 0}, false, true, 0},
      {{0, 0.0002f, 0, 0}, false, false, 0},
  };
  for (const Case& c : cases) {
    ImageBuffer p(1, 1);
    p.pixels = c.values;
    std::size_t nans = 0;
    EXPECT_EQ(EffectInstance::emptyPicture(p, &nans), c.empty);
    EXPECT_EQ(nans, c.nans);
    EXPECT_EQ(EffectInstance::emptyPicture(p), c.empty);
    EXPECT_EQ(EffectInstance::blackPicture(p, 0.0001f), c.black);
  }
  ImageBuffer none;
  EXPECT_TRUE(EffectInstance::emptyPicture(none));
  EXPECT_FALSE(EffectInstance::blackPicture(none, 0.0001f));
}

}  // namespace effect_render_test

int ofxtest::reportGpuOnlyCreation() {
  effect_render_test::RenderProbes probes;
  std::string error;
  const auto made = EffectInstance::create(probes.plugin("ClOnly"), kOfxImageEffectContextFilter, &error,
                                           &effect_render_test::kProject);
  std::printf("made=%d\n", made ? 1 : 0);
  if (!made) std::printf("error=%s\n", error.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace nuvrel
