#include "engine/ofxhost/EffectInstance.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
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

std::unique_ptr<EffectInstance> EffectInstance::create(HostedPlugin& plugin, const std::string& context,
                                                       std::string* error, const ProjectSettings* project) {
  EffectHandle* descriptor = plugin.contextDescriptor(context, error);
  if (!descriptor) return nullptr;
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
  instance->updateProjectProperties();
  const int status = instance->action(kOfxActionCreateInstance);
  if (status != kOfxStatOK && status != kOfxStatReplyDefault) {
    if (error) *error = std::string("kOfxActionCreateInstance failed: ") + ofxStatusName(status);
    return nullptr;
  }
  instance->created = true;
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
  project = settings;
  updateProjectProperties();
}

void EffectInstance::updateProjectProperties() {
  // Canonical coordinates measure widths in square pixels.
  const double x = double(project.width) * project.pixelAspect;
  const double y = double(project.height);
  PropertySet& p = handle->props;
  p.setDoubles(kOfxImageEffectPropProjectSize, {x, y});
  p.setDoubles(kOfxImageEffectPropProjectOffset, {0.0, 0.0});
  p.setDoubles(kOfxImageEffectPropProjectExtent, {x, y});
  // Plug-ins read the project pixel aspect under its published name; the shorter name is kept for
  // readers that already use it.
  p.setDoubles(kOfxImageEffectPropProjectPixelAspectRatio, {project.pixelAspect});
  p.setDoubles("OfxImageEffectPropPixelAspectRatio", {project.pixelAspect});
  p.setDoubles(kOfxImageEffectInstancePropEffectDuration, {project.duration});
  p.setDoubles(kOfxImageEffectPropFrameRate, {project.frameRate});
}

void EffectInstance::syncPrivateData() {
  if (created) action(kOfxActionSyncPrivateData);
}

}  // namespace nuvrel
