// Rendering one frame of an effect instance: the questions asked first, the render-unsafe lock,
// the compute, CPU and GPU passes, and the retry of a black CPU picture on a GPU back end.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/gpu/SignalGuard.h"
#include "engine/model/PixelPool.h"
#include "engine/model/PrintableText.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/RenderLock.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel {

namespace {

constexpr const char* kStopped = "render stopped";
// How a pass whose plug-in did no render at all ends.
constexpr const char* kNoRenderDone =
    " made no picture: the plug-in answered it as an action it does not handle (ReplyDefault)";
constexpr float kBlackThreshold = 0.0001f;
constexpr const char* kThumbnailRender = "OfxImageEffectPropThumbnailRender";
// The GPU back ends in the order a pass or a retry tries them.
constexpr GpuBackend kGpuOrder[] = {GpuBackend::Metal, GpuBackend::Cuda, GpuBackend::OpenCL};

bool cancelled(const RenderControl* control) { return control && control->cancel.load(); }

void setGpuArgs(PropertySet& p, GpuBackend b, void* queue) {
  p.setInts(kOfxImageEffectPropOpenGLEnabled, {0});
  p.setInts(kOfxImageEffectPropMetalEnabled, {b == GpuBackend::Metal ? 1 : 0});
  p.setPointers(kOfxImageEffectPropMetalCommandQueue, {b == GpuBackend::Metal ? queue : nullptr});
  p.setInts(kOfxImageEffectPropOpenCLEnabled, {b == GpuBackend::OpenCL ? 1 : 0});
  p.setPointers(kOfxImageEffectPropOpenCLCommandQueue, {b == GpuBackend::OpenCL ? queue : nullptr});
  p.setInts(kOfxImageEffectPropCudaEnabled, {b == GpuBackend::Cuda ? 1 : 0});
  p.setPointers(kOfxImageEffectPropCudaStream, {b == GpuBackend::Cuda ? queue : nullptr});
}

// A plug-in that passes an unconnected clip through, or does no render at all while a clip it
// cannot do without is unconnected, failed for want of that clip's picture: the user is told which
// clip has nothing connected rather than the status it answered.
std::string missingInputText(const EffectInstance& instance, const std::vector<std::string>& clips,
                             const std::string& passError) {
  return clips.empty() ? passError : unconnectedClipsText(instance, clips);
}

// A value that shows: neither 0 nor NaN.
bool anyValueShows(const ImageBuffer& p) {
  for (float v : p.pixels)
    if (v != 0.0f && !std::isnan(v)) return true;
  return false;
}

}  // namespace

std::string EffectInstance::clipLabel(const std::string& clip) const {
  const Clip* found = handle ? handle->findClip(clip) : nullptr;
  const std::string label = found ? found->props.getString(kOfxPropLabel, 0, "") : "";
  return label.empty() ? clip : label;
}

std::string describeInput(const EffectInstance* instance, const std::string& clip) {
  const std::string label = instance ? instance->clipLabel(clip) : clip;
  return quotedName(label) + (label == clip ? "" : " (clip " + quotedName(clip) + ")");
}

std::string unconnectedClipsText(const EffectInstance& instance, const std::vector<std::string>& clips) {
  std::string names;
  for (std::size_t i = 0; i < clips.size(); ++i)
    names += (i == 0 ? "" : i + 1 == clips.size() ? " and " : ", ") + describeInput(&instance, clips[i]);
  return "nothing is connected to its input" + std::string(clips.size() > 1 ? "s " : " ") + names +
         ", which it needs to render";
}

void EffectInstance::fillRenderArgs(PropertySet& p, double time) const {
  p.setDoubles(kOfxPropTime, {time});
  p.setString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
  p.setInts(kOfxImageEffectPropRenderWindow, {0, 0, project.width, project.height});
  p.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  p.setString(kThumbnailRender, "false");
  std::optional<PictureQuad> quad = inputQuad;
  if (!quad && handle->props.getInt(kQuenmarkWantsInputQuad, 0, 0) != 0)
    quad = frameQuad(double(project.width), double(project.height));
  if (quad) {
    const auto values = toDoubles(*quad);
    p.setDoubles(kQuenmarkInputQuad, std::vector<double>(values.begin(), values.end()));
  }
}

