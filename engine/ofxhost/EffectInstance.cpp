#include "engine/ofxhost/EffectInstance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/OpenClSession.h"
#include "engine/ofxhost/Param.h"

namespace nuvrel {

namespace {

// The actions whose times the diagnostics keep.
bool isTimedAction(const char* name) {
  for (const char* timed :
       {kOfxActionCreateInstance, kOfxImageEffectActionBeginSequenceRender, kOfxImageEffectActionRender,
        kOfxImageEffectActionEndSequenceRender, kOfxImageEffectActionGetFramesNeeded})
    if (std::strcmp(name, timed) == 0) return true;
  return false;
}

double instanceTime(const EffectInstance& instance) { return instance.currentTime; }

void copyParams(const EffectHandle& from, EffectHandle& to, const ProjectSettings& project) {
  for (const auto& source : from.paramSet.params) {
    auto param = std::make_unique<Param>();
    param->name = source->name;
    param->type = source->type;
    param->props = source->props;
    param->setCurves(source->curves());
    param->owner = &to;
    if (paramStorage(param->type) == 2 &&
        param->props.getString(kOfxParamPropDefaultCoordinateSystem, 0, kOfxParamCoordinatesCanonical) ==
            kOfxParamCoordinatesNormalised &&
        !EffectInstance::normalisedScale(*param, project).empty()) {
      param->normalisedDefault = param->props.getDoubles(kOfxParamPropDefault);
      param->normalisedDefault.resize(std::size_t(paramDimension(param->type)), 0.0);
    }
    param->resetToDefault();
    to.paramSet.params.push_back(std::move(param));
  }
}

void copyClips(const EffectHandle& from, EffectHandle& to) {
  for (const auto& source : from.clips) {
    auto clip = std::make_unique<Clip>();
    clip->name = source->name;
    clip->props = source->props;
    clip->owner = &to;
    to.clips.push_back(std::move(clip));
  }
}

// A normalised default on the project's pixels (unscaled where `scale` has no factor). A default
// that is no finite number counts as none, as declared defaults do; a product past the largest
// double is held at it: 1e308 across 1920 pixels is a very large position, never an infinite one
// that would become the parameter's value and every key made from it.
std::vector<double> scaled(std::vector<double> values, const std::vector<double>& scale) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    double& v = values[i];
    if (!std::isfinite(v)) v = 0.0;
    if (i < scale.size()) v *= scale[i];
    v = std::isnan(v)
            ? 0.0
            : std::clamp(v, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
  }
  return values;
}

}  // namespace

EffectInstance* instanceOf(const void* effectHandle) {
  EffectHandle* effect = EffectHandle::fromHandle(effectHandle);
  return effect && !effect->isDescriptor ? effect->instance : nullptr;
}

EffectInstance::EffectInstance(HostedPlugin& owner, std::string contextName)
    : plugin(owner), context(std::move(contextName)), handle(std::make_unique<EffectHandle>()) {
  // Parameters read "now" from their instance; the reader lives here so that the parameter model
  // needs nothing of this class.
  setInstanceTimeReader(instanceTime);
}

EffectInstance::~EffectInstance() {
  if (!created) return;
  try {
    action(kOfxActionDestroyInstance);
  } catch (...) {
    // A plug-in failing on its way out must not take the graph down with it.
  }
}

