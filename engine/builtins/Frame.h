#pragma once

// What every built-in plug-in stands on. The built-ins are OpenFX plug-ins like any outside one:
// they reach the host only through the suites it hands out, so nothing here knows the host's
// types. A plug-in source file keeps one SuitesSlot, answers its actions through `dispatch` with
// a PluginActions record, and renders with the helpers below.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"
#include "platform/ofx/ofx_api.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel::builtins {

// The host and the suites a plug-in file uses. The first four are required; the others may be
// null (a host without compute renders every built-in on the CPU).
struct Suites {
  OfxHost* host = nullptr;
  const OfxPropertySuiteV1* property = nullptr;
  const OfxImageEffectSuiteV1* imageEffect = nullptr;
  const OfxParameterSuiteV1* parameter = nullptr;
  const QuenmarkComputeSuiteV1* compute = nullptr;
  const OfxParametricParameterSuiteV1* parametric = nullptr;
  // Fetched only for files whose slot asks for it.
  const OfxMessageSuiteV2* message = nullptr;
  // The host's worker threads for the CPU paths; without it they run on the render's thread.
  const OfxMultiThreadSuiteV1* multiThread = nullptr;
};

// One plug-in file's Suites. setHost may be called for every record of the file, and Load once
// per record; the table is filled by the first Load that has a host and never written again, so
// a sibling's Load cannot change it under a render that is reading it.
class SuitesSlot {
 public:
  explicit constexpr SuitesSlot(bool withMessageSuite = false) : withMessageSuite_(withMessageSuite) {}
  SuitesSlot(const SuitesSlot&) = delete;
  SuitesSlot& operator=(const SuitesSlot&) = delete;

  void setHost(OfxHost* host) noexcept { host_.store(host, std::memory_order_release); }
  // OfxActionLoad: kOfxStatOK when the property, image-effect and parameter suites are there,
  // kOfxStatErrMissingHostFeature otherwise or without a host.
  OfxStatus load() noexcept;
  // The filled table; an empty one before the first Load with a host.
  const Suites& get() const noexcept;
  // The host given to setHost, filled or not: for reports from actions that run before Load.
  OfxHost* host() const noexcept { return host_.load(std::memory_order_acquire); }

 private:
  const bool withMessageSuite_;
  std::atomic<OfxHost*> host_{nullptr};
  std::mutex fillMutex_;
  Suites table_;
  std::atomic<const Suites*> filled_{nullptr};
};

// ---- actions

