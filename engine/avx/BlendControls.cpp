// The blend effect's control panel: the blend-mode list, the opacity slider and the two
// switchable groups (position, and the edge fill).

#include "engine/avx/HostCall.h"
#include "engine/avx/Registration.h"
#include "engine/image/BlendModes.h"
#include "platform/avx/AcfText.h"

namespace zelv {

namespace {

using blend::Variant;

// One slider's numbers and texts; index goes to both blend::paramId and blend::layoutId, so a
// parameter and its slider are paired by this single value.
struct NumberParam {
  std::int32_t index;
  const wchar_t* label;
  const wchar_t* tooltip;
  double defaultValue, minimum, maximum, increment;
};

// Gives back a blank definition from the host's factory; InitializeParameter has to give it an id
// and a type before attributes are set on it.
AcfRef<IAVXParameterDefinition> parameterDefinition(IACFComponentFactory& factory) {
  return createComponent<IAVXParameterDefinition>(factory, ACFCompID_ParameterDefinition,
                                                  IID_IAVXParameterDefinition);
}

// Parameter is null for items that hold no value themselves, the groups and the list entries;
// label and tooltip are null for sliders, whose parameter has the texts.
AcfRef<IAVXLayoutDefinition> layout(IACFComponentFactory& factory, const acfUID& id, const wchar_t* label,
                                    const wchar_t* tooltip, acfSInt32 widget,
                                    IAVXParameterDefinition* parameter) {
  AcfRef<IAVXLayoutDefinition> item =
      createComponent<IAVXLayoutDefinition>(factory, ACFCompID_LayoutDefinition, IID_IAVXLayoutDefinition);
  check(item->InitializeLayout(id, label, tooltip, widget, parameter));
  return item;
}

// Builds the value behind a slider. For opacity the four attributes come out as default 100,
// minimum 0, maximum 100 and increment 0.1.
AcfRef<IAVXParameterDefinition> doubleParam(IACFComponentFactory& factory, Variant variant,
                                            const NumberParam& p) {
  AcfRef<IAVXParameterDefinition> parameter = parameterDefinition(factory);
  check(parameter->InitializeParameter(blend::paramId(variant, p.index), p.label, p.tooltip, ACFTypeID_Double,
                                       1, 0, 0, 0));
  setDoubleAttribute(*parameter, ACFATTR_ParamDefinition_Default, p.defaultValue);
  setDoubleAttribute(*parameter, ACFATTR_ParamDefinition_Minimum, p.minimum);
  setDoubleAttribute(*parameter, ACFATTR_ParamDefinition_Maximum, p.maximum);
  setDoubleAttribute(*parameter, ACFATTR_ParamDefinition_Increment, p.increment);
  return parameter;
}

AcfRef<IAVXLayoutDefinition> sliderLayout(IACFComponentFactory& factory, Variant variant,
                                          const NumberParam& p) {
  const AcfRef<IAVXParameterDefinition> parameter = doubleParam(factory, variant, p);
  return layout(factory, blend::layoutId(variant, p.index), nullptr, nullptr, ACF_WIDGET_SLIDER,
                parameter.get());
}

// A group the host shows with an on/off switch; the switch is the parameter `switchIndex`,
// which the host makes from these attributes.
AcfRef<IAVXLayoutDefinition> switchedGroup(IACFComponentFactory& factory, Variant variant,
                                           std::int32_t switchIndex, const wchar_t* label,
                                           const wchar_t* tooltip, bool onByDefault) {
  AcfRef<IAVXLayoutDefinition> group =
      layout(factory, blend::layoutId(variant, switchIndex), label, tooltip, ACF_WIDGET_NONE, nullptr);
  // The enabler is named by parameter id, not by pointer. BlendEffect.cpp reads the switch back
  // through paramId with the same index, so the index given here must stay the one read there.
  setUidAttribute(*group, ACFATTR_LayoutDefinition_Enabler, blend::paramId(variant, switchIndex));
  setBoolAttribute(*group, ACFATTR_LayoutDefinition_AutoOpen, false);
  // The default given here, on for position and off for the fill, is repeated as the fallback in
  // readPosition and readFillEdges; change both together.
  setBoolAttribute(*group, ACFATTR_LayoutDefinition_EnablerDefault, onByDefault);
  return group;
}

// The mode parameter stores a plain number and readSetup casts it back to BlendMode, so the entry
// numbers must follow the enum's values.
void defineModeList(IACFComponentFactory& factory, IAVXEffectDefinition& effect, Variant variant) {
  const AcfRef<IAVXParameterDefinition> mode = parameterDefinition(factory);
  check(mode->InitializeParameter(blend::paramId(variant, blend::kMode), L"Blend Mode",
                                  L"How the clip combines with the track below", ACFTypeID_UInt32, 0, 0, 0,
                                  0));
  // Zero is also what readSetup uses when the mode can't be read, so an unreadable parameter
  // renders like an untouched one.
  setUInt32Attribute(*mode, ACFATTR_ParamDefinition_Default, 0);
  const AcfRef<IAVXLayoutDefinition> list =
      layout(factory, blend::layoutId(variant, blend::kMode), L"Blend Mode", L"Blend mode",
             ACF_WIDGET_LISTBOX, mode.get());
  for (std::int32_t n = 0; n < nuvrel::kBlendModeCount; ++n) {
    const std::wstring name = acf::widen(nuvrel::blendModeName(nuvrel::BlendMode(n)));
    // The label and tooltip point into name, which lives until the end of this pass and so
    // outlasts both the layout call and the adding of the item.
    const AcfRef<IAVXLayoutDefinition> item = layout(factory, blend::modeItemId(variant, n), name.c_str(),
                                                     name.c_str(), ACF_WIDGET_LISTITEM, nullptr);
    setUInt32Attribute(*item, ACFATTR_ParamDefinition_Default, acfUInt32(n));
    check(list->AddLayoutDefinition(item.get()));
  }
  check(effect.AddLayoutDefinition(list.get()));
}

}  // namespace

// Adds the mode list, opacity, position group and fill group in that order, each group after its
// own children are in it. The variant is part of every id lookup, so it must match the variant_ of
// the effect that will read these parameters.
void defineControls(IACFComponentFactory& factory, IAVXEffectDefinition& effect, Variant variant) {
  defineModeList(factory, effect, variant);

  // The unit is percent; readSetup divides by 100, so 75 here blends with 0.75.
  const NumberParam opacity{blend::kOpacity, L"Opacity", L"Percent of the clip shown", 100, 0, 100, 0.1};
  check(effect.AddLayoutDefinition(sliderLayout(factory, variant, opacity).get()));

  const AcfRef<IAVXLayoutDefinition> position = switchedGroup(
      factory, variant, blend::kPositionOn, L"Position", L"Move, scale, rotate and shear the clip", true);
  // Every position value starts at 0, scale included, because isIdentity takes a scale of 0 as
  // unchanged. A new effect thus has the group switched on and still moves nothing.
  for (const blend::PositionParam& p : blend::kPosition) {
    const NumberParam value{p.index, p.label, p.tooltip, 0, p.minimum, p.maximum, p.increment};
    check(position->AddLayoutDefinition(sliderLayout(factory, variant, value).get()));
  }
  check(effect.AddLayoutDefinition(position.get()));

  const AcfRef<IAVXLayoutDefinition> fill =
      switchedGroup(factory, variant, blend::kFillOn, L"Fill Alpha with Edge Colors",
                    L"Fill what the move uncovers with the colors along the clip's edges", false);
  // The range 1 to 100 and the default 10 are repeated in readFillEdges, which clamps to them;
  // keep the two in step. The width is scaled with the picture: 10 becomes 5 output pixels at a
  // position scale of 0.5.
  const NumberParam edge{
      blend::kEdge,
      L"Edge",
      L"How far in from the clip's edge the colors are taken, pixels: narrow keeps the exact edge "
      L"colors, wide averages more",
      10,
      1,
      100,
      1};
  check(fill->AddLayoutDefinition(sliderLayout(factory, variant, edge).get()));
  check(effect.AddLayoutDefinition(fill.get()));
}

}  // namespace zelv
