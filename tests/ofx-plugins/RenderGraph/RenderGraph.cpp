// Plug-ins in one binary for rendering whole graphs, each showing one thing a graph renderer must
// handle. Pictures are float RGBA of the whole frame; every plug-in reads its "Source" clip.
//   Gain        v1.2: colour times its "gain" parameter (default 2), on the CPU or through the
//               maker's compute suite
//   Temporal    declares frames t-"back" .. t+"ahead" of its source (defaults 2 and 1) and averages
//               them, or every "step"-th of them from the first (default 1: all)
//   Undeclared  copies its source at t and, from a thread of its own, adds the source at
//               t+"ahead" (default 3), which it never declares (nothing is added when that frame
//               is not to be had)
//   Fails       fails every render with a persistent message
//   Sleeper     waits "milliseconds" inside its render, polling abort, then copies its source;
//               with "ignoreAbort" other than 0 it polls but sleeps on, as a hung plug-in would.
//               zelvoTestSleepersInside() counts its renders that have not returned yet,
//               zelvoTestSleepersStarted() those begun since the binary was loaded.
//               It reports progress from the start, or, when ZELVO_TEST_SLEEPER_PROGRESS_GATE
//               names a file, from when that file exists
//   Publisher   copies its source; publishes its "qmDataOut" text (default "0.5")
//   DataReader  colour times the number its "qmData_Track" holds (1 while empty); clip "data:Track"
//   QuadShift   answers the picture-quad action by moving the quad right by "shift" (default 1);
//               wants the incoming quad and writes it into the first 8 values of its picture.
//               Its identifier has the built-ins' prefix, since only those are asked for quads
//   Greedy      declares 64 single frames whose spacing grows with the time asked about, so that a
//               few in a row ask for thousands of distinct frames; copies its source
//   Versions    v1.4 and v3.1, two versions of one plug-in that behave as Gain
//   LoadFails   refuses to load;  CreateFails  refuses to create an instance
//   ThreadNice  renders its rows in shares through the host's multithread suite, the first share
//               waiting until a second thread has taken one; every pixel holds the nice value the
//               kernel reports for the thread that rendered its row (red), 1 where that thread is
//               not the one the render action came on (green), then 0 and 1

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestPluginSupport.h"
#include "assets/kernels/qm_kernels.h"
#include "platform/ofx/quenmark_compute.h"

using namespace testplugin;

namespace {

enum class Kind {
  Gain,
  Temporal,
  Undeclared,
  Fails,
  Sleeper,
  Publisher,
  DataReader,
  QuadShift,
  Greedy,
  Versions,
  LoadFails,
  CreateFails,
  ThreadNice
};

OfxStatus describe(const void* handle, Kind kind) {
  OfxPropertySetHandle props = effectProperties(handle);
  if (!props) return kOfxStatFailed;
  const OfxPropertySuiteV1* p = properties();
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  p->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
  if (kind == Kind::Gain) p->propSetString(props, kQuenmarkComputeSupported, 0, "true");
  if (kind == Kind::Temporal || kind == Kind::Greedy)
    p->propSetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 1);
  if (kind == Kind::QuadShift) p->propSetInt(props, kQuenmarkWantsInputQuad, 0, 1);
  return kOfxStatOK;
}

OfxPropertySetHandle define(OfxParamSetHandle set, const char* type, const char* name) {
  OfxPropertySetHandle props = nullptr;
  params()->paramDefine(set, type, name, &props);
  return props;
}

void defineDouble(OfxParamSetHandle set, const char* name, double value) {
  properties()->propSetDouble(define(set, kOfxParamTypeDouble, name), kOfxParamPropDefault, 0, value);
}

void defineHiddenText(OfxParamSetHandle set, const char* name, const char* value) {
  OfxPropertySetHandle props = define(set, kOfxParamTypeString, name);
  properties()->propSetString(props, kOfxParamPropDefault, 0, value);
  properties()->propSetInt(props, kOfxParamPropSecret, 0, 1);
}

