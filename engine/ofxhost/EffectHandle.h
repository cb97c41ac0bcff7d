#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ofxhost/Clip.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/PropertySet.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

class EffectInstance;

// The object behind an OpenFX image-effect handle: a plug-in's descriptor (one per plug-in and
// one per described context, owned by its HostedPlugin) or a live instance's handle.
struct EffectHandle {
  static constexpr std::uint32_t kTag = 0x45464354;  // "EFCT"

  std::uint32_t tag = kTag;
  bool isDescriptor = true;
  PropertySet props;
  // Members are destroyed in reverse: the clips, then the parameters, then the property set.
  ParamSet paramSet;
  std::vector<std::unique_ptr<Clip>> clips;
  EffectInstance* instance = nullptr;
  // The persistent message a plug-in posted on this handle; empty when none.
  std::string persistentType;
  std::string persistentText;

  EffectHandle() { paramSet.owner = this; }
  EffectHandle(const EffectHandle&) = delete;
  EffectHandle& operator=(const EffectHandle&) = delete;
  ~EffectHandle() { tag = 0; }

  static EffectHandle* fromHandle(const void* handle) {
    auto* effect = static_cast<EffectHandle*>(const_cast<void*>(handle));
    if (!effect || effect->tag != kTag) return nullptr;
    return effect;
  }
  OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }

  // The first clip of that name, or null.
  Clip* findClip(const std::string& name) const {
    for (const auto& clip : clips)
      if (clip->name == name) return clip.get();
    return nullptr;
  }
};

}  // namespace nuvrel
