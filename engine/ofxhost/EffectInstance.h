#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/RenderControl.h"

namespace nuvrel {

class HostedPlugin;
class PropertySet;

// The project an instance renders for. Equal only when every field compares equal, so a NaN
// anywhere always counts as a change.
struct ProjectSettings {
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  double pixelAspect = 1.0;
  double frameRate = 24.0;
  double duration = 1.0;

  bool operator==(const ProjectSettings& o) const {
    return width == o.width && height == o.height && pixelAspect == o.pixelAspect &&
           frameRate == o.frameRate && duration == o.duration;
  }
  bool operator!=(const ProjectSettings& o) const { return !(*this == o); }
};

// The live OpenFX instance of one plug-in for one graph node. Used by one thread at a time (the
// one that owns its graph renderer); plug-in worker threads reach it only through the suites.
class EffectInstance {
 public:
  // Describes the plug-in in `context` if needed, builds the instance handle and sends
  // OfxActionCreateInstance. Null with `error` filled when the plug-in has no such context or
  // refuses to be created.
  static std::unique_ptr<EffectInstance> create(HostedPlugin& plugin, const std::string& context,
                                                std::string* error = nullptr,
                                                const ProjectSettings* project = nullptr);

  EffectInstance(HostedPlugin& plugin, std::string context);
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  // The one doorway for every action sent to the plug-in; the plug-in's status comes back as is.
  int action(const char* name, PropertySet* inArgs = nullptr, PropertySet* outArgs = nullptr);
  void setProject(const ProjectSettings& settings);
  void updateProjectProperties();
  void syncPrivateData();

  HostedPlugin& plugin;
  std::string context;
  std::unique_ptr<EffectHandle> handle;
  ProjectSettings project;
  bool created = false;
  // The frame of the latest time-bearing call, used as the frame of timed actions.
  double currentTime = 0.0;
  RenderControl* renderControl = nullptr;
  GpuBackend backend = GpuBackend::Cpu;
  bool computeAllowed = true;
};

// The effect instance behind an OpenFX effect handle; null for descriptors and foreign handles.
EffectInstance* instanceOf(const void* effectHandle);

}  // namespace nuvrel
