// Plug-ins in one binary that render real pixels through the host's suites, each showing one
// way a host must render:
//   Invert      inverts the colour of its source on the CPU; answers IsIdentity at a few set times;
//               tells the host its picture is mirrored left to right in a frame 7 pixels wide
//   ClNeeded    needs OpenCL: inverts on the host's queue with cl_mem images (on the CPU when the
//               host has no OpenCL)
//   BlackOnCpu  supports OpenCL: renders nothing on the CPU, inverts on OpenCL
//   ClOnly      renders on OpenCL alone (CPU rendering "false", OpenCL "true"): inverts on OpenCL,
//               fails a render without a queue
//   Compute     renders through the maker's compute suite: copies its source and fills the
//               bottom-left 3 x 2 pixels with one colour; inverts on the CPU
//   Unsafe      render-unsafe: every value of its picture is the most renders it saw at once, while
//               a test holds them in (ZelvoTestHoldUnsafeRenders)
// Built with ZELVO_TEST_CRASH_PROBES, the binary holds these instead, for the tests of plug-ins
// that crashed the host:
//   Counted     inverts as Invert does; reads other frames (it is asked which) and counts every
//               action a render or a host's look at what it reads makes of it
//               (ZelvoTestCountedCalls tells the count), and every instance made of it
//               (ZelvoTestCountedInstances)
//   Segfault    takes its process down with SIGSEGV in every render, as a faulty plug-in would
//   SegfaultAtCreate  takes its process down with SIGSEGV whenever an instance of it is made
// Built with ZELVO_TEST_LATER_CRASH (0, or 1 for a crash inside a C library call), the binary holds
// one plug-in, LaterCrash or LaterLibcCrash, that inverts as Invert does; in the host (not in the
// plug-in search) its library starts a thread of its own as it is opened, which crashes once the
// plug-in has begun its second render, while that render waits: a crash of the bundle's own code in
// the middle of a job, on a thread no plug-in action runs on.

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "../TestPluginSupport.h"
#include "assets/kernels/qm_kernels.h"
#include "platform/ofx/quenmark_compute.h"

using namespace testplugin;

namespace {

enum class Kind {
  Invert,
  ClNeeded,
  BlackOnCpu,
  Compute,
  Unsafe,
  ClOnly,
  Counted,
  Segfault,
  SegfaultAtCreate
};

OfxStatus describe(const void* handle, Kind kind) {
  OfxPropertySetHandle props = effectProperties(handle);
  if (!props) return kOfxStatFailed;
  const OfxPropertySuiteV1* p = properties();
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  if (kind == Kind::ClNeeded) p->propSetString(props, kOfxImageEffectPropOpenCLRenderSupported, 0, "needed");
  if (kind == Kind::BlackOnCpu || kind == Kind::ClOnly)
    p->propSetString(props, kOfxImageEffectPropOpenCLRenderSupported, 0, "true");
  if (kind == Kind::ClOnly) p->propSetString(props, kOfxImageEffectPropCPURenderSupported, 0, "false");
  if (kind == Kind::Compute) p->propSetString(props, kQuenmarkComputeSupported, 0, "true");
  if (kind == Kind::Unsafe)
    p->propSetString(props, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderUnsafe);
  // Asked which frames it reads, so that a walk over what a render reads calls it too.
  if (kind == Kind::Counted) p->propSetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 1);
  return kOfxStatOK;
}

OfxStatus describeInContext(const void* handle) {
  for (const char* clip : {"Source", kOfxImageEffectOutputClipName})
    if (effects()->clipDefine(effectOf(handle), clip, nullptr) != kOfxStatOK) return kOfxStatFailed;
  return kOfxStatOK;
}

// Identity at time 99 is the source at time 5; at 98 a clip that does not exist; at 97 a time
// that is not a number. Any other time renders.
OfxStatus isIdentity(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double time = 0;
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  if (time == 99) {
    properties()->propSetString(outArgs, kOfxPropName, 0, "Source");
    properties()->propSetDouble(outArgs, kOfxPropTime, 0, 5);
    return kOfxStatOK;
  }
  if (time == 98) {
    properties()->propSetString(outArgs, kOfxPropName, 0, "Nope");
    return kOfxStatOK;
  }
  if (time == 97) {
    properties()->propSetString(outArgs, kOfxPropName, 0, "Source");
    properties()->propSetDouble(outArgs, kOfxPropTime, 0, std::nan(""));
    return kOfxStatOK;
  }
  return kOfxStatReplyDefault;
}