OfxStatus describeInContext(const void* handle, Kind kind) {
  OfxImageEffectHandle effect = effectOf(handle);
  std::vector<const char*> clips{"Source", kOfxImageEffectOutputClipName};
  if (kind == Kind::DataReader) clips.push_back("data:Track");
  for (const char* clip : clips) {
    OfxPropertySetHandle clipProps = nullptr;
    if (effects()->clipDefine(effect, clip, &clipProps) != kOfxStatOK) return kOfxStatFailed;
    properties()->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    if (std::strncmp(clip, "data:", 5) == 0)
      properties()->propSetInt(clipProps, kOfxImageClipPropOptional, 0, 1);
  }
  OfxParamSetHandle set = nullptr;
  if (effects()->getParamSet(effect, &set) != kOfxStatOK) return kOfxStatFailed;
  if (kind == Kind::Gain || kind == Kind::Versions) defineDouble(set, "gain", 2.0);
  if (kind == Kind::Sleeper) {
    defineDouble(set, "milliseconds", 0.0);
    defineDouble(set, "ignoreAbort", 0.0);
  }
  if (kind == Kind::QuadShift) defineDouble(set, "shift", 1.0);
  if (kind == Kind::Temporal) {
    defineDouble(set, "back", 2.0);
    defineDouble(set, "ahead", 1.0);
    defineDouble(set, "step", 1.0);
  }
  if (kind == Kind::Undeclared) defineDouble(set, "ahead", 3.0);
  if (kind == Kind::Publisher) defineHiddenText(set, "qmDataOut", "0.5");
  if (kind == Kind::DataReader) defineHiddenText(set, "qmData_Track", "");
  return kOfxStatOK;
}

OfxParamHandle param(const void* handle, const char* name) {
  OfxParamSetHandle set = nullptr;
  OfxParamHandle found = nullptr;
  if (effects()->getParamSet(effectOf(handle), &set) != kOfxStatOK) return nullptr;
  params()->paramGetHandle(set, name, &found, nullptr);
  return found;
}

double doubleAt(const void* handle, const char* name, double time) {
  double value = 0.0;
  if (OfxParamHandle p = param(handle, name)) params()->paramGetValueAtTime(p, time, &value);
  return value;
}

std::string textOf(const void* handle, const char* name) {
  char* value = nullptr;
  if (OfxParamHandle p = param(handle, name)) params()->paramGetValue(p, &value);
  return value ? value : "";
}

// One fetched picture, released when it goes.
struct Image {
  OfxPropertySetHandle props = nullptr;
  void* data = nullptr;
  int values = 0;

  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (props) effects()->clipReleaseImage(props);
  }
  float* pixels() const { return static_cast<float*>(data); }
};

bool fetch(const void* handle, const char* clipName, double time, Image& image) {
  OfxImageClipHandle clip = nullptr;
  if (effects()->clipGetHandle(effectOf(handle), clipName, &clip, nullptr) != kOfxStatOK) return false;
  if (effects()->clipGetImage(clip, time, nullptr, &image.props) != kOfxStatOK) return false;
  int bounds[4] = {0, 0, 0, 0};
  properties()->propGetPointer(image.props, kOfxImagePropData, 0, &image.data);
  properties()->propGetIntN(image.props, kOfxImagePropBounds, 4, bounds);
  image.values = (bounds[2] - bounds[0]) * (bounds[3] - bounds[1]) * 4;
  return image.data != nullptr;
}

// out = source with colour times `factor`, alpha kept.
OfxStatus scaleColour(const Image& source, const Image& output, float factor) {
  if (source.values != output.values) return kOfxStatFailed;
  for (int i = 0; i < output.values; ++i)
    output.pixels()[i] = i % 4 == 3 ? source.pixels()[i] : source.pixels()[i] * factor;
  return kOfxStatOK;
}

