// The Zelvo effect made through the stand-in host, as the main job makes it: for benchmarks that
// render frames the way the host asks for them.
#pragma once

#include "engine/avx/Registration.h"
#include "engine/avx/ZelvEffect.h"
#include "tools/zelvo-host/RecordingHost.h"

namespace zelvhost::bench {

struct StandInEffect {
  AcfRef<StandInHost> host{new StandInHost()};
  AcfRef<RecordedDefinition> definition;
  AcfRef<IAVXEffect> effect;

  bool make() {
    IACFUnknown* unknown = static_cast<IACFComponentFactory*>(host.get());
    IACFComponentDefinition* made = nullptr;
    if (zelv::registerComponent(unknown, 0, &made) != ACF_OK) return false;
    const AcfRef<IACFComponentDefinition> owned(made);
    definition = AcfRef<RecordedDefinition>::share(recordedDefinition(made));
    return definition && ZelvEffect::ACFCreate(unknown, nullptr, IID_IAVXEffect, effect.put()) == ACF_OK;
  }
};

}  // namespace zelvhost::bench
