#pragma once

#include <cstdint>
#include <string>

#include "engine/ofxhost/PropertySet.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

struct EffectHandle;

// The object behind an OpenFX clip handle: one picture input or the output of an effect.
struct Clip {
  static constexpr std::uint32_t kTag = 0x434C4950;  // "CLIP"

  std::uint32_t tag = kTag;
  std::string name;
  PropertySet props;
  EffectHandle* owner = nullptr;

  Clip() = default;
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  ~Clip() { tag = 0; }

  static Clip* fromHandle(const void* handle) {
    auto* clip = static_cast<Clip*>(const_cast<void*>(handle));
    return clip && clip->tag == kTag ? clip : nullptr;
  }
  OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }

  // A mask: among the components the plug-in supports, Alpha and neither RGBA nor RGB.
  bool supportsAlphaOnly() const {
    const PropertySet::Property* supported = props.find(kOfxImageEffectPropSupportedComponents);
    if (!supported || supported->type != PropertySet::Type::String) return false;
    bool alpha = false;
    for (const std::string& components : supported->strings) {
      if (components == kOfxImageComponentRGBA || components == kOfxImageComponentRGB) return false;
      alpha = alpha || components == kOfxImageComponentAlpha;
    }
    return alpha;
  }
};

}  // namespace nuvrel