OfxStatus gainOnDevice(const Image& source, const Image& output, int w, int h, float gain) {
  auto* compute = static_cast<const QuenmarkComputeSuiteV1*>(fetchSuite(kQuenmarkComputeSuite, 1));
  if (!compute) return kOfxStatErrMissingHostFeature;
  QmColorParams block{};
  block.w = w;
  block.h = h;
  for (int k = 0; k < 3; ++k) {
    block.gamma[k] = 1.0f;
    block.gain[k] = gain;
    block.warm[k] = 1.0f;
    block.hue[4 * k] = 1.0f;
  }
  block.contrast = 1.0f;
  block.saturation = 1.0f;
  block.haveSrc = 1;
  return compute->run(qmColorId, w, h, output.data, source.data, nullptr, nullptr, nullptr, 0, &block,
                      int(sizeof block));
}

OfxStatus temporal(const void* handle, double time, const Image& output) {
  const int back = int(doubleAt(handle, "back", time)), ahead = int(doubleAt(handle, "ahead", time));
  const int step = std::max(1, int(doubleAt(handle, "step", time)));
  std::vector<float> sum(std::size_t(output.values), 0.0f);
  int count = 0;
  for (int offset = -back; offset <= ahead; offset += step, ++count) {
    Image frame;
    if (!fetch(handle, "Source", time + offset, frame) || frame.values != output.values)
      return kOfxStatFailed;
    for (int i = 0; i < output.values; ++i) sum[std::size_t(i)] += frame.pixels()[i];
  }
  for (int i = 0; i < output.values; ++i) output.pixels()[i] = sum[std::size_t(i)] / float(count);
  return kOfxStatOK;
}

OfxStatus undeclared(const void* handle, double time, const Image& source, const Image& output) {
  if (scaleColour(source, output, 1.0f) != kOfxStatOK) return kOfxStatFailed;
  Image later;
  bool got = false;
  const double ahead = doubleAt(handle, "ahead", time);
  std::thread reader([&] { got = fetch(handle, "Source", time + ahead, later); });
  reader.join();
  if (got && later.values == output.values)
    for (int i = 0; i < output.values; ++i) output.pixels()[i] += later.pixels()[i];
  return kOfxStatOK;
}

OfxStatus fail(const void* handle) {
  auto* messages = static_cast<const OfxMessageSuiteV2*>(fetchSuite(kOfxMessageSuite, 2));
  if (messages)
    messages->setPersistentMessage(const_cast<void*>(handle), kOfxMessageError, "", "the test asked to fail");
  return kOfxStatFailed;
}

// Sleeper renders under way in this process, for the tests that check a render ended.
std::atomic<int> g_sleepersInside{0};
std::atomic<int> g_sleepersStarted{0};

struct SleeperInside {
  SleeperInside() {
    ++g_sleepersInside;
    ++g_sleepersStarted;
  }
  ~SleeperInside() { --g_sleepersInside; }
  SleeperInside(const SleeperInside&) = delete;
  SleeperInside& operator=(const SleeperInside&) = delete;
};

