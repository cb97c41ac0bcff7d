#pragma once

// An in-process plug-in for the effect-instance tests: it describes the clips and parameters a
// test asks for through the host's own suites, records every action it is sent, and answers each
// action with what the test scripted.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::ofxtest {

struct ScriptedEffect {
  using Answer = std::function<OfxStatus(PropertySet* in, PropertySet* out)>;

  std::vector<std::string> contexts{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral};
  std::vector<std::string> clips{"Source", "Output"};
  // Runs in the describe-in-context action with the descriptor's handle.
  std::function<void(EffectHandle&)> describeMore;
  // Applied to the main descriptor's properties in the describe action.
  std::function<void(PropertySet&)> describeProps;
  std::map<std::string, Answer> answers;
  std::vector<std::string> calls;

  std::unique_ptr<FakePlugin> fake;
  std::unique_ptr<HostedPlugin> plugin;

  HostedPlugin& load(const std::string& id = "com.zelvo.test.instance") {
    fake = std::make_unique<FakePlugin>(
        id, 1, 0,
        [this](const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out) {
          const std::string a = action;
          calls.push_back(a);
          EffectHandle* effect = EffectHandle::fromHandle(handle);
          if (a == kOfxActionDescribe) {
            effect->props.setStrings(kOfxImageEffectPropSupportedContexts, contexts);
            if (describeProps) describeProps(effect->props);
          } else if (a == kOfxImageEffectActionDescribeInContext) {
            for (const std::string& clip : clips)
              suites::imageEffect()->clipDefine(effect->handle(), clip.c_str(), nullptr);
            if (describeMore) describeMore(*effect);
          }
          if (auto it = answers.find(a); it != answers.end())
            return it->second(PropertySet::fromHandle(in), PropertySet::fromHandle(out));
          return kOfxStatOK;
        });
    plugin = std::make_unique<HostedPlugin>(&fake->record, "/bundles/Instance.ofx.bundle", true);
    return *plugin;
  }

  std::unique_ptr<EffectInstance> create(const std::string& context = kOfxImageEffectContextFilter,
                                         const ProjectSettings* project = nullptr,
                                         std::string* error = nullptr) {
    if (!plugin) load();
    return EffectInstance::create(*plugin, context, error, project);
  }

  bool sent(const std::string& action) const {
    for (const std::string& c : calls)
      if (c == action) return true;
    return false;
  }
};

// Defines a parameter on a descriptor through the parameter suite and hands back its properties.
inline PropertySet& defineParam(EffectHandle& effect, const char* type, const char* name) {
  OfxPropertySetHandle props = nullptr;
  suites::parameter()->paramDefine(effect.paramSet.handle(), type, name, &props);
  return *PropertySet::fromHandle(props);
}

}  // namespace nuvrel::ofxtest