std::string EffectInstance::gpuSupport(GpuBackend b) const {
  return HostedPlugin::gpuSupportDeclared(handle->props, b);
}

GpuBackend EffectInstance::cpuPassBackend(const PropertySet& props,
                                          std::initializer_list<GpuBackend> wanted) {
  // The Render setting chooses between the CPU and a GPU; a plug-in that has no CPU rendering has
  // no such choice, and on the CPU it could only fail.
  const bool gpuOnly = props.getString(kOfxImageEffectPropCPURenderSupported, 0, "true") == "false";
  // The declaration is asked first: a plug-in that renders on the CPU only never makes the host
  // open a GPU driver.
  for (GpuBackend candidate : kGpuOrder) {
    const std::string declared = HostedPlugin::gpuSupportDeclared(props, candidate);
    const bool isWanted = gpuOnly || std::find(wanted.begin(), wanted.end(), candidate) != wanted.end();
    if ((declared == "needed" || (declared == "true" && isWanted)) && gpuBackendAvailable(candidate))
      return candidate;
  }
  return GpuBackend::Cpu;
}

ImagePtr EffectInstance::render(double time, const std::map<std::string, InputFetch>& renderInputs,
                                std::string* error) {
  auto fail = [&](const char* text) -> ImagePtr {
    if (error) *error = text;
    return nullptr;
  };
  if (renderControl) {
    renderControl->progress = -1.0;
    if (renderControl->cancel.load()) return fail(kStopped);
  }
  currentTime = time;
  blackWhileInputShows = false;
  struct InputsReset {
    EffectInstance& self;
    ~InputsReset() { self.inputs.clear(); }
  } inputsReset{*this};
  inputs = renderInputs;

  followConnections(inputs, time);
  askRegions(time);

  // Identity: the plug-in may answer with a clip and a time to pass through.
  std::vector<std::string> passedUnconnected;
  {
    PropertySet in, out;
    fillRenderArgs(in, time);
    out.setString(kOfxPropName, "");
    out.setDoubles(kOfxPropTime, {time});
    if (action(kOfxImageEffectActionIsIdentity, &in, &out) == kOfxStatOK) {
      const double at = out.getDouble(kOfxPropTime, 0, time);
      if (std::isfinite(at)) {
        const std::string clip = out.getString(kOfxPropName, 0, "");
        if (inputs.count(clip)) {
          if (ImagePtr picture = fetchInput(clip, at)) return picture;
        } else {
          const std::vector<std::string> clips = inputClipNames();
          if (std::find(clips.begin(), clips.end(), clip) != clips.end()) passedUnconnected = {clip};
        }
      }
    }
  }

  std::optional<UnsafeRenderHold> hold;
  if (handle->props.getString(kOfxImageEffectPluginRenderThreadSafety, 0,
                              kOfxImageEffectRenderInstanceSafe) == kOfxImageEffectRenderUnsafe) {
    hold.emplace(renderControl);
    if (!hold->held())
      return fail(hold->timedOut() ? "another render of a render-unsafe plug-in took too long" : kStopped);
  }

  lastRenderOnGpu = false;
  if (computeAllowed && computeFailures < 3 && gpu::gpu() &&
      handle->props.getString(kQuenmarkComputeSupported, 0, "false") == "true") {
    std::string ignored;
    ImagePtr picture = renderPass(time, true, &ignored, GpuBackend::Cpu);
    if (cancelled(renderControl)) return fail(kStopped);
    if (picture) {
      lastRenderOnGpu = true;
      computeFailures = 0;
      return picture;
    }
    ++computeFailures;
  }

  ImagePtr picture = renderPass(time, false, error, GpuBackend::Cpu);
  if (!picture && !cancelled(renderControl) && autoBackend != GpuBackend::Cpu && passBackend == autoBackend &&
      backend != autoBackend && plugin.retryBackend.load() != std::int32_t(autoBackend)) {
    autoBackend = GpuBackend::Cpu;
    picture = renderPass(time, false, error, GpuBackend::Cpu);
  }
  if (picture && !cancelled(renderControl)) picture = retryBlackOnGpu(time, picture);
  if (cancelled(renderControl)) return fail(kStopped);
  if (picture) premultiplyOutput(*picture, outputPremultiplication());
  if (!picture && error && !passedUnconnected.empty())
    *error = missingInputText(*this, passedUnconnected, *error);
  else if (!picture && error && error->find(kNoRenderDone) != std::string::npos)
    *error = missingInputText(*this, unconnectedMandatoryClips(), *error);
  return picture;
}

