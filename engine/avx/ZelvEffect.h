#pragma once

// The object the host makes for every instance of the two graph effects. It holds no render
// state: everything a render needs lives in process-wide caches keyed by the graph text stored
// in the effect, so any instance on any thread reaches the same state for the same graph. It
// only keeps what became of its own frames until the host asks (AVXATTR_ZELV_FrameReport).

#include <mutex>
#include <string>

#include "engine/avx/EffectSteps.h"
#include "engine/avx/GraphRender.h"
#include "engine/avx/RenderCaches.h"
#include "platform/avx/AcfRef.h"
#include "platform/avx/CACFUnknown.h"
#include "platform/avx/avx_api.h"

class ZelvEffect final : public EffectSteps, public IAVXTimeNeighborhood, public CACFUnknown {
 public:
  // The class factory's creator for both graph effect classes.
  static ACFRESULT ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  // IAVXEffect
  ACFRESULT GetEffectAttribute(const acfUID& attribute, IACFValue* value, IAVXEffectContext* context, void*,
                               void*, void*, void*) override;
  ACFRESULT Render(IAVXEffectContext* context, void* effectData, void* rangeData, void* frameData,
                   IAVXFrameContext* frame, IAVXRenderContext* render, IAVXOutput* output) override;

  // IAVXTimeNeighborhood
  acfSInt32 NeedsAlternateFrame(acfSInt32) override { return 1; }
  ACFRESULT GetInputFrameRange(IAVXEffectContext* context, const AVXFrameRange& requested, acfSInt32 input,
                               acfSInt32 field, AVXFrameRange* out) override;
  ACFRESULT GetOutputFrameRange(IAVXEffectContext*, const AVXFrameRange&, acfSInt32, acfSInt32,
                                AVXFrameRange*) override {
    return ACF_E_NOTIMPL;
  }

  // CACFUnknown
  ~ZelvEffect() override = default;
  ACFRESULT InitializeInstance(IACFUnknown* host) override;
  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

 private:
  explicit ZelvEffect(IACFUnknown* outer) : CACFUnknown(outer) {}

  AcfRef<IACFUnknown> host_;
  std::mutex reportMutex_;
  zelv::RenderOutcome report_;
};

namespace zelv {

// Whether the host may play a graph in real time: yes for an empty text, no for one that does
// not decode, else the graph's own answer. The last 16 answers are kept by text.
bool realtimeFor(const std::string& text);

// The frames a render of `requested` reads for a reach in frame offsets; never before frame 0.
AVXFrameRange frameRangeFor(const AVXFrameRange& requested, nuvrel::Reach reach);

// Logs, once per process for every name together, that the host called into the engine from a
// thread that holds the compute lock.
void logReentryOnce(const char* name);

}  // namespace zelv
