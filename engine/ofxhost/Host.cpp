#include "engine/ofxhost/Host.h"

#include <cstdio>
#include <cstring>

#include "engine/model/PrintableText.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel {

namespace {

// The most of a plug-in's message the error output shows.
constexpr std::size_t kMessageBytes = 4096;

const void* fetchSuiteThunk(OfxPropertySetHandle, const char* name, int version) {
  try {
    return Host::get().fetchSuite(name, version);
  } catch (...) {
    return nullptr;
  }
}

struct ServedSuite {
  const char* name;
  int version;
  const void* (*table)();
};

// Suites join this list as the host comes to serve them; a name is served only at its versions.
const ServedSuite kServedSuites[] = {
    {kOfxPropertySuite, 1, [] { return static_cast<const void*>(suites::property()); }},
    {kOfxParameterSuite, 1, [] { return static_cast<const void*>(suites::parameter()); }},
    {kOfxParametricParameterSuite, 1, [] { return static_cast<const void*>(suites::parametric()); }},
    {kOfxMemorySuite, 1, [] { return static_cast<const void*>(suites::memory()); }},
    {kOfxMultiThreadSuite, 1, [] { return static_cast<const void*>(suites::multiThread()); }},
    {kOfxMessageSuite, 1, [] { return static_cast<const void*>(suites::messageV1()); }},
    {kOfxMessageSuite, 2, [] { return static_cast<const void*>(suites::messageV2()); }},
    {kOfxProgressSuite, 1, [] { return static_cast<const void*>(suites::progressV1()); }},
    {kOfxProgressSuite, 2, [] { return static_cast<const void*>(suites::progressV2()); }},
    {kOfxTimeLineSuite, 1, [] { return static_cast<const void*>(suites::timeLine()); }},
    {kOfxDialogSuite, 1, [] { return static_cast<const void*>(suites::dialog()); }},
    {kOfxInteractSuite, 1, [] { return static_cast<const void*>(suites::interact()); }},
    {kOfxDrawSuite, 1, [] { return static_cast<const void*>(suites::draw()); }},
    {kOfxImageEffectSuite, 1, [] { return static_cast<const void*>(suites::imageEffect()); }},
    {kQuenmarkComputeSuite, 1, [] { return static_cast<const void*>(suites::compute()); }},
};

const char* gpuFlag(GpuBackend backend) { return gpuBackendAvailable(backend) ? "true" : "false"; }

void describeHost(PropertySet& d) {
  d.setString(kOfxPropType, kOfxTypeImageEffectHost);
  d.setString(kOfxPropName, kOfxHostId);
  d.setString(kOfxPropLabel, kOfxHostLabel);
  d.setInts(kOfxPropAPIVersion, {1, 5});
  d.setInts(kOfxPropVersion, {0, 30, 0});
  d.setString(kOfxPropVersionLabel, kEngineVersionText);
  d.setPointers(kOfxPropHostOSHandle, {nullptr});
  d.setInts(kOfxImageEffectHostPropIsBackground, {0});
  d.setInts(kOfxImageEffectPropSupportsOverlays, {0});
  d.setInts(kOfxImageEffectPropSupportsMultiResolution, {0});
  d.setInts(kOfxImageEffectPropSupportsTiles, {0});
  d.setInts(kOfxImageEffectPropTemporalClipAccess, {1});
  d.setString(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
  d.setString(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat);
  d.setStrings(kOfxImageEffectPropSupportedContexts,
               {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
  d.setInts(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
  d.setInts(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
  d.setInts(kOfxImageEffectPropSetableFrameRate, {0});
  d.setInts(kOfxImageEffectPropSetableFielding, {0});
  d.setInts(kOfxImageEffectInstancePropSequentialRender, {0});
  d.setString(kOfxImageEffectPropOpenGLRenderSupported, "false");
  d.setInts(kOfxImageEffectPropRenderQualityDraft, {0});
  d.setString(kOfxImageEffectHostPropNativeOrigin, kOfxHostNativeOriginBottomLeft);
  d.setString(kOfxImageEffectPropCudaRenderSupported, gpuFlag(GpuBackend::Cuda));
  d.setString(kOfxImageEffectPropCudaStreamSupported, "false");
  d.setString(kOfxImageEffectPropMetalRenderSupported, gpuFlag(GpuBackend::Metal));
  d.setString(kOfxImageEffectPropOpenCLRenderSupported, gpuFlag(GpuBackend::OpenCL));
  d.setString(kOfxImageEffectPropCPURenderSupported, "true");
  d.setString(kOfxImageEffectPropOpenCLSupported, "false");
  d.setString(kOfxImageEffectPropMetalTextureSupported, "false");
  d.setString(kOfxImageEffectPropColourManagementStyle, kOfxImageEffectColourManagementNone);
  d.setInts(kOfxParamHostPropSupportsCustomInteract, {0});
  d.setInts(kOfxParamHostPropSupportsCustomAnimation, {0});
  d.setInts(kOfxParamHostPropSupportsStringAnimation, {0});
  d.setInts(kOfxParamHostPropSupportsChoiceAnimation, {0});
  d.setInts(kOfxParamHostPropSupportsBooleanAnimation, {0});
  d.setInts(kOfxParamHostPropSupportsParametricAnimation, {0});
  d.setInts(kOfxParamHostPropSupportsStrChoice, {1});
  d.setInts(kOfxParamHostPropSupportsStrChoiceAnimation, {0});
  d.setInts(kOfxParamHostPropMaxParameters, {-1});
  d.setInts(kOfxParamHostPropMaxPages, {0});
  d.setInts(kOfxParamHostPropPageRowColumnCount, {0, 0});
}

}  // namespace

Host::Host() {
  describeHost(descriptor);
  ofxHost.host = descriptor.handle();
  ofxHost.fetchSuite = fetchSuiteThunk;
}

Host& Host::get() {
  static Host host;
  return host;
}

const void* Host::fetchSuite(const char* name, int version) {
  if (!name) return nullptr;
  for (const ServedSuite& s : kServedSuites)
    if (version == s.version && std::strcmp(name, s.name) == 0) return s.table();
  reportHostGap("suite " + std::string(name) + " v" + std::to_string(version));
  return nullptr;
}

void Host::postMessage(const std::string& type, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (messageHandler_) {
    messageHandler_(type, text);
    return;
  }
  // A plug-in's words reach a terminal or a log: shown as one line of a readable length, never acted
  // on, and after what the process wrote to standard output before them. They are its own text, not
  // one shown already: a backslash in them is shown doubled, so that an escape it typed reads apart
  // from a byte escaped here.
  std::fflush(stdout);
  std::fprintf(stderr, "[ofx %s] %s\n", excerptText(type, kQuoteBytes).c_str(),
               excerptText(text, kMessageBytes).c_str());
}

void Host::setMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  messageHandler_ = std::move(handler);
}

const char* ofxStatusName(int status) {
  switch (status) {
    case kOfxStatOK:
      return "OK";
    case kOfxStatFailed:
      return "Failed";
    case kOfxStatErrFatal:
      return "ErrFatal";
    case kOfxStatErrUnknown:
      return "ErrUnknown";
    case kOfxStatErrMissingHostFeature:
      return "ErrMissingHostFeature";
    case kOfxStatErrUnsupported:
      return "ErrUnsupported";
    case kOfxStatErrExists:
      return "ErrExists";
    case kOfxStatErrFormat:
      return "ErrFormat";
    case kOfxStatErrMemory:
      return "ErrMemory";
    case kOfxStatErrBadHandle:
      return "ErrBadHandle";
    case kOfxStatErrBadIndex:
      return "ErrBadIndex";
    case kOfxStatErrValue:
      return "ErrValue";
    case kOfxStatReplyYes:
      return "ReplyYes";
    case kOfxStatReplyNo:
      return "ReplyNo";
    case kOfxStatReplyDefault:
      return "ReplyDefault";
    case kOfxStatErrImageFormat:
      return "ErrImageFormat";
    case kOfxStatGPUOutOfMemory:
      return "GPUOutOfMemory";
    case kOfxStatGPURenderFailed:
      return "GPURenderFailed";
    default:
      return "Unknown status";
  }
}

}  // namespace nuvrel