void premultiplyOutput(ImageBuffer& picture, const std::string& state) {
  // The rest of the graph works on premultiplied pictures: an unpremultiplied output is
  // premultiplied here, and an opaque one has its alpha made 1, as its plug-in says it is.
  if (state == kOfxImagePreMultiplied || !gpu::ensureHost(picture)) return;
  const bool opaque = state == kOfxImageOpaque;
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    float* p = picture.pixels.data() + i;
    if (opaque) {
      p[3] = 1.0f;
      continue;
    }
    p[0] *= p[3];
    p[1] *= p[3];
    p[2] *= p[3];
  }
}

ImagePtr EffectInstance::renderPass(double time, bool compute, std::string* error, GpuBackend preferred) {
  const int w = project.width, h = project.height;
  // Whatever happens, the pass leaves no GPU memory, session or current compute pass behind.
  struct PassEnd {
    EffectInstance& self;
    ~PassEnd() {
      self.output.reset();
      self.gpuSession.reset();
      {
        std::lock_guard<std::mutex> lock(self.uploadsMutex);
        self.uploads.clear();
        self.alphaUploads.clear();
      }
      self.outputGpuHandle = nullptr;
      self.computePass = ComputePass{};
    }
  } passEnd{*this};
  auto failSaying = [&](const std::string& text) -> ImagePtr {
    if (error) {
      *error = text;
      if (!handle->persistentText.empty())
        *error += " (" + excerptText(handle->persistentText, kPathQuoteBytes) + ")";
    }
    return nullptr;
  };
  auto fail = [&](const char* text, int status) {
    return failSaying(std::string(text) + ": " + ofxStatusName(status) +
                      (status == kOfxStatErrMemory ? " (it ran out of memory)" : ""));
  };

  GpuBackend b = GpuBackend::Cpu;
  void* queue = nullptr;
  std::optional<ComputePassScope> computeScope;
  if (compute) {
    gpu::Device* device = gpu::gpu();
    if (!device) return fail("no compute device", kOfxStatErrUnsupported);
    computePass.owner = this;
    computePass.device = device;
    output = gpu::wrap(device->allocate(w, h, false));
    if (!output) return fail("out of GPU memory", kOfxStatErrMemory);
    computeScope.emplace(computePass);
  } else {
    output = std::make_shared<ImageBuffer>();
    b = cpuPassBackend(handle->props,
                       {preferred, backend, GpuBackend(plugin.retryBackend.load()), autoBackend});
    // The render window is the whole frame: a plug-in that declares it writes every pixel of its
    // window on the CPU gets the output as the pool has it; every other one gets it cleared.
    if (b == GpuBackend::Cpu && handle->props.getInt(kQuenmarkFillsRenderWindow, 0, 0) == 1)
      resetUncleared(*output, w, h);
    else
      output->reset(w, h);
    if (b != GpuBackend::Cpu) {
      gpuSession = createGpuSession(b);
      if (!gpuSession) return fail("GPU session failed", kOfxStatErrUnsupported);
      outputGpuHandle = gpuSession->createOutput(w, h);
      if (!outputGpuHandle) return fail("out of GPU memory", kOfxStatErrMemory);
      queue = gpuSession->commandQueue();
    }
  }
  passBackend = b;
  const std::uint64_t mark = compute ? computePass.device->failureCount() : 0;

  PropertySet sequence;
  sequence.setDoubles(kOfxImageEffectPropFrameRange, {time, time});
  sequence.setDoubles(kOfxImageEffectPropFrameStep, {1.0});
  sequence.setInts(kOfxPropIsInteractive, {0});
  sequence.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  sequence.setInts(kOfxImageEffectPropSequentialRenderStatus, {0});
  sequence.setInts(kOfxImageEffectPropInteractiveRenderStatus, {0});
  sequence.setInts(kOfxImageEffectPropRenderQualityDraft, {0});
  sequence.setString(kThumbnailRender, "false");
  sequence.setString(kOfxImageEffectPropNoSpatialAwareness, "false");
  setGpuArgs(sequence, b, queue);
  const int begun = action(kOfxImageEffectActionBeginSequenceRender, &sequence);
  if (begun != kOfxStatOK && begun != kOfxStatReplyDefault)
    return fail("begin sequence render failed", begun);

  PropertySet args;
  fillRenderArgs(args, time);
  args.setInts(kOfxImageEffectPropSequentialRenderStatus, {0});
  args.setInts(kOfxImageEffectPropInteractiveRenderStatus, {0});
  args.setInts(kOfxImageEffectPropRenderQualityDraft, {0});
  args.setString(kOfxImageEffectPropNoSpatialAwareness, "false");
  setGpuArgs(args, b, queue);
  args.setInts(kQuenmarkComputeEnabled, {compute ? 1 : 0});
  int status;
  {
    // A plug-in's first OpenCL build starts the driver's compiler, which would take over the
    // crash signals.
    std::optional<gpu::SignalGuard> keepHandlers;
    if (b == GpuBackend::OpenCL) keepHandlers.emplace();
    status = action(kOfxImageEffectActionRender, &args);
  }
  bool deviceOk = true, readback = true;
  if (status == kOfxStatOK) {
    if (compute)
      deviceOk = computePass.device->finish(mark);
    else if (gpuSession)
      readback = gpuSession->finish(*output);
  }
  action(kOfxImageEffectActionEndSequenceRender, &sequence);

  // "Do it yourself" is no answer to a render: the host has nothing to fall back on.
  if (status == kOfxStatReplyDefault)
    return failSaying(std::string(compute ? "the GPU render" : "the render") + kNoRenderDone);
  if (status != kOfxStatOK) return fail(compute ? "GPU render failed" : "render failed", status);
  if (!deviceOk) return fail("the GPU reported an error", kOfxStatFailed);
  if (!readback) return fail("GPU readback failed", kOfxStatFailed);
  return std::move(output);
}