namespace {

// The depths a plug-in limits itself to when float is not among them, named for people ("8-bit",
// "8-bit and 16-bit"); empty when it takes float pictures or declares no depth at all.
std::string depthsWithoutFloat(const PropertySet& props) {
  const std::vector<std::string> depths = props.getStrings(kOfxImageEffectPropSupportedPixelDepths);
  std::string named;
  for (const std::string& depth : depths) {
    if (depth == kOfxBitDepthFloat) return "";
    const std::string name = depth == kOfxBitDepthByte    ? "8-bit"
                             : depth == kOfxBitDepthShort ? "16-bit"
                             : depth == kOfxBitDepthHalf  ? "16-bit half-float"
                                                          : depth;
    named += (named.empty() ? "" : " and ") + name;
  }
  return named;
}

// Why a plug-in that will not render on the CPU cannot render here: its renders would go to no GPU,
// by the choice each render makes. Empty when it renders on the CPU or its renders go to a GPU.
std::string withoutCpuRendering(const PropertySet& props) {
  if (props.getString(kOfxImageEffectPropCPURenderSupported, 0, "true") != "false") return "";
  if (EffectInstance::cpuPassBackend(props, {}) != GpuBackend::Cpu) return "";
  if (HostedPlugin::gpuSupportDeclared(props, GpuBackend::OpenCL) != "false" &&
      !opencl::unavailableReason().empty())
    return "renders only on a GPU, through OpenCL, which Zelvo renders nothing on here: " +
           opencl::unavailableReason();
  return "renders only on a GPU, and none it renders on is available to Zelvo";
}

// The first reason the host cannot make an instance of the described effect; empty when none.
std::string refusal(const PropertySet& props) {
  // Every picture is float: a plug-in that cannot take it would read and write garbage.
  if (const std::string depths = depthsWithoutFloat(props); !depths.empty())
    return "supports only " + depths + " pictures; Zelvo renders in float";
  return withoutCpuRendering(props);
}

}  // namespace

std::unique_ptr<EffectInstance> EffectInstance::create(HostedPlugin& plugin, const std::string& context,
                                                       std::string* error, const ProjectSettings* project,
                                                       const ParamMap* values) {
  EffectHandle* descriptor = plugin.contextDescriptor(context, error);
  if (!descriptor) return nullptr;
  if (const std::string text = refusal(descriptor->props); !text.empty()) {
    plugin.recordHostGap("[CreateInstance] " + text);
    if (error) *error = "the plug-in " + text;
    return nullptr;
  }
  auto instance = std::make_unique<EffectInstance>(plugin, context);
  EffectHandle& h = *instance->handle;
  h.isDescriptor = false;
  h.instance = instance.get();
  h.props = descriptor->props;
  h.props.setString(kOfxPropType, kOfxTypeImageEffectInstance);
  if (plugin.descriptor) h.props.setPointers(kOfxImageEffectPropPluginHandle, {plugin.descriptor->handle()});
  h.props.setString(kOfxImageEffectPropContext, context);
  h.props.setPointers(kOfxPropInstanceData, {nullptr});
  h.props.setInts(kOfxPropIsInteractive, {0});
  if (!h.props.find(kOfxImageEffectInstancePropSequentialRender))
    h.props.setInts(kOfxImageEffectInstancePropSequentialRender, {0});
  if (project) instance->project = *project;
  copyParams(*descriptor, h, instance->project);
  copyClips(*descriptor, h);
  instance->updateProjectProperties();
  instance->scaleNormalisedDefaults(nullptr);
  // Values the parameters cannot take are left out here; the graph renderer, which applies them
  // again, is where a node says so.
  if (values) instance->applyParams(*values);
  const int status = instance->action(kOfxActionCreateInstance);
  if (status != kOfxStatOK && status != kOfxStatReplyDefault) {
    if (error) *error = std::string("kOfxActionCreateInstance failed: ") + ofxStatusName(status);
    return nullptr;
  }
  instance->created = true;
  instance->askClipPreferences();
  return instance;
}

int EffectInstance::action(const char* name, PropertySet* inArgs, PropertySet* outArgs) {
  if (!name || !isTimedAction(name)) return plugin.callAction(name, handle.get(), inArgs, outArgs);
  const auto start = std::chrono::steady_clock::now();
  const int status = plugin.callAction(name, handle.get(), inArgs, outArgs);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  const double frame = std::strcmp(name, kOfxActionCreateInstance) == 0
                           ? std::numeric_limits<double>::quiet_NaN()
                           : currentTime;
  plugin.noteActionTime(name, taken.count(), frame);
  return status;
}

void EffectInstance::setProject(const ProjectSettings& settings) {
  if (settings == project) return;
  const ProjectSettings previous = project;
  project = settings;
  updateProjectProperties();
  scaleNormalisedDefaults(&previous);
  if (created) askClipPreferences();
}

std::vector<double> EffectInstance::normalisedScale(const Param& param, const ProjectSettings& settings) {
  const double x = double(settings.width) * settings.pixelAspect;
  const double y = double(settings.height);
  const std::string type = param.props.getString(kOfxParamPropDoubleType, 0, "");
  if (type == kOfxParamDoubleTypeX || type == kOfxParamDoubleTypeXAbsolute) return {x};
  if (type == kOfxParamDoubleTypeY || type == kOfxParamDoubleTypeYAbsolute) return {y};
  if (type == kOfxParamDoubleTypeXY || type == kOfxParamDoubleTypeXYAbsolute) return {x, y};
  return {};
}

