#pragma once

// The blend effect: a two-input composite that moves, scales, rotates and shears the clip (input
// 1) over the track below (input 0) and combines them with a layer blend mode at an opacity,
// optionally filling what the move uncovers from the clip's edge colours. It works on the host's
// images directly: no graph, no OpenFX host, no editor.

#include "engine/avx/BlendParams.h"
#include "engine/avx/EffectSteps.h"
#include "engine/image/Perspective.h"
#include "platform/avx/AcfRef.h"
#include "platform/avx/CACFUnknown.h"
#include "platform/avx/avx_api.h"

class BlendEffect final : public EffectSteps, public CACFUnknown {
 public:
  static ACFRESULT ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);
  static ACFRESULT ACFCreateRealtime(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  ACFRESULT GetEffectAttribute(const acfUID& attribute, IACFValue* value, IAVXEffectContext* context, void*,
                               void*, void*, void*) override;
  ACFRESULT Render(IAVXEffectContext* context, void* effectData, void* rangeData, void* frameData,
                   IAVXFrameContext* frame, IAVXRenderContext* render, IAVXOutput* output) override;

  ~BlendEffect() override = default;
  ACFRESULT InitializeInstance(IACFUnknown* host) override;
  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

 private:
  BlendEffect(IACFUnknown* outer, zelv::blend::Variant variant) : CACFUnknown(outer), variant_(variant) {}
  static ACFRESULT create(zelv::blend::Variant variant, IACFUnknown* host, IACFUnknown* outer,
                          const acfUID& iid, void** out);

  AcfRef<IACFUnknown> host_;
  zelv::blend::Variant variant_;
};

namespace zelv::blend {

// The effect's position at `time`; all zero when the Position switch is off. `on` (may be null)
// receives the switch, which counts as on when it cannot be read.
nuvrel::Transform2D readPosition(IAVXEffectContext* context, Variant variant, double time, bool* on);

// Whether the edge fill is on; `edge` (may be null) receives its width, 1 to 100.
bool readFillEdges(IAVXEffectContext* context, Variant variant, double time, double* edge);

// The pixel aspect of the last render of any blend instance, 0 before the first.
double lastPixelAspect();

// The pixel aspect of the last render made through this effect context, 0 when none was; the
// overlay of an instance reads its own instead of whichever instance rendered last.
double pixelAspectOf(const IAVXEffectContext* context);

}  // namespace zelv::blend