// What makes one built-in: its describe texts and its action functions. Null functions are
// actions the plug-in does not handle; they answer kOfxStatReplyDefault.
struct PluginActions {
  const char* label;
  const char* description;
  const char* since;      // "QuenmarkSince"
  bool computeSupported;  // "QuenmarkComputeSupported"
  // Extra descriptor properties, set after the common ones at Describe.
  void (*describeMore)(const Suites&, OfxPropertySetHandle descriptor);
  OfxStatus (*describeInContext)(const Suites&, OfxImageEffectHandle descriptor);
  OfxStatus (*render)(const Suites&, OfxImageEffectHandle instance, OfxPropertySetHandle inArgs);
  // True when the plug-in leaves "Source" unchanged at that time.
  bool (*isIdentity)(const Suites&, OfxImageEffectHandle instance, double time);
  // Any further action (picture quad, instance actions); null or kOfxStatReplyDefault when unknown.
  OfxStatus (*other)(const Suites&, const char* action, OfxImageEffectHandle handle,
                     OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
  // "QuenmarkFillsRenderWindow": `render` is renderPixelwise or renderWhole, which write every
  // pixel of the window, so the host need not clear the output first.
  bool fillsRenderWindow = false;
  // "QuenmarkWorkingPictures": the most pictures of the output's size `render` keeps of its own on
  // the CPU beside its inputs and its output (scratch planes, a copy of its input), measured and
  // rounded up; -1 says nothing, and the host plans for two.
  int workingPictures = -1;
};

// The body of every built-in's mainEntry: compares the action name with Load, Describe,
// DescribeInContext, IsIdentity and Render in that order, then hands it to `other`. No exception
// leaves it: running out of memory answers kOfxStatErrMemory, any other exception
// kOfxStatFailed, posted as an error message on the handle where the host has a message suite.
OfxStatus dispatch(SuitesSlot& slot, const PluginActions& actions, const char* action, const void* handle,
                   OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) noexcept;

// The common descriptor properties of OfxActionDescribe.
OfxStatus describeCommon(const Suites& s, OfxImageEffectHandle descriptor, const PluginActions& actions);

// A built-in's static OfxPlugin record: image-effect API 1, version 1.0.
constexpr OfxPlugin pluginRecord(const char* identifier, void (*setHost)(OfxHost*),
                                 OfxPluginEntryPoint* mainEntry) {
  return OfxPlugin{
      kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, identifier, 1, 0, setHost, mainEntry};
}

inline OfxImageEffectHandle effectOf(const void* handle) {
  return static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
}

// ---- describing clips and parameters

void defineClip(const Suites& s, OfxImageEffectHandle descriptor, const char* name, const char* label,
                bool optional);
OfxParamSetHandle paramSetOf(const Suites& s, OfxImageEffectHandle effect);

// Defines a parameter with its label and, when given, its hint and parent; its property set, or
// null when the host refused it.
OfxPropertySetHandle defineParam(const Suites& s, OfxParamSetHandle params, const char* type,
                                 const char* name, const char* label, const char* hint = nullptr,
                                 const char* parent = nullptr);
// A double or 2D double with default and display range on every dimension; no hard range (set
// one with setParamRange). A null hint sets none.
void defineDoubleParam(const Suites& s, OfxParamSetHandle params, const char* type, const char* name,
                       const char* label, const char* hint, double defaultValue, double displayMin,
                       double displayMax, const char* parent = nullptr, const char* doubleType = nullptr);
OfxPropertySetHandle defineBooleanParam(const Suites& s, OfxParamSetHandle params, const char* name,
                                        const char* label, const char* hint, bool defaultValue,
                                        const char* parent = nullptr);
OfxPropertySetHandle defineChoiceParam(const Suites& s, OfxParamSetHandle params, const char* name,
                                       const char* label, const char* hint,
                                       const std::vector<const char*>& options, int defaultValue,
                                       const char* parent = nullptr);
// The hidden "qmSince" string of the built-ins introduced in 0.28.0 or later.
void defineSinceParam(const Suites& s, OfxParamSetHandle params, const char* since);
// Properties set on an already defined parameter, found again by name; nothing when it is not.
void setParamRange(const Suites& s, OfxParamSetHandle params, const char* name, double min, double max,
                   int dimensions = 1);
void setParamString(const Suites& s, OfxParamSetHandle params, const char* name, const char* property,
                    const char* value);

// ---- reading parameters at a time; a parameter that cannot be read reads as 0
// Each reader asks the parameter's type first and reads it the way the host stores it, so any
// numeric parameter can be read by any of them (a double read as an int is rounded).

// The first value of a numeric parameter.
double readDouble(const Suites& s, OfxImageEffectHandle effect, const char* name, double time);
// Booleans (0 or 1), integers and choices.
int readInt(const Suites& s, OfxImageEffectHandle effect, const char* name, double time);
// A choice clamped to 0 .. count - 1.
int readChoice(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, int count);
// The first `dimensions` (at most 4) values of a 2D, 3D, RGB or RGBA parameter; false (values
// untouched) when it cannot be read.
bool readDoubles(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, double* out,
                 int dimensions);
// A string parameter's value, read without a time; empty when it cannot be read.
std::string readString(const Suites& s, OfxImageEffectHandle effect, const char* name);
// Whether the effect has a parameter of that name.
bool hasParam(const Suites& s, OfxImageEffectHandle effect, const char* name);

// ---- rendering

struct PixelRect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  bool contains(int x, int y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
  bool is(int ax1, int ay1, int ax2, int ay2) const {
    return x1 == ax1 && y1 == ay1 && x2 == ax2 && y2 == ay2;
  }
  PixelRect clippedTo(const PixelRect& o) const;
};

// The render in-arguments every built-in reads.
struct RenderArgs {
  double time = 0.0;
  PixelRect window;
  // The pass runs through the compute suite: image data are device handles, not pixels.
  bool compute = false;
};
RenderArgs readRenderArgs(const Suites& s, OfxPropertySetHandle inArgs);

// One image fetched from a clip, released when it goes. `present` only with a data pointer.
class ClipImage {
 public:
  ClipImage() = default;
  ClipImage(const Suites& s, OfxImageEffectHandle effect, const char* clip, double time);
  ~ClipImage() { release(); }
  ClipImage(const ClipImage&) = delete;
  ClipImage& operator=(const ClipImage&) = delete;
  ClipImage(ClipImage&& o) noexcept;
  ClipImage& operator=(ClipImage&& o) noexcept;