bool EffectInstance::emptyPicture(const ImageBuffer& picture, std::size_t* nanCount) {
  bool empty = true;
  for (float v : picture.pixels) {
    if (std::isnan(v)) {
      if (nanCount) ++*nanCount;
    } else if (v != 0.0f) {
      empty = false;
      if (!nanCount) return false;
    }
  }
  return empty;
}

bool EffectInstance::blackPicture(const ImageBuffer& picture, float threshold) {
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() < picture.pixelCount() * 4)
    return false;
  for (std::size_t i = 0; i < picture.pixelCount() * 4; i += 4)
    for (int c = 0; c < 3; ++c)
      if (!(std::fabs(picture.pixels[i + std::size_t(c)]) <= threshold)) return false;
  return true;
}

bool EffectInstance::anyInputShows(double time) const {
  for (const auto& [name, fetch] : inputs) {
    ImagePtr p = fetch ? fetch(time) : nullptr;
    if (!p || !gpu::ensureHost(*p)) continue;
    if (p->width < 1 || p->height < 1 || p->pixels.size() < p->pixelCount() * 4) return true;
    if (!blackPicture(*p, 0.001f)) return true;
  }
  return false;
}

ImagePtr EffectInstance::retryBlackOnGpu(double time, ImagePtr p) {
  if (lastRenderOnGpu || !p || Graph::isQuenmarkPlugin(plugin.identifier()) || !gpu::ensureHost(*p)) return p;
  const bool first = !outputChecked;
  outputChecked = true;

  std::size_t nans = 0;
  bool empty;
  if (p->pixels.empty())
    empty = true;
  else if (first)
    empty = emptyPicture(*p, &nans);
  else if ((empty = emptyPicture(*p)))
    emptyPicture(*p, &nans);
  if (nans > 0)
    plugin.recordHostGap("[Render] returned OK with " + std::to_string(nans) +
                         " values that aren't numbers (NaN) in its picture: they show as black");

  bool shows;
  std::string kind;
  if (!empty) {
    if (!blackPicture(*p, kBlackThreshold)) {
      blackStreak = 0;
      return p;
    }
    shows = anyInputShows(time);
    if (!shows) return p;
    kind = "a black picture";
  } else {
    shows = anyInputShows(time);
    kind = "an empty picture (every value 0)";
  }
  blackWhileInputShows = shows;
  if (autoBackend != GpuBackend::Cpu && shows && passBackend == autoBackend) {
    if (blackStreak++ >= 2) {
      autoBackend = GpuBackend::Cpu;
      blackStreak = 0;
    }
  }

  bool retried = false;
  if (passBackend == GpuBackend::Cpu && gpuRetries < 3) {
    for (GpuBackend b : kGpuOrder) {
      if (gpuSupport(b) != "true" || !gpuBackendAvailable(b)) continue;
      retried = true;
      const std::string label = gpuBackendLabel(b);
      ++gpuRetries;
      std::string e;
      ImagePtr q = renderPass(time, false, &e, b);
      if (cancelled(renderControl)) return p;
      const std::string head = "[Render] returned OK with " + kind + " on the CPU, and ";
      if (!q) {
        passBackend = GpuBackend::Cpu;
        plugin.recordHostGap(head + "on " + label + " it failed (" + e + ")");
      } else if (gpu::ensureHost(*q) && anyValueShows(*q) && (!shows || !blackPicture(*q, kBlackThreshold))) {
        plugin.retryBackend.exchange(std::int32_t(b));
        plugin.recordHostGap(head + "a picture on " + label + ": Zelvo renders it on " + label +
                             " from now on, whatever the Render setting");
        blackWhileInputShows = false;
        return q;
      } else {
        passBackend = GpuBackend::Cpu;
        autoBackend = b;
        plugin.recordHostGap(head + "on " + label + " too");
      }
      break;
    }
  }
  if (!retried && empty) plugin.recordHostGap("[Render] returned OK with an empty picture (every value 0)");
  if (shows) plugin.noteBlackPicture(time, passBackend);
  return p;
}