struct Image {
  OfxPropertySetHandle props = nullptr;
  void* data = nullptr;
  int bounds[4] = {0, 0, 0, 0};
  int values() const { return (bounds[2] - bounds[0]) * (bounds[3] - bounds[1]) * 4; }
};

bool fetch(const void* handle, const char* clipName, double time, Image& image) {
  OfxImageClipHandle clip = nullptr;
  if (effects()->clipGetHandle(effectOf(handle), clipName, &clip, nullptr) != kOfxStatOK) return false;
  if (effects()->clipGetImage(clip, time, nullptr, &image.props) != kOfxStatOK) return false;
  properties()->propGetPointer(image.props, kOfxImagePropData, 0, &image.data);
  properties()->propGetIntN(image.props, kOfxImagePropBounds, 4, image.bounds);
  return image.data != nullptr;
}

struct Images {
  Image source, output;
  ~Images() {
    if (source.props) effects()->clipReleaseImage(source.props);
    if (output.props) effects()->clipReleaseImage(output.props);
  }
};

OfxStatus invertOnCpu(const Images& im, bool black) {
  if (im.source.values() != im.output.values()) return kOfxStatFailed;
  auto* in = static_cast<const float*>(im.source.data);
  auto* out = static_cast<float*>(im.output.data);
  for (int i = 0; i < im.output.values(); i += 4) {
    for (int c = 0; c < 3; ++c) out[i + c] = black ? 0.0f : 1.0f - in[i + c];
    out[i + 3] = black ? 0.0f : in[i + 3];
  }
  return kOfxStatOK;
}

const char* kInvertSource =
    "__kernel void invert(__global const float4* in, __global float4* out) {"
    "  size_t i = get_global_id(0); float4 p = in[i];"
    "  out[i] = (float4)(1.0f - p.x, 1.0f - p.y, 1.0f - p.z, p.w); }";

// The kernel is built once, on the context of the first queue the host hands over.
cl_kernel invertKernel(cl_command_queue queue) {
  static std::mutex mutex;
  static cl_kernel kernel = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (kernel) return kernel;
  cl_context context = nullptr;
  cl_device_id device = nullptr;
  clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof context, &context, nullptr);
  clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof device, &device, nullptr);
  cl_int err = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(context, 1, &kInvertSource, nullptr, &err);
  if (err != CL_SUCCESS || clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS)
    return nullptr;
  kernel = clCreateKernel(program, "invert", &err);
  return err == CL_SUCCESS ? kernel : nullptr;
}

OfxStatus invertOnOpenCl(const Images& im, cl_command_queue queue) {
  if (im.source.values() != im.output.values() || !queue) return kOfxStatFailed;
  cl_kernel kernel = invertKernel(queue);
  if (!kernel) return kOfxStatFailed;
  cl_mem in = static_cast<cl_mem>(im.source.data), out = static_cast<cl_mem>(im.output.data);
  // The host queue is shared: the arguments are set and the kernel queued under one lock.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  clSetKernelArg(kernel, 0, sizeof in, &in);
  clSetKernelArg(kernel, 1, sizeof out, &out);
  const size_t cells = size_t(im.output.values() / 4);
  return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &cells, nullptr, 0, nullptr, nullptr) == CL_SUCCESS
             ? kOfxStatOK
             : kOfxStatFailed;
}

OfxStatus computeCopyAndFill(const Images& im) {
  auto* compute = static_cast<const QuenmarkComputeSuiteV1*>(fetchSuite(kQuenmarkComputeSuite, 1));
  if (!compute) return kOfxStatErrMissingHostFeature;
  const int w = im.output.bounds[2], h = im.output.bounds[3];
  QmImageParams copy{};
  copy.w = w;
  copy.h = h;
  if (compute->run(qmCopyId, w, h, im.output.data, im.source.data, nullptr, nullptr, nullptr, 0, &copy,
                   int(sizeof copy)) != kOfxStatOK)
    return kOfxStatFailed;
  QmFillParams fill{};
  fill.w = w;
  fill.h = h;
  fill.rgba[0] = 0.25f, fill.rgba[1] = 0.5f, fill.rgba[2] = 0.75f, fill.rgba[3] = 1.0f;
  return compute->run(qmFillId, 3, 2, im.output.data, nullptr, nullptr, nullptr, nullptr, 0, &fill,
                      int(sizeof fill));
}