void EffectInstance::scaleNormalisedDefaults(const ProjectSettings* previous) {
  for (const auto& param : handle->paramSet.params) {
    if (param->normalisedDefault.empty()) continue;
    std::vector<double> now = scaled(param->normalisedDefault, normalisedScale(*param, project));
    const std::vector<double> before = scaled(
        param->normalisedDefault, previous ? normalisedScale(*param, *previous) : std::vector<double>{});
    // Only a value still sitting on its default moves with it; what the user set stays put.
    const bool follows = param->keys().empty() && param->values() == before;
    param->props.setDoubles(kOfxParamPropDefault, now);
    if (follows) {
      now.resize(std::size_t(paramDimension(param->type)), 0.0);
      param->setValues(now);
    }
  }
}

void EffectInstance::updateProjectProperties() {
  // Canonical coordinates measure widths in square pixels.
  const double x = double(project.width) * project.pixelAspect;
  const double y = double(project.height);
  PropertySet& p = handle->props;
  p.setDoubles(kOfxImageEffectPropProjectSize, {x, y});
  p.setDoubles(kOfxImageEffectPropProjectOffset, {0.0, 0.0});
  p.setDoubles(kOfxImageEffectPropProjectExtent, {x, y});
  p.setDoubles(kOfxImageEffectPropProjectPixelAspectRatio, {project.pixelAspect});
  p.setDoubles(kOfxImageEffectInstancePropEffectDuration, {project.duration});
  p.setDoubles(kOfxImageEffectPropFrameRate, {project.frameRate});

  const double lastFrame = project.duration - 1.0 > 0.0 ? project.duration - 1.0 : 0.0;
  for (const auto& clip : handle->clips) {
    PropertySet& c = clip->props;
    c.keepString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
    c.keepString(kOfxImageEffectPropComponents, grantedComponents(clip->name));
    c.keepString(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
    c.keepString(kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);
    // Renders and preferences keep this in step with the pictures, as the connected flag below.
    if (!c.find(kOfxImageEffectPropPreMultiplication))
      c.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    c.setDoubles(kOfxImagePropPixelAspectRatio, {project.pixelAspect});
    c.setDoubles(kOfxImageEffectPropFrameRate, {project.frameRate});
    c.setDoubles(kOfxImageEffectPropUnmappedFrameRate, {project.frameRate});
    c.setDoubles(kOfxImageEffectPropFrameRange, {0.0, lastFrame});
    c.setDoubles(kOfxImageEffectPropUnmappedFrameRange, {0.0, lastFrame});
    c.keepString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    c.setInts(kOfxImageClipPropContinuousSamples, {0});
    c.setInts("kOfxImageClipPropThumbnail", {0});
    // Renders keep this in step with their inputs; a new project must not undo that.
    if (!c.find(kOfxImageClipPropConnected))
      c.setInts(kOfxImageClipPropConnected, {clip->name == kOfxImageEffectOutputClipName ? 1 : 0});
  }
}

std::vector<std::string> EffectInstance::inputClipNames() const {
  std::vector<std::string> names;
  for (const auto& clip : handle->clips)
    if (clip->name != kOfxImageEffectOutputClipName) names.push_back(clip->name);
  return names;
}

ImagePtr EffectInstance::fetchInput(const std::string& clip, double time) const {
  auto it = inputs.find(clip);
  return it != inputs.end() && it->second ? it->second(time) : nullptr;
}

std::string EffectInstance::imageIdentifier(const ImageBuffer& picture, double time) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", time);
  return std::to_string(picture.serial) + "@" + text;
}

// The compute pass current on this thread is set and reset by its scope guard in the render pass.
EffectInstance* EffectInstance::computeCurrent() {
  ComputePass* pass = currentComputePass();
  return pass ? static_cast<EffectInstance*>(pass->owner) : nullptr;
}

void EffectInstance::syncPrivateData() {
  if (created) action(kOfxActionSyncPrivateData);
}

}  // namespace nuvrel