bool EffectInstance::pictureQuad(double time, const PictureQuad& in, PictureQuad& out) {
  if (!created) return false;
  const auto values = toDoubles(in);
  const std::vector<double> quad(values.begin(), values.end());
  PropertySet inArgs, outArgs;
  inArgs.setDoubles(kOfxPropTime, {time});
  inArgs.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  inArgs.setDoubles(kQuenmarkInputQuad, quad);
  outArgs.setDoubles(kQuenmarkOutputQuad, quad);
  try {
    if (action(kQuenmarkActionGetPictureQuad, &inArgs, &outArgs) != kOfxStatOK) return false;
  } catch (...) {
    return false;
  }
  const std::vector<double> answer = outArgs.getDoubles(kQuenmarkOutputQuad);
  const auto result = fromDoubles(answer.data(), int(answer.size()));
  if (!result) return false;
  out = *result;
  return true;
}

void* EffectInstance::gpuImage(const ImagePtr& picture) {
  if (!gpuSession || !picture) return nullptr;
  if (picture == output) return outputGpuHandle;
  std::lock_guard<std::mutex> lock(uploadsMutex);
  if (auto it = uploads.find(picture); it != uploads.end()) return it->second;
  if (!gpu::ensureHost(*picture)) return nullptr;
  void* buffer = gpuSession->upload(*picture);
  uploads[picture] = buffer;
  return buffer;
}

std::vector<float> alphaPlane(const ImageBuffer& picture) {
  std::vector<float> plane(picture.pixelCount(), 0.0f);
  for (std::size_t i = 0; i < plane.size() && i * 4 + 3 < picture.pixels.size(); ++i)
    plane[i] = picture.pixels[i * 4 + 3];
  return plane;
}

void* EffectInstance::gpuAlphaImage(const ImagePtr& picture) {
  if (!gpuSession || !picture) return nullptr;
  std::lock_guard<std::mutex> lock(uploadsMutex);
  if (auto it = alphaUploads.find(picture); it != alphaUploads.end()) return it->second;
  if (!gpu::ensureHost(*picture)) return nullptr;
  const std::vector<float> plane = alphaPlane(*picture);
  void* buffer = gpuSession->uploadFloats(plane.data(), plane.size());
  alphaUploads[picture] = buffer;
  return buffer;
}

void* EffectInstance::computeHandle(ImageBuffer& picture) { return computePass.handle(picture); }

}  // namespace nuvrel
