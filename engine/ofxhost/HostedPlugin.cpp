#include "engine/ofxhost/HostedPlugin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/model/Graph.h"
#include "engine/model/PrintableText.h"
#include "engine/ofxhost/Host.h"

namespace nuvrel {

namespace {

std::atomic<ActionObserver> g_actionObserver{nullptr};
thread_local HostedPlugin* t_currentPlugin = nullptr;
thread_local const char* t_currentAction = nullptr;
thread_local std::int32_t t_actionDepth = 0;

bool succeeded(int status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

// What a plug-in finds in its descriptor before it describes itself; it overwrites what it declares.
void defineDescriptorDefaults(PropertySet& p, const std::string& id, const std::string& path) {
  p.setString(kOfxPropType, kOfxTypeImageEffect);
  p.setString(kOfxPluginPropFilePath, path);
  p.setString(kOfxPropLabel, id);
  p.setString(kOfxPropShortLabel, id);
  p.setString(kOfxPropLongLabel, id);
  p.setString(kOfxPropPluginDescription, "");
  p.setString(kOfxImageEffectPluginPropGrouping, "");
  p.setStrings(kOfxImageEffectPropSupportedContexts, {});
  p.setStrings(kOfxImageEffectPropSupportedPixelDepths, {});
  p.setInts(kOfxImageEffectPluginPropSingleInstance, {0});
  p.setString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
  p.setInts(kOfxImageEffectPluginPropHostFrameThreading, {0});
  p.setInts(kOfxImageEffectPropSupportsMultiResolution, {1});
  p.setInts(kOfxImageEffectPropSupportsTiles, {1});
  p.setInts(kOfxImageEffectPropTemporalClipAccess, {0});
  p.setInts(kOfxImageEffectPluginPropFieldRenderTwiceAlways, {1});
  p.setInts(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
  p.setInts(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
  p.setStrings(kOfxImageEffectPropClipPreferencesSlaveParam, {});
  p.setPointers(kOfxImageEffectPluginPropOverlayInteractV1, {nullptr});
}

// Doubles compare by value, so a NaN never matches.
bool sameProperty(const PropertySet::Property& a, const PropertySet::Property& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case PropertySet::Type::Int:
      return a.ints == b.ints;
    case PropertySet::Type::Double:
      return a.doubles == b.doubles;
    case PropertySet::Type::String:
      return a.strings == b.strings;
    case PropertySet::Type::Pointer:
      return a.pointers == b.pointers;
  }
  return false;
}

const char* gpuSupportProperty(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Metal:
      return kOfxImageEffectPropMetalRenderSupported;
    case GpuBackend::OpenCL:
      return kOfxImageEffectPropOpenCLRenderSupported;
    case GpuBackend::Cuda:
      return kOfxImageEffectPropCudaRenderSupported;
    default:
      return nullptr;
  }
}

std::string trimmedLower(const std::string& text) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), space);
  auto last = std::find_if_not(text.rbegin(), text.rend(), space).base();
  std::string out(first, first < last ? last : first);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// ---- thread marks and the crash trail

HostedPlugin::ActionScope::ActionScope(HostedPlugin* plugin, const char* action) {
  if (!plugin) return;
  previousPlugin_ = t_currentPlugin;
  previousAction_ = t_currentAction;
  t_currentPlugin = plugin;
  t_currentAction = action;
  ++t_actionDepth;
  active_ = true;
  if (const ActionObserver observer = g_actionObserver.load()) observer(*plugin, action);
  try {
    entered_ = crashtrail::enter(plugin->pluginId, plugin->pluginPathText, action);
  } catch (...) {
    entered_ = false;
  }
}

HostedPlugin::ActionScope::~ActionScope() {
  if (!active_) return;
  if (entered_) {
    try {
      crashtrail::leave();
    } catch (...) {
    }
  }
  --t_actionDepth;
  t_currentPlugin = previousPlugin_;
  t_currentAction = previousAction_;
}

void setActionObserver(ActionObserver observer) { g_actionObserver.store(observer); }

HostedPlugin* HostedPlugin::current() { return t_currentPlugin; }
const char* HostedPlugin::currentAction() { return t_currentAction; }
bool insidePluginAction() { return t_actionDepth > 0; }

int HostedPlugin::callAction(const char* action, const void* handle, PropertySet* inArgs,
                             PropertySet* outArgs) {
  if (!plugin || !plugin->mainEntry) return kOfxStatErrBadHandle;
  ActionScope scope(this, action);
  int status = callInAutoreleasePool(plugin->mainEntry, action, handle, inArgs ? inArgs->handle() : nullptr,
                                     outArgs ? outArgs->handle() : nullptr);
  if (status != kOfxStatOK && status != kOfxStatReplyYes && status != kOfxStatReplyNo &&
      status != kOfxStatReplyDefault)
    reportHostGap(std::string("returned ") + ofxStatusName(status));
  return status;
}

// ---- construction

HostedPlugin::HostedPlugin(OfxPlugin* record, std::filesystem::path path, bool exported)
    : plugin(record), pluginPath(std::move(path)), setHostExported(exported) {
  if (plugin && plugin->pluginIdentifier) pluginId = plugin->pluginIdentifier;
  pluginPathText = pluginPath.string();
  if (!plugin || !plugin->mainEntry || !plugin->setHost) {
    loadError = "invalid OfxPlugin";
    return;
  }
  std::string version = std::to_string(versionMajor()) + "." + std::to_string(versionMinor());
  crashtrail::notePluginVersion(pluginId, version, pluginPathText);
  try {
    construct();
  } catch (...) {
    loadError = "exception while loading plugin";
  }
}

void HostedPlugin::construct() {
  {
    ActionScope scope(this, "SetHost");
    plugin->setHost(&Host::get().ofxHost);
  }
  int status = callAction(kOfxActionLoad, nullptr, nullptr, nullptr);
  if (!succeeded(status)) {
    loadError = std::string("kOfxActionLoad failed: ") + ofxStatusName(status);
    return;
  }
  loaded = true;
  descriptor = std::make_unique<EffectHandle>();
  defineDescriptorDefaults(descriptor->props, pluginId, pluginPathText);
  status = callAction(kOfxActionDescribe, descriptor.get(), nullptr, nullptr);
  if (!succeeded(status)) {
    loadError = std::string("kOfxActionDescribe failed: ") + ofxStatusName(status);
    return;
  }
  std::string version = std::to_string(versionMajor()) + "." + std::to_string(versionMinor());
  std::string versionLabel = descriptor->props.getString(kOfxPropVersionLabel, 0, "");
  if (!versionLabel.empty() && versionLabel != version)
    crashtrail::notePluginVersion(pluginId, version + " (" + versionLabel + ")", pluginPathText);
  if (!Graph::isQuenmarkPlugin(pluginId))
    recordHostGap("GPU support declared: " + gpuSupportDeclarations(descriptor->props));
  if (descriptor->props.dimension(kOfxImageEffectPropSupportedContexts) == 0) declineCheck();
}

// A plug-in that describes itself without any context has set itself up for nothing: some do
// that on purpose in hosts they do not know, and the user needs to see why it cannot be used.
void HostedPlugin::declineCheck() {
  declinedHost = true;
  PropertySet defaults;
  defineDescriptorDefaults(defaults, pluginId, pluginPathText);
  const auto& described = descriptor->props.properties();
  describedNothing =
      defaults.properties().size() == described.size() &&
      std::all_of(defaults.properties().begin(), defaults.properties().end(), [&](const auto& entry) {
        auto it = described.find(entry.first);
        return it != described.end() && sameProperty(entry.second, it->second);
      });
  std::string gap =
      std::string(
          "[Describe] succeeded but declared no contexts: the plug-in set itself up for nothing. Plug-ins "
          "do this when they only run in hosts they know (Zelvo identifies itself as ") +
      kOfxHostId + ") or without a license. Its binary " +
      (setHostExported ? "exports OfxSetHost (OFX 1.5) and was handed the host first"
                       : "doesn't export OfxSetHost (OFX 1.5; optional)") +
      ". Its descriptor:";
  for (const auto& [name, property] : described) {
    if (name == kOfxPluginPropFilePath) continue;
    gap += "\n      " + name + " = " + propertyValuesText(property, 4, true);
  }
  recordHostGap(gap);
}

HostedPlugin::~HostedPlugin() {
  if (loaded) {
    try {
      callAction(kOfxActionUnload, nullptr, nullptr, nullptr);
    } catch (...) {
    }
  }
  contextDescriptors.clear();
  descriptor.reset();
}

// ---- facts

int HostedPlugin::versionMajor() const { return plugin ? int(plugin->pluginVersionMajor) : 0; }
int HostedPlugin::versionMinor() const { return plugin ? int(plugin->pluginVersionMinor) : 0; }

std::string HostedPlugin::label() const {
  std::string text = descriptor ? descriptor->props.getString(kOfxPropLabel, 0, "") : "";
  return text.empty() ? pluginId : text;
}

std::string HostedPlugin::grouping() const {
  return descriptor ? descriptor->props.getString(kOfxImageEffectPluginPropGrouping, 0, "") : "";
}

std::string HostedPlugin::description() const {
  return descriptor ? descriptor->props.getString(kOfxPropPluginDescription, 0, "") : "";
}

std::vector<std::string> HostedPlugin::supportedContexts() const {
  return descriptor ? descriptor->props.getStrings(kOfxImageEffectPropSupportedContexts)
                    : std::vector<std::string>{};
}

std::string HostedPlugin::preferredContext() const {
  std::vector<std::string> contexts = supportedContexts();
  for (const char* wanted : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral})
    if (std::find(contexts.begin(), contexts.end(), wanted) != contexts.end()) return wanted;
  return contexts.empty() ? "" : contexts.front();
}