std::atomic<int> g_inside{0};
// Set by a test (ZelvoTestHoldUnsafeRenders): a render stays until it answers non-zero, which the
// test makes the moment a second render waits for the host's lock, or when none will come, so that
// a second render let in beside it would be seen. Unset, a render does not linger: a fixed number
// of turns could outlast the host's wait for the lock under load, or end before a second render
// tried to come in.
using UnsafeRelease = int (*)();
std::atomic<UnsafeRelease> g_unsafeRelease{nullptr};

OfxStatus unsafeRender(const Images& im) {
  const int now = ++g_inside;
  int most = now;
  if (const UnsafeRelease release = g_unsafeRelease.load()) {
    while (most == 1 && release() == 0) {
      if (g_inside.load() > most) most = g_inside.load();
      std::this_thread::yield();
    }
  }
  --g_inside;
  auto* out = static_cast<float*>(im.output.data);
  for (int i = 0; i < im.output.values(); ++i) out[i] = float(most);
  return kOfxStatOK;
}

OfxStatus render(const void* handle, OfxPropertySetHandle inArgs, Kind kind) {
  double time = 0;
  int openCl = 0, computeOn = 0;
  void* queue = nullptr;
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  properties()->propGetInt(inArgs, kOfxImageEffectPropOpenCLEnabled, 0, &openCl);
  properties()->propGetPointer(inArgs, kOfxImageEffectPropOpenCLCommandQueue, 0, &queue);
  properties()->propGetInt(inArgs, kQuenmarkComputeEnabled, 0, &computeOn);
  Images im;
  if (!fetch(handle, kOfxImageEffectOutputClipName, time, im.output)) return kOfxStatFailed;
  if (kind == Kind::Unsafe) return unsafeRender(im);
  if (!fetch(handle, "Source", time, im.source)) return kOfxStatFailed;
  if (computeOn) return computeCopyAndFill(im);
  if (openCl) return invertOnOpenCl(im, static_cast<cl_command_queue>(queue));
  if (kind == Kind::ClOnly) return kOfxStatFailed;
  return invertOnCpu(im, kind == Kind::BlackOnCpu);
}

OfxStatus mirrorQuad(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double quad[8];
  if (properties()->propGetDoubleN(inArgs, kQuenmarkInputQuad, 8, quad) != kOfxStatOK) return kOfxStatFailed;
  for (int i = 0; i < 8; i += 2) quad[i] = 7.0 - quad[i];
  return properties()->propSetDoubleN(outArgs, kQuenmarkOutputQuad, 8, quad);
}

std::atomic<int> g_countedCalls{0};
std::atomic<int> g_countedInstances{0};

// The actions a render, or a walk over what a render would read, makes of a plug-in.
bool renderAction(const char* action) {
  for (const char* name :
       {kOfxImageEffectActionRender, kOfxImageEffectActionIsIdentity, kOfxImageEffectActionGetFramesNeeded,
        kOfxImageEffectActionGetRegionOfDefinition, kOfxImageEffectActionGetRegionsOfInterest,
        kOfxImageEffectActionBeginSequenceRender, kOfxImageEffectActionEndSequenceRender})
    if (is(action, name)) return true;
  return false;
}

#ifdef ZELVO_TEST_LATER_CRASH
std::mutex g_laterMutex;
int g_laterRenders = 0;
// Made on first use: the library's constructor below may start the thread before the library's
// own static objects are made, and a condition variable made again under a waiting thread loses
// its waiter.
std::condition_variable& laterWake() {
  static std::condition_variable wake;
  return wake;
}
volatile int* volatile g_nowhere = nullptr;
const char* volatile g_badText = reinterpret_cast<const char*>(16);

__attribute__((noinline, no_sanitize("address", "undefined"))) void faultHere() { *g_nowhere = 1; }

