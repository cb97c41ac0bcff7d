#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/PropertySet.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// One OpenFX image-effect plug-in, handed the host, loaded and described, with everything the host
// learned about it and how it behaved (its diagnostics). The catalog makes one per OfxPlugin
// record and keeps it for the process; a plug-in's failure never throws out of the constructor.
class HostedPlugin {
 public:
  struct ActionTime {
    std::int32_t count = 0;
    double longest = 0.0;
    double frameOfLongest = 0.0;
    double last = 0.0;
    std::int32_t slowNoted = 0;
  };

  // Marks this thread as running an action of a plug-in without calling the plug-in, so that work
  // done on a helper thread is attributed to it. A null plug-in makes a scope that does nothing.
  class ActionScope {
   public:
    ActionScope(HostedPlugin* plugin, const char* action);
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

   private:
    HostedPlugin* previousPlugin_ = nullptr;
    const char* previousAction_ = nullptr;
    bool active_ = false;
    bool entered_ = false;
  };

  HostedPlugin(OfxPlugin* plugin, std::filesystem::path pluginPath, bool setHostExported);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  // ---- plug-in facts
  std::string identifier() const { return pluginId; }
  int versionMajor() const;
  int versionMinor() const;
  std::string label() const;
  std::string grouping() const;
  std::string description() const;
  std::vector<std::string> supportedContexts() const;
  std::string preferredContext() const;
  const std::filesystem::path& path() const { return pluginPath; }

  // ---- calling the plug-in
  // Every action the host sends goes through here; the status comes back unchanged. An exception
  // thrown out of the plug-in passes through, with the thread's marks restored.
  int callAction(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs);
  static HostedPlugin* current();
  static const char* currentAction();

  // ---- contexts and GPU declarations
  // The descriptor in `context`, described on first request; a refusal is remembered.
  EffectHandle* contextDescriptor(const std::string& context, std::string* error = nullptr);
  // "true", "false" or "needed".
  static std::string gpuSupportDeclared(const PropertySet& props, GpuBackend backend);
  static std::string gpuSupportDeclarations(const PropertySet& props);

  // ---- diagnostics
  void recordHostGap(const std::string& text);
  std::vector<std::string> hostGaps() const;
  void noteActionTime(const char* action, double seconds, double frame);
  std::string actionTimes() const;
  void noteFramesNeeded(const std::string& answer, double frame);
  void noteBlackPicture(double frame, GpuBackend backend);
  static std::string declinedHostText();
  std::string makerNote() const;
  static double slowActionSeconds();

  // ---- members, in the order the host fills them
  OfxPlugin* plugin = nullptr;
  std::filesystem::path pluginPath;
  std::string pluginId;
  std::string pluginPathText;
  bool loaded = false;
  std::string loadError;
  std::unique_ptr<EffectHandle> descriptor;
  std::map<std::string, std::unique_ptr<EffectHandle>> contextDescriptors;
  std::map<std::string, std::string> contextErrors;
  std::vector<std::string> hostGapTexts;
  std::int32_t renderGapCount = 0;
  mutable std::mutex gapMutex;
  std::mutex contextMutex;
  std::atomic<std::int32_t> retryBackend{0};
  std::atomic<std::int32_t> blackPictureCount{0};
  bool declinedHost = false;
  bool describedNothing = false;
  bool setHostExported = false;
  std::map<std::string, ActionTime> timings;
  std::vector<std::string> framesNeededAnswers;
  bool framesNeededOverflowNoted = false;
  mutable std::mutex diagnosticsMutex;

 private:
  void construct();
  void declineCheck();
};

// Told of every action a plug-in is sent, as it begins, on whichever thread: the search process
// says through it which step of a bundle's search it is in. None unless set.
using ActionObserver = void (*)(const HostedPlugin& plugin, const char* action);
void setActionObserver(ActionObserver observer);

// Files `text` on the plug-in whose action runs on this thread, prefixed with that action's short
// name in brackets; outside plug-in actions it is dropped.
void reportHostGap(const std::string& text);
// True while this thread is inside a plug-in action.
bool insidePluginAction();
// "%g" of a frame time.
std::string frameText(double frame);
// "OfxImageEffectActionRender" -> "Render", "OfxActionLoad" -> "Load"; others unchanged.
std::string shortActionName(const char* action);
// The slow-action threshold in seconds; 0 or less means the default of 2 seconds.
extern double g_slowActionSeconds;

}  // namespace nuvrel