  bool present() const { return data_ != nullptr; }
  void release();
  // On a compute pass, the device handle to give the compute suite.
  void* data() const { return data_; }
  const PixelRect& bounds() const { return bounds_; }
  int rowBytes() const { return rowBytes_; }
  // Whether the image is exactly (0, 0, w, h), as a compute pass needs every input to be.
  bool covers(int w, int h) const { return bounds_.is(0, 0, w, h); }
  // Pixels at absolute frame coordinates; only on a CPU pass and inside the bounds.
  float* pixel(int x, int y) const {
    return reinterpret_cast<float*>(static_cast<char*>(data_) + std::ptrdiff_t(rowBytes_) * (y - bounds_.y1) +
                                    std::ptrdiff_t(16) * (x - bounds_.x1));
  }
  // The pixel, or null outside the bounds or without an image.
  const float* pixelOrNull(int x, int y) const {
    return present() && bounds_.contains(x, y) ? pixel(x, y) : nullptr;
  }
  double pixelAspect() const { return pixelAspect_; }

 private:
  const OfxImageEffectSuiteV1* suite_ = nullptr;
  OfxPropertySetHandle handle_ = nullptr;
  void* data_ = nullptr;
  PixelRect bounds_;
  int rowBytes_ = 0;
  double pixelAspect_ = 1.0;
};

// A row-parallel function on the host's multithread suite: rows 0..n split into at most 16
// contiguous bands, as many as the host has processors, run on the host's threads. A band the
// host did not run (no suite, a call from one of its own worker threads, a thread it could not
// start) runs on the calling thread afterwards; the first exception of a band is rethrown once
// every band has finished. The result never depends on how the rows were split.
RowParallel hostRowParallel(const Suites& s);

// The rows of `window` inside the output, one span at a time: fn(y, x1, x2, float* first pixel),
// the rows spread through `parallel` (fn must then write only its own row).
template <typename Fn>
void forEachRow(const RowParallel& parallel, const ClipImage& output, const PixelRect& window, Fn&& fn) {
  const PixelRect r = window.clippedTo(output.bounds());
  forEachRowRange(parallel, r.y2 - r.y1, [&](int begin, int end) {
    for (int y = r.y1 + begin; y < r.y1 + end; ++y) fn(y, r.x1, r.x2, output.pixel(r.x1, y));
  });
}

// forEachRow on the calling thread alone.
template <typename Fn>
void forEachRow(const ClipImage& output, const PixelRect& window, Fn&& fn) {
  forEachRow(RowParallel{}, output, window, std::forward<Fn>(fn));
}

// The columns [x1, x2) of row y where `image` has pixels, clipped to the given span; false when
// there are none.
bool spanInside(const ClipImage& image, int y, int& x1, int& x2);

// The part of `image` under the frame rectangle (ox, oy, ox + w, oy + h) as a w x h buffer, with
// transparent black where the image has no pixel (all of it without an image).
ImageBuffer copyToBuffer(const ClipImage& image, int ox, int oy, int w, int h);
// The buffer's rows into the output, from its bottom-left corner, as far as both reach.
void copyFromBuffer(const ImageBuffer& buffer, const ClipImage& output);

// A kernel's parameter block with the grid left to the device and the picture size set.
template <typename Block>
Block kernelBlock(int w, int h) {
  Block b{};
  b.w = w;
  b.h = h;
  return b;
}

// Runs a kernel through the compute suite; true on kOfxStatOK.
bool runKernel(const Suites& s, int kernel, int gx, int gy, void* dst, const void* a, const void* b,
               const void* c, const void* block, int blockBytes, const float* table = nullptr,
               int tableCount = 0);
template <typename Block>
bool runKernel(const Suites& s, int kernel, int gx, int gy, void* dst, const void* a, const void* b,
               const void* c, const Block& block, const float* table = nullptr, int tableCount = 0) {
  return runKernel(s, kernel, gx, gy, dst, a, b, c, &block, int(sizeof(Block)), table, tableCount);
}
// Clears a w x h device picture to transparent black; true when the run succeeded.
bool clearOnDevice(const Suites& s, void* picture, int w, int h);
// `qmCopy` of a w x h device picture; true when the run succeeded.
bool copyOnDevice(const Suites& s, const void* source, void* output, int w, int h);
// A w x h scratch picture of the current compute pass, or null.
void* temporaryPicture(const Suites& s, int w, int h);

// The pixel aspect the geometric built-ins use: the image's when strictly between 0.1 and 10.
double usableAspect(double aspect);

// Renders the whole output from "Source" with one operation per path. The CPU operation gets the
// source as a buffer of the output's size (transparent where the source has no pixel) and fills
// the empty output buffer; the compute operation gets the source and output device pictures.
// Without a source the compute path clears the output and the CPU operation gets a transparent
// picture. The render window is not read.
using WholeCpuOperation =
    std::function<void(const ImageBuffer& source, ImageBuffer& output, double time, double pixelAspect)>;
using WholeComputeOperation =
    std::function<bool(const void* source, void* output, int w, int h, double time, double pixelAspect)>;
OfxStatus renderWhole(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                      const WholeCpuOperation& cpu, const WholeComputeOperation& compute);

}  // namespace nuvrel::builtins