// ---- contexts

EffectHandle* HostedPlugin::contextDescriptor(const std::string& context, std::string* error) {
  std::lock_guard<std::mutex> lock(contextMutex);
  auto fail = [&](const std::string& text) -> EffectHandle* {
    if (error) *error = text;
    return nullptr;
  };
  if (!loaded || !descriptor) return fail(loadError.empty() ? "plugin not loaded" : loadError);
  if (auto it = contextDescriptors.find(context); it != contextDescriptors.end()) {
    if (it->second) return it->second.get();
    return fail(contextErrors[context]);
  }
  std::vector<std::string> contexts = supportedContexts();
  if (contexts.empty())
    return fail(
        "the plug-in didn't set itself up for Zelvo (it declared no contexts it can run in; see "
        "diagnostics)");
  if (std::find(contexts.begin(), contexts.end(), context) == contexts.end())
    return fail("plugin does not support context " + context);

  auto handle = std::make_unique<EffectHandle>();
  handle->props = descriptor->props;
  PropertySet inArgs;
  inArgs.setString(kOfxImageEffectPropContext, context);
  int status = callAction(kOfxImageEffectActionDescribeInContext, handle.get(), &inArgs, nullptr);
  if (succeeded(status)) {
    if (!Graph::isQuenmarkPlugin(pluginId)) {
      std::string declared = gpuSupportDeclarations(handle->props);
      if (declared != gpuSupportDeclarations(descriptor->props))
        recordHostGap("GPU support declared in " + context + ": " + declared);
    }
    EffectHandle* kept = handle.get();
    contextDescriptors[context] = std::move(handle);
    return kept;
  }
  std::string refusal = "the plug-in refused to set up (" + context + ": " + ofxStatusName(status) + ")";
  if (!descriptor->persistentText.empty())
    refusal += " - " + excerptText(descriptor->persistentText, kPathQuoteBytes);
  contextDescriptors[context] = nullptr;
  contextErrors[context] = refusal;
  return fail(refusal);
}

