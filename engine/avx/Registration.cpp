/*
 * Describes the plug-in and its components to the host: two graph effects, their editor, and two
 * blend effects with an overlay each. The host's component factory supplies empty definitions,
 * which are filled in and handed out through `out`. registerPlugin announces the number of
 * components, and registerComponent turns an index below that number into one of the register
 * functions. Definitions refer to each other by component id, so an effect and its editor or
 * overlay must use the same id on both sides.
 */
#include "engine/avx/Registration.h"

#include <initializer_list>
#include <utility>

#include "engine/avx/EngineInfo.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/Identifiers.h"

namespace zelv {

namespace {

// The host's component factory; a host that has none (or refuses the question) gets the
// missing-pointer code.
AcfRef<IACFComponentFactory> componentFactory(IACFUnknown* host) {
  AcfRef<IACFComponentFactory> factory;
  // A host that reports success but hands back no pointer is treated like one that refused.
  if (ACFFAILED(host->QueryInterface(IID_IACFComponentFactory, factory.put())) || !factory)
    throw int(ACF_E_POINTER);
  return factory;
}

void addImageFormats(IAVXEffectDefinition& effect,
                     std::initializer_list<std::pair<acfSInt32, acfSInt32>> formats) {
  // Each pair is colour space first, then depth; both have the same integer type, so swapped
  // values would still compile.
  for (const auto& [colorSpace, depth] : formats) check(effect.AddImageFormat(colorSpace, depth, 0));
}

}  // namespace

ACFRESULT registerPlugin(IACFUnknown* host, IACFPluginDefinition** out) noexcept {
  if (!host || !out) return ACF_E_POINTER;
  *out = nullptr;
  // The function is noexcept while componentFactory throws an int, so the work that can throw
  // stays inside the guard; an exception leaving the function would end the process.
  return guardEntry([&] {
    const AcfRef<IACFComponentFactory> factory = componentFactory(host);
    AcfRef<IACFPluginDefinition> plugin =
        createComponent<IACFPluginDefinition>(*factory, ACFCompID_PluginDefinition, IID_IACFPluginDefinition);
    // The count given here is also the bound registerComponent tests its index against, so the two
    // agree by sharing kComponentCount.
    check(plugin->InitializePlugin(MID_ZELV_Plugin, 0, 1, L"Zelvo.avx", QuenmarkVendorID, L"Quenmark",
                                   kComponentCount, 1));
    setTextAttribute(*plugin, ACFATTR_Definition_Description, pluginDescription());
    *out = plugin.release();
    return ACF_OK;
  });
}

ACFRESULT registerComponent(IACFUnknown* host, acfUInt32 index, IACFComponentDefinition** out) noexcept {
  if (!host || !out) return ACF_E_POINTER;
  if (index >= kComponentCount) return ACF_E_INVALIDARG;
  *out = nullptr;
  return guardEntry([&] {
    const AcfRef<IACFComponentFactory> factory = componentFactory(host);
    // Each blend effect is followed by its own overlay, 3 with 4 and 5 with 6. The default branch
    // serves index 6, and would also take a higher index if kComponentCount grew without a new
    // case.
    switch (index) {
      case 0:
        registerEffect(*factory, out, EffectKind::Filter);
        break;
      case 1:
        registerEffect(*factory, out, EffectKind::Composite);
        break;
      case 2:
        registerEditor(*factory, out);
        break;
      case 3:
        registerBlend(*factory, out, blend::Standard);
        break;
      case 4:
        registerBlendOverlay(*factory, out, blend::Standard);
        break;
      case 5:
        registerBlend(*factory, out, blend::Realtime);
        break;
      default:
        registerBlendOverlay(*factory, out, blend::Realtime);
        break;
    }
    return ACF_OK;
  });
}

// The kind selects the ids, the name, the default graph and the inputs. `*out` is set last, so an
// exception before that leaves it as the null registerComponent stored.
void registerEffect(IACFComponentFactory& factory, IACFComponentDefinition** out, EffectKind kind) {
  const bool composite = kind == EffectKind::Composite;
  AcfRef<IAVXEffectDefinition> effect =
      createComponent<IAVXEffectDefinition>(factory, ACFCompID_EffectDefinition, IID_IAVXEffectDefinition);
  check(effect->InitializeComponent(composite ? EID_ZELV_Composite : EID_ZELV_Effect, ACFCompType_ImageEffect,
                                    0, 1, composite ? CLSID_ZELV_Composite : CLSID_ZELV_Effect,
                                    composite ? L"Zelvo Composite" : L"Zelvo"));
  setTextAttribute(*effect, ACFATTR_Effect_Category, L"Quenmark");
  // registerEditor gives its component this same id, which is what ties the editor to both graph
  // effects.
  setUidAttribute(*effect, AVXATTR_Effect_ModalUI, CompID_ZELV_Editor);

  const AcfRef<IAVXParameterDefinition> graph = createComponent<IAVXParameterDefinition>(
      factory, ACFCompID_ParameterDefinition, IID_IAVXParameterDefinition);
  check(graph->InitializeParameter(composite ? PID_ZELV_CompositeGraph : PID_ZELV_Graph, L"Graph",
                                   L"Zelvo node graph", ACFTypeID_ByteArray, 0, 0, 0, 0));
  // The default goes onto the parameter before the parameter joins the effect, so the effect is
  // handed a finished definition.
  setBytesAttribute(*graph, ACFATTR_ParamDefinition_Default, defaultGraphBlob(kind));
  check(effect->AddParameterDefinition(graph.get()));

  if (composite) {
    check(effect->AddInput(L"Foreground", ACFLayerID_Input, 0));
    check(effect->AddInput(L"Background", ACFLayerID_Input, 0));
    setBoolAttribute(*effect, AVXATTR_Effect_MultiInputOnly, true);
  } else {
    check(effect->AddInput(L"Input", ACFLayerID_Input, 0));
  }
  check(effect->AddOutput(L"Output", ACFLayerID_Output, 0));
  addImageFormats(*effect, {{4, 1}, {3, 1}, {4, 3}, {4, 6}});
  setBoolAttribute(*effect, AVXATTR_Effect_Realtime, true);
  *out = effect.release();
}

void registerEditor(IACFComponentFactory& factory, IACFComponentDefinition** out) {
  AcfRef<IACFComponentDefinition> editor = createComponent<IACFComponentDefinition>(
      factory, ACFCompID_ComponentDefinition, IID_IACFComponentDefinition);
  check(editor->InitializeComponent(CompID_ZELV_Editor, ACFCompType_ModalUI, 0, 1, CLSID_ZELV_Editor,
                                    L"Zelvo"));
  *out = editor.release();
}

void registerBlend(IACFComponentFactory& factory, IACFComponentDefinition** out, blend::Variant variant) {
  const bool realtime = variant == blend::Realtime;
  AcfRef<IAVXEffectDefinition> effect =
      createComponent<IAVXEffectDefinition>(factory, ACFCompID_EffectDefinition, IID_IAVXEffectDefinition);
  check(effect->InitializeComponent(blend::effectComponentId(variant), ACFCompType_ImageEffect, 0, 1,
                                    blend::effectClassId(variant), blend::effectName(variant).c_str()));
  setTextAttribute(*effect, ACFATTR_Effect_Category, L"Quenmark");
  // The id comes from the same function and variant as in registerBlendOverlay, so each blend
  // effect names its own overlay.
  setUidAttribute(*effect, AVXATTR_Effect_Overlay, blend::overlayComponentId(variant));
  check(effect->AddInput(L"Foreground", ACFLayerID_Input, 0));
  check(effect->AddInput(L"Background", ACFLayerID_Input, 0));
  setBoolAttribute(*effect, AVXATTR_Effect_MultiInputOnly, true);
  check(effect->AddOutput(L"Output", ACFLayerID_Output, 0));
  // The formats are added in steps to keep one order for both variants: realtime ends with {4, 1},
  // {3, 1}, {2, 1}, {4, 3}, {4, 6}, and the standard one has the same list without {2, 1}.
  addImageFormats(*effect, {{4, 1}, {3, 1}});
  // Only the realtime variant offers 8-bit RGB.
  if (realtime) addImageFormats(*effect, {{2, 1}});
  addImageFormats(*effect, {{4, 3}, {4, 6}});
  // Unlike registerEffect, which marks both of its kinds as realtime, this sets the attribute for
  // one variant only.
  if (realtime) setBoolAttribute(*effect, AVXATTR_Effect_Realtime, true);
  defineControls(factory, *effect, variant);
  *out = effect.release();
}

void registerBlendOverlay(IACFComponentFactory& factory, IACFComponentDefinition** out,
                          blend::Variant variant) {
  AcfRef<IACFComponentDefinition> overlay = createComponent<IACFComponentDefinition>(
      factory, ACFCompID_ComponentDefinition, IID_IACFComponentDefinition);
  // The variant passed here must be the one its effect was registered with, as the id, class and
  // name all follow from it.
  check(overlay->InitializeComponent(
      blend::overlayComponentId(variant), ACFCompType_GraphicOverlay, 0, 1, blend::overlayClassId(variant),
      variant == blend::Realtime ? L"Q_Blend Realtime controls" : L"Q_Blend controls"));
  *out = overlay.release();
}

}  // namespace zelv