OfxStatus sleep(const void* handle, double time, const Image& source, const Image& output) {
  const SleeperInside inside;
  auto* progress = static_cast<const OfxProgressSuiteV1*>(fetchSuite(kOfxProgressSuite, 1));
  void* instance = const_cast<void*>(handle);
  const char* gate = std::getenv("ZELVO_TEST_SLEEPER_PROGRESS_GATE");
  bool reporting = gate == nullptr || *gate == '\0';
  if (progress && reporting) progress->progressStart(instance, "sleeping");
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration<double, std::milli>(doubleAt(handle, "milliseconds", time));
  const bool obeys = doubleAt(handle, "ignoreAbort", time) == 0.0;
  while (std::chrono::steady_clock::now() < end) {
    if (effects()->abort(effectOf(handle)) && obeys) return kOfxStatFailed;
    if (!reporting && ::access(gate, F_OK) == 0) {
      reporting = true;
      if (progress) progress->progressStart(instance, "sleeping");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (progress) progress->progressEnd(instance);
  return scaleColour(source, output, 1.0f);
}

// The calling thread's nice value as the kernel reports it: field 19 of its stat line, counted
// from the state after the name (which may hold spaces).
int kernelNice() {
  std::ifstream stat("/proc/thread-self/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 1000;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 19 && fields >> field; ++i) {
  }
  return std::atoi(field.c_str());
}

struct NiceRows {
  float* pixels;
  int width;
  int height;
  pid_t renderThread;
  bool awaitHelper;
  std::mutex mutex;
  std::condition_variable joined;
  std::set<pid_t> threads;
};

void niceRows(unsigned index, unsigned count, void* argument) {
  NiceRows& rows = *static_cast<NiceRows*>(argument);
  const pid_t self = ::gettid();
  {
    std::unique_lock<std::mutex> lock(rows.mutex);
    rows.threads.insert(self);
    rows.joined.notify_all();
    // Bounded only so that a host whose helpers never come fails the test instead of hanging it.
    if (index == 0 && rows.awaitHelper)
      rows.joined.wait_for(lock, std::chrono::seconds(30), [&rows] { return rows.threads.size() >= 2; });
  }
  const float nice = float(kernelNice()), helper = self == rows.renderThread ? 0.0f : 1.0f;
  const int first = int(std::int64_t(index) * rows.height / count);
  const int end = int(std::int64_t(index + 1) * rows.height / count);
  for (int y = first; y < end; ++y)
    for (int x = 0; x < rows.width; ++x) {
      float* px = rows.pixels + (std::size_t(y) * std::size_t(rows.width) + std::size_t(x)) * 4;
      px[0] = nice;
      px[1] = helper;
      px[2] = 0.0f;
      px[3] = 1.0f;
    }
}

OfxStatus threadNice(const Image& output, int width, int height) {
  auto* threads = static_cast<const OfxMultiThreadSuiteV1*>(fetchSuite(kOfxMultiThreadSuite, 1));
  if (!threads || width <= 0 || height <= 0 || output.values != width * height * 4) return kOfxStatFailed;
  unsigned cpus = 1;
  threads->multiThreadNumCPUs(&cpus);
  const unsigned count = std::clamp(cpus, 1u, unsigned(height));
  NiceRows rows{output.pixels(), width, height, ::gettid(), count >= 2, {}, {}, {}};
  return threads->multiThread(niceRows, count, &rows);
}

OfxStatus quadShift(OfxPropertySetHandle inArgs, const Image& source, const Image& output) {
  if (scaleColour(source, output, 1.0f) != kOfxStatOK || output.values < 8) return kOfxStatFailed;
  double quad[8];
  for (double& v : quad) v = -1.0;
  properties()->propGetDoubleN(inArgs, kQuenmarkInputQuad, 8, quad);
  for (int i = 0; i < 8; ++i) output.pixels()[i] = float(quad[i]);
  return kOfxStatOK;
}

OfxStatus render(const void* handle, OfxPropertySetHandle inArgs, Kind kind) {
  double time = 0;
  int computeOn = 0;
  int window[4] = {0, 0, 0, 0};
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  properties()->propGetInt(inArgs, kQuenmarkComputeEnabled, 0, &computeOn);
  properties()->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, window);
  if (kind == Kind::Fails) return fail(handle);
  Image output, source;
  if (!fetch(handle, kOfxImageEffectOutputClipName, time, output)) return kOfxStatFailed;
  if (kind == Kind::Temporal) return temporal(handle, time, output);
  if (!fetch(handle, "Source", time, source)) return kOfxStatFailed;
  switch (kind) {
    case Kind::Gain:
    case Kind::Versions: {
      const float gain = float(doubleAt(handle, "gain", time));
      if (computeOn) return gainOnDevice(source, output, window[2] - window[0], window[3] - window[1], gain);
      return scaleColour(source, output, gain);
    }
    case Kind::Undeclared:
      return undeclared(handle, time, source, output);
    case Kind::Sleeper:
      return sleep(handle, time, source, output);
    case Kind::DataReader: {
      const std::string text = textOf(handle, "qmData_Track");
      return scaleColour(source, output, text.empty() ? 1.0f : std::strtof(text.c_str(), nullptr));
    }
    case Kind::QuadShift:
      return quadShift(inArgs, source, output);
    case Kind::ThreadNice:
      return threadNice(output, window[2] - window[0], window[3] - window[1]);
    default:
      return scaleColour(source, output, 1.0f);
  }
}

OfxStatus framesNeeded(const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double time = 0;
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  const double range[2] = {time - doubleAt(handle, "back", time), time + doubleAt(handle, "ahead", time)};
  return properties()->propSetDoubleN(outArgs, "OfxImageClipPropFrameRange_Source", 2, range);
}

OfxStatus greedyFramesNeeded(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double time = 0;
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  const double spacing = 1.0 + 64.0 * std::fmod(std::fabs(std::floor(time)), 64.0);
  double ranges[128];
  for (int k = 0; k < 64; ++k) ranges[2 * k] = ranges[2 * k + 1] = time + k * spacing;
  return properties()->propSetDoubleN(outArgs, "OfxImageClipPropFrameRange_Source", 128, ranges);
}

OfxStatus shiftQuad(const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double time = 0, quad[8];
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  if (properties()->propGetDoubleN(inArgs, kQuenmarkInputQuad, 8, quad) != kOfxStatOK) return kOfxStatFailed;
  const double shift = doubleAt(handle, "shift", time);
  for (int i = 0; i < 8; i += 2) quad[i] += shift;
  return properties()->propSetDoubleN(outArgs, kQuenmarkOutputQuad, 8, quad);
}

template <Kind kind>
OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  if (is(action, kOfxActionLoad)) return kind == Kind::LoadFails ? kOfxStatFailed : kOfxStatOK;
  if (is(action, kOfxActionDescribe)) return describe(handle, kind);
  if (is(action, kOfxImageEffectActionDescribeInContext)) return describeInContext(handle, kind);
  if (is(action, kOfxActionCreateInstance)) return kind == Kind::CreateFails ? kOfxStatFailed : kOfxStatOK;
  if (is(action, kOfxImageEffectActionRender)) return render(handle, inArgs, kind);
  if (kind == Kind::Temporal && is(action, kOfxImageEffectActionGetFramesNeeded))
    return framesNeeded(handle, inArgs, outArgs);
  if (kind == Kind::Greedy && is(action, kOfxImageEffectActionGetFramesNeeded))
    return greedyFramesNeeded(inArgs, outArgs);
  if (kind == Kind::QuadShift && is(action, kQuenmarkActionGetPictureQuad))
    return shiftQuad(handle, inArgs, outArgs);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Gain", 1, 2, setHost, mainEntry<Kind::Gain>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Temporal", 1, 0, setHost, mainEntry<Kind::Temporal>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Undeclared", 1, 0, setHost, mainEntry<Kind::Undeclared>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Fails", 1, 0, setHost, mainEntry<Kind::Fails>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Sleeper", 1, 0, setHost, mainEntry<Kind::Sleeper>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Publisher", 1, 0, setHost, mainEntry<Kind::Publisher>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.DataReader", 1, 0, setHost, mainEntry<Kind::DataReader>},
    {kOfxImageEffectPluginApi, 1, "com.quenmark.test.QuadShift", 1, 0, setHost, mainEntry<Kind::QuadShift>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Greedy", 1, 0, setHost, mainEntry<Kind::Greedy>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Versions", 1, 4, setHost, mainEntry<Kind::Versions>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Versions", 3, 1, setHost, mainEntry<Kind::Versions>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.LoadFails", 1, 0, setHost, mainEntry<Kind::LoadFails>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.CreateFails", 1, 0, setHost, mainEntry<Kind::CreateFails>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ThreadNice", 1, 0, setHost, mainEntry<Kind::ThreadNice>},
};
constexpr int kCount = int(sizeof g_plugins / sizeof g_plugins[0]);

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return kCount; }

// Read by the tests through the loaded binary: Sleeper renders that have not returned yet.
OfxExport int zelvoTestSleepersInside(void) { return g_sleepersInside.load(); }
OfxExport int zelvoTestSleepersStarted(void) { return g_sleepersStarted.load(); }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth >= 0 && nth < kCount ? &g_plugins[nth] : nullptr; }
}