// ---- GPU declarations

std::string HostedPlugin::gpuSupportDeclared(const PropertySet& props, GpuBackend backend) {
  const char* name = gpuSupportProperty(backend);
  if (!name) return "true";
  const PropertySet::Property* p = props.find(name);
  if (!p || p->dimension() == 0) return "false";
  switch (p->type) {
    case PropertySet::Type::Int:
      return p->ints[0] == 1 ? "true" : "false";
    case PropertySet::Type::Double:
      return p->doubles[0] == 1.0 ? "true" : "false";
    case PropertySet::Type::String: {
      std::string value = trimmedLower(p->strings[0]);
      if (value == "1" || value == "true") return "true";
      return value == "needed" ? "needed" : "false";
    }
    default:
      return "false";
  }
}

std::string HostedPlugin::gpuSupportDeclarations(const PropertySet& props) {
  std::string out;
  for (GpuBackend backend : {GpuBackend::Metal, GpuBackend::Cuda, GpuBackend::OpenCL}) {
    if (!out.empty()) out += ", ";
    out += gpuBackendLabel(backend);
    out += ' ';
    const PropertySet::Property* p = props.find(gpuSupportProperty(backend));
    if (!p || p->dimension() == 0) {
      out += "not set (false)";
      continue;
    }
    char buffer[64];
    switch (p->type) {
      case PropertySet::Type::Int:
        out += std::to_string(p->ints[0]) + " (int, ";
        break;
      case PropertySet::Type::Double:
        std::snprintf(buffer, sizeof buffer, "%g", p->doubles[0]);
        out += std::string(buffer) + " (double, ";
        break;
      case PropertySet::Type::String:
        out += "\"" + p->strings[0] + "\" (string, ";
        break;
      case PropertySet::Type::Pointer:
        out += "a pointer (";
        break;
    }
    out += "read as " + gpuSupportDeclared(props, backend) + ")";
  }
  return out;
}

}  // namespace nuvrel