__attribute__((noinline)) void faultInTheCLibrary() {
  char copy[64];
  std::memcpy(copy, g_badText, sizeof copy);
  if (::write(-1, copy, 1) < 0) std::_Exit(2);
}

// The plug-in search runs with its loader's audit module; only the host starts the thread.
[[gnu::constructor]] void startCrashingLater() {
  if (std::getenv("LD_AUDIT") != nullptr) return;
  std::thread([] {
    std::unique_lock<std::mutex> lock(g_laterMutex);
    laterWake().wait(lock, [] { return g_laterRenders >= 2; });
    lock.unlock();
    if (ZELVO_TEST_LATER_CRASH == 0) faultHere();
    faultInTheCLibrary();
    std::_Exit(2);  // no crash came
  }).detach();
}

// The second render wakes the thread and waits for good: the process ends by the thread's crash.
void countRender() {
  std::unique_lock<std::mutex> lock(g_laterMutex);
  if (++g_laterRenders < 2) return;
  laterWake().notify_all();
  laterWake().wait(lock, [] { return false; });
}
#endif

template <Kind kind>
OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  if (kind == Kind::Counted && renderAction(action)) ++g_countedCalls;
  if (kind == Kind::Counted && is(action, kOfxActionCreateInstance)) ++g_countedInstances;
  if (kind == Kind::Segfault && is(action, kOfxImageEffectActionRender)) std::raise(SIGSEGV);
  if (kind == Kind::SegfaultAtCreate && is(action, kOfxActionCreateInstance)) std::raise(SIGSEGV);
#ifdef ZELVO_TEST_LATER_CRASH
  if (is(action, kOfxImageEffectActionRender)) countRender();
#endif
  if (is(action, kOfxActionDescribe)) return describe(handle, kind);
  if (is(action, kOfxImageEffectActionDescribeInContext)) return describeInContext(handle);
  if (is(action, kOfxImageEffectActionIsIdentity))
    return kind == Kind::Invert ? isIdentity(inArgs, outArgs) : kOfxStatReplyDefault;
  if (is(action, kOfxImageEffectActionRender)) return render(handle, inArgs, kind);
  if (kind == Kind::Invert && is(action, kQuenmarkActionGetPictureQuad)) return mirrorQuad(inArgs, outArgs);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

#if defined(ZELVO_TEST_LATER_CRASH)
OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, ZELVO_TEST_LATER_CRASH == 0 ? "com.zelvo.test.LaterCrash" : "com.zelvo.test.LaterLibcCrash",
     1, 0, setHost, mainEntry<Kind::Invert>},
};
#elif defined(ZELVO_TEST_CRASH_PROBES)
OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Counted", 1, 0, setHost, mainEntry<Kind::Counted>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Segfault", 1, 0, setHost, mainEntry<Kind::Segfault>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.SegfaultAtCreate", 1, 0, setHost,
     mainEntry<Kind::SegfaultAtCreate>},
};
#else
OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Invert", 1, 0, setHost, mainEntry<Kind::Invert>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ClNeeded", 1, 0, setHost, mainEntry<Kind::ClNeeded>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.BlackOnCpu", 1, 0, setHost, mainEntry<Kind::BlackOnCpu>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Compute", 1, 0, setHost, mainEntry<Kind::Compute>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Unsafe", 1, 0, setHost, mainEntry<Kind::Unsafe>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ClOnly", 1, 0, setHost, mainEntry<Kind::ClOnly>},
};
#endif

constexpr int kPlugins = int(sizeof g_plugins / sizeof g_plugins[0]);

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return kPlugins; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth >= 0 && nth < kPlugins ? &g_plugins[nth] : nullptr; }
// For the tests that load this binary: how many render actions Counted has had.
OfxExport int ZelvoTestCountedCalls(void) { return g_countedCalls.load(); }
// And how many instances of it were made.
OfxExport int ZelvoTestCountedInstances(void) { return g_countedInstances.load(); }
// Unsafe's renders last until `release` answers non-zero (or another render is seen beside them);
// null: they end at once.
OfxExport void ZelvoTestHoldUnsafeRenders(int (*release)(void)) { g_unsafeRelease = release; }
}
