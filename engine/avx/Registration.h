#pragma once

// What the engine's entry points build: the plug-in definition and the definitions of its seven
// components, made through the host's component factory.

#include "engine/avx/BlendParams.h"
#include "engine/avx/GraphParam.h"
#include "platform/avx/avx_api.h"

namespace zelv {

inline constexpr acfUInt32 kComponentCount = 7;

// The bodies of ACFRegisterPlugin and ACFRegisterComponent, with their result codes.
ACFRESULT registerPlugin(IACFUnknown* host, IACFPluginDefinition** out) noexcept;
ACFRESULT registerComponent(IACFUnknown* host, acfUInt32 index, IACFComponentDefinition** out) noexcept;

// Each builds one component's definition and hands it to `out`; a failing host call is thrown as
// its code.
void registerEffect(IACFComponentFactory& factory, IACFComponentDefinition** out, EffectKind kind);
void registerEditor(IACFComponentFactory& factory, IACFComponentDefinition** out);
void registerBlend(IACFComponentFactory& factory, IACFComponentDefinition** out, blend::Variant variant);
void registerBlendOverlay(IACFComponentFactory& factory, IACFComponentDefinition** out,
                          blend::Variant variant);

// The blend effect's parameters and control layout on its definition.
void defineControls(IACFComponentFactory& factory, IAVXEffectDefinition& effect, blend::Variant variant);

}  // namespace zelv
