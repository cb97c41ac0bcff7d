/*
 * Plays the host's side of a plug-in's registration and keeps a record of what the plug-in asks
 * for. CreateComponent on the host hands out blank definitions of five kinds, and the plug-in then
 * fills them through the faces QueryInterface grants. Accepted calls store their main values in
 * fields and append a readable line to `calls`, with a reference to the child definition where one
 * was passed. Definitions passed back as children are recognised by a private interface id, so the
 * links between plug-in, effect, parameter and layout end up as references between recordings.
 */
#include "tools/zelvo-host/RecordingHost.h"

#include <charconv>
#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/avx/AcfText.h"

namespace zelvhost {

namespace {

// Asked of a host-made face to find the recording behind it; only this host knows it.
constexpr acfUID kRecordedDefinitionId = acfUIDFromText("5A3F10C2-7E44-4B0D-9C61-2F8E0D4B7A19");

// Searched from the top by idName; an id without an entry is still reported, as its plain uid
// text, so a gap here costs readability and no data.
const std::pair<acfUID, const char*> kNames[] = {
    {ACFCompID_PluginDefinition, "ACFCompID_PluginDefinition"},
    {ACFCompID_ComponentDefinition, "ACFCompID_ComponentDefinition"},
    {ACFCompID_EffectDefinition, "ACFCompID_EffectDefinition"},
    {ACFCompID_ParameterDefinition, "ACFCompID_ParameterDefinition"},
    {ACFCompID_LayoutDefinition, "ACFCompID_LayoutDefinition"},
    {ACFCompType_ImageEffect, "ACFCompType_ImageEffect"},
    {ACFCompType_ModalUI, "ACFCompType_ModalUI"},
    {ACFCompType_GraphicOverlay, "ACFCompType_GraphicOverlay"},
    {ACFTypeID_UnicodeString, "ACFTypeID_UnicodeString"},
    {ACFTypeID_Boolean, "ACFTypeID_Boolean"},
    {ACFTypeID_UInt32, "ACFTypeID_UInt32"},
    {ACFTypeID_Int32, "ACFTypeID_Int32"},
    {ACFTypeID_Double, "ACFTypeID_Double"},
    {ACFTypeID_UID, "ACFTypeID_UID"},
    {ACFTypeID_ByteArray, "ACFTypeID_ByteArray"},
    {ACFATTR_Definition_Description, "ACFATTR_Definition_Description"},
    {ACFATTR_Effect_Category, "ACFATTR_Effect_Category"},
    {AVXATTR_Effect_ModalUI, "AVXATTR_Effect_ModalUI"},
    {AVXATTR_Effect_MultiInputOnly, "AVXATTR_Effect_MultiInputOnly"},
    {AVXATTR_Effect_Overlay, "AVXATTR_Effect_Overlay"},
    {AVXATTR_Effect_Realtime, "AVXATTR_Effect_Realtime"},
    {ACFATTR_ParamDefinition_Default, "ACFATTR_ParamDefinition_Default"},
    {ACFATTR_ParamDefinition_Minimum, "ACFATTR_ParamDefinition_Minimum"},
    {ACFATTR_ParamDefinition_Maximum, "ACFATTR_ParamDefinition_Maximum"},
    {ACFATTR_ParamDefinition_Increment, "ACFATTR_ParamDefinition_Increment"},
    {ACFATTR_LayoutDefinition_Enabler, "ACFATTR_LayoutDefinition_Enabler"},
    {ACFATTR_LayoutDefinition_AutoOpen, "ACFATTR_LayoutDefinition_AutoOpen"},
    {ACFATTR_LayoutDefinition_EnablerDefault, "ACFATTR_LayoutDefinition_EnablerDefault"},
    {ACFLayerID_Input, "ACFLayerID_Input"},
    {ACFLayerID_Output, "ACFLayerID_Output"},
};

// The length each value type must come with; -2 for "any count of bytes", -1 for a
// NUL-terminated text.
acfSInt32 expectedLength(const acfUID& type) {
  if (type == ACFTypeID_UnicodeString) return kAcfTextLength;
  if (type == ACFTypeID_Boolean || type == ACFTypeID_UInt32 || type == ACFTypeID_Int32) return 4;
  if (type == ACFTypeID_Double) return 8;
  if (type == ACFTypeID_UID) return 16;
  // A marker rather than a length: SetAttribute tests for it and then accepts any length from 0
  // up.
  if (type == ACFTypeID_ByteArray) return -2;
  // Stands for a type outside this list. No byte count equals it, so SetAttribute refuses a value
  // of such a type that comes with one.
  return -3;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Without a format argument, to_chars writes the shortest text that reads back as the same double,
// independent of locale: 0.1 gives "0.1". It writes no terminating NUL, hence the string is built
// up to result.ptr; 32 characters hold the longest such text.
std::string numberText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A widget without a name here appears as its number, so the recorded call still shows what was
// passed.
std::string widgetName(acfSInt32 widget) {
  switch (widget) {
    case ACF_WIDGET_NONE:
      return "none";
    case ACF_WIDGET_SLIDER:
      return "ACF_WIDGET_SLIDER";
    case ACF_WIDGET_LISTBOX:
      return "ACF_WIDGET_LISTBOX";
    case ACF_WIDGET_LISTITEM:
      return "ACF_WIDGET_LISTITEM";
    default:
      return std::to_string(widget);
  }
}

// Keeps a missing text apart from an empty one in the record: null gives the bare word null, an
// empty text gives two quotation marks.
std::string optionalText(const acfChar* text) { return text ? quoted(utf8(text)) : "null"; }

}  // namespace

std::string uidText(const acfUID& uid) { return acf::uidText(uid); }

std::string idName(const acfUID& uid) {
  for (const auto& [id, name] : kNames)
    if (id == uid) return name;
  return uidText(uid);
}

std::string utf8(const acfChar* text) { return acf::toUtf8(text); }

// Turns stored bytes back into text according to the attribute's type. The fixed-size branches
// copy 4, 8 or 16 bytes without looking at the size of `bytes`; they rely on SetAttribute having
// matched length and type first. An attribute made any other way must keep to that rule.
std::string valueText(const RecordedAttribute& a) {
  const auto word = [&] {
    std::uint32_t value = 0;
    // Copied rather than read through a cast pointer, because the byte string promises no
    // alignment for an integer.
    std::memcpy(&value, a.bytes.data(), sizeof value);
    return value;
  };
  if (a.type == ACFTypeID_UnicodeString) return quoted(a.bytes);
  if (a.type == ACFTypeID_Boolean || a.type == ACFTypeID_UInt32) return std::to_string(word());
  // The same four bytes read as signed: FF FF FF FF is 4294967295 as a word and is shown as -1.
  if (a.type == ACFTypeID_Int32) return std::to_string(std::int32_t(word()));
  if (a.type == ACFTypeID_Double) {
    double value = 0;
    std::memcpy(&value, a.bytes.data(), sizeof value);
    return numberText(value);
  }
  if (a.type == ACFTypeID_UID) {
    acfUID value{};
    std::memcpy(&value, a.bytes.data(), sizeof value);
    return idName(value);
  }
  // What remains is a byte array. It is shown as quoted text when every byte lies in 0x20 to 0x7e,
  // otherwise wholly in hex; an empty array passes the test and shows as empty quotes.
  bool printable = true;
  // Bytes from 0x80 up fail whether char is signed or not: they are either below 0x20 as negatives
  // or above 0x7e.
  for (const char c : a.bytes) printable = printable && c >= 0x20 && c < 0x7f;
  if (printable) return quoted(a.bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : a.bytes) {
    // High digit first, through unsigned char so that a negative char does not bring sign bits
    // into the index: byte 0xA7 gives "a", then "7".
    hex += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
    hex += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

// Gives the first match, so when an id was set twice the earlier value is the one found. The
// pointer leads into `attributes`, which SetAttribute appends to; don't hold it across further
// calls.
const RecordedAttribute* RecordedDefinition::attribute(const acfUID& attributeId) const {
  for (const RecordedAttribute& a : attributes)
    if (a.id == attributeId) return &a;
  return nullptr;
}

// One class implements all the definition interfaces, so `kind`, not the C++ type, decides which
// faces an object admits to. A parameter definition asked for the effect interface answers "no
// interface" although the class has it.
ACFRESULT RecordedDefinition::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  const bool plugin = kind == ACFCompID_PluginDefinition;
  const bool effect = kind == ACFCompID_EffectDefinition;
  // An effect counts as a component too, so it grants the component face beside its own.
  const bool component = effect || kind == ACFCompID_ComponentDefinition;
  if (iid == kRecordedDefinitionId) {
    *out = this;
    return ACF_OK;  // not counted: the host's own look-up
  }
  // The route goes through one fixed base for every kind, so repeated requests for the unknown
  // face return the same address, which COM-style identity comparison depends on.
  if (iid == IID_IACFUnknown || iid == IID_IACFDefinition) {
    *out = static_cast<IACFDefinition*>(static_cast<IAVXParameterDefinition*>(this));
  } else if (plugin && iid == IID_IACFPluginDefinition) {
    *out = static_cast<IACFPluginDefinition*>(this);
  } else if (component && iid == IID_IACFComponentDefinition) {
    *out = static_cast<IACFComponentDefinition*>(static_cast<IAVXEffectDefinition*>(this));
  } else if (effect && iid == IID_IAVXEffectDefinition) {
    *out = static_cast<IAVXEffectDefinition*>(this);
  } else if (kind == ACFCompID_ParameterDefinition && iid == IID_IAVXParameterDefinition) {
    *out = static_cast<IAVXParameterDefinition*>(this);
  } else if (kind == ACFCompID_LayoutDefinition && iid == IID_IAVXLayoutDefinition) {
    *out = static_cast<IAVXLayoutDefinition*>(this);
  } else {
    return ACF_E_NOINTERFACE;
  }
  // Each face granted in the chain above carries a reference that the caller has to release.
  AddRef();
  return ACF_OK;
}

// Checks length against type before touching `data`, then stores a copy, so the plug-in may reuse
// its buffer afterwards. A refusal is recorded as well, and leaves `attributes` unchanged.
ACFRESULT RecordedDefinition::SetAttribute(const acfUID& attributeId, const acfUID& type, acfSInt32 length,
                                           const void* data) {
  const acfSInt32 expected = expectedLength(type);
  // For example, a Double must come with length 8, so 4 is refused, while a byte array may have
  // any length from 0.
  const bool fits = expected == -2 ? length >= 0 : length == expected;
  // Null data passes only with length 0, an empty byte array. Text has a negative length, so a
  // null text is stopped here, before the conversion below.
  if (!fits || (!data && length != 0)) {
    calls.push_back({"SetAttribute(" + idName(attributeId) + ", " + idName(type) + ", " +
                         std::to_string(length) + ") refused: wrong length for the type",
                     {}});
    return ACF_E_INVALIDARG;
  }
  RecordedAttribute a{attributeId, type, length, {}};
  // Text is stored converted to UTF-8 while `length` keeps the marker passed in; take the text's
  // size from `bytes`.
  if (length == kAcfTextLength)
    a.bytes = utf8(static_cast<const acfChar*>(data));
  else if (length > 0)
    a.bytes.assign(static_cast<const char*>(data), std::size_t(length));
  // Has to come before the move below, since valueText reads the bytes that the move gives away.
  calls.push_back({"SetAttribute(" + idName(attributeId) + ", " + idName(type) + ", " +
                       std::to_string(length) + ", " + valueText(a) + ")",
                   {}});
  // Appended even when the id is already present, so repeated settings all stay visible in their
  // order.
  attributes.push_back(std::move(a));
  return ACF_OK;
}

ACFRESULT RecordedDefinition::InitializePlugin(const acfUID& pluginId, acfUInt32 versionMajor,
                                               acfUInt32 versionMinor, const acfChar* fileName,
                                               const acfUID& vendorId, const acfChar* vendorName,
                                               acfUInt32 componentCount, acfUInt32 flags) {
  // Only the id and file name become fields; versions, vendor, component count and flags are kept
  // just in the call's text.
  id = pluginId;
  name = utf8(fileName);
  calls.push_back({"InitializePlugin(" + uidText(pluginId) + ", " + std::to_string(versionMajor) + ", " +
                       std::to_string(versionMinor) + ", " + optionalText(fileName) + ", " +
                       uidText(vendorId) + ", " + optionalText(vendorName) + ", " +
                       std::to_string(componentCount) + ", " + std::to_string(flags) + ")",
                   {}});
  return ACF_OK;
}

ACFRESULT RecordedDefinition::InitializeComponent(const acfUID& componentId, const acfUID& componentType,
                                                  acfUInt32 versionMajor, acfUInt32 versionMinor,
                                                  const acfUID& componentClass,
                                                  const acfChar* componentName) {
  id = componentId;
  type = componentType;
  classId = componentClass;
  name = utf8(componentName);
  calls.push_back({"InitializeComponent(" + uidText(componentId) + ", " + idName(componentType) + ", " +
                       std::to_string(versionMajor) + ", " + std::to_string(versionMinor) + ", " +
                       uidText(componentClass) + ", " + optionalText(componentName) + ")",
                   {}});
  return ACF_OK;
}

// Shared by the parameter and layout calls. An object that is not one of this host's recordings is
// refused before anything is stored, and that refusal leaves no entry in `calls`.
ACFRESULT RecordedDefinition::addChild(IACFUnknown* child, std::vector<AcfRef<RecordedDefinition>>& into,
                                       const char* call) {
  RecordedDefinition* recorded = recordedDefinition(child);
  if (!recorded) return ACF_E_INVALIDARG;
  AcfRef<RecordedDefinition> kept = AcfRef<RecordedDefinition>::share(recorded);
  // Copied here because the second reference moves into the call entry: the child is reachable
  // both from its list and from the call that added it.
  into.push_back(kept);
  // The id is written as it stands at this moment, so a child initialised only after being added
  // shows its earlier id in this line.
  calls.push_back({std::string(call) + "(" + uidText(recorded->id) + ")", std::move(kept)});
  return ACF_OK;
}

ACFRESULT RecordedDefinition::AddParameterDefinition(IAVXParameterDefinition* parameter) {
  return addChild(parameter, parameters, "AddParameterDefinition");
}

ACFRESULT RecordedDefinition::AddLayoutDefinition(IAVXLayoutDefinition* layout) {
  return addChild(layout, layouts, "AddLayoutDefinition");
}

ACFRESULT RecordedDefinition::AddInput(const acfChar* inputName, const acfUID& layer, acfUInt32 flags) {
  if (!inputName) return ACF_E_POINTER;
  // Position in `inputs` follows the order of the calls; layer and flags survive only in the
  // recorded text.
  inputs.push_back(utf8(inputName));
  calls.push_back(
      {"AddInput(" + quoted(inputs.back()) + ", " + idName(layer) + ", " + std::to_string(flags) + ")", {}});
  return ACF_OK;
}

ACFRESULT RecordedDefinition::AddOutput(const acfChar* outputName, const acfUID& layer, acfUInt32 flags) {
  if (!outputName) return ACF_E_POINTER;
  outputs.push_back(utf8(outputName));
  calls.push_back(
      {"AddOutput(" + quoted(outputs.back()) + ", " + idName(layer) + ", " + std::to_string(flags) + ")",
       {}});
  return ACF_OK;
}

ACFRESULT RecordedDefinition::AddImageFormat(acfSInt32 colorSpace, acfSInt32 depth, acfUInt32 flags) {
  imageFormats.emplace_back(colorSpace, depth);
  calls.push_back({"AddImageFormat(" + std::to_string(colorSpace) + ", " + std::to_string(depth) + ", " +
                       std::to_string(flags) + ")",
                   {}});
  return ACF_OK;
}

ACFRESULT RecordedDefinition::InitializeParameter(const acfUID& parameterId, const acfChar* label,
                                                  const acfChar* tooltip, const acfUID& valueType,
                                                  acfUInt32 flags, acfUInt32 reservedA, acfUInt32 reservedB,
                                                  acfUInt32 reservedC) {
  id = parameterId;
  type = valueType;
  // A null label becomes an empty name in the field, while the call's text still tells null from
  // empty.
  name = label ? utf8(label) : std::string();
  calls.push_back({"InitializeParameter(" + uidText(parameterId) + ", " + optionalText(label) + ", " +
                       optionalText(tooltip) + ", " + idName(valueType) + ", " + std::to_string(flags) +
                       ", " + std::to_string(reservedA) + ", " + std::to_string(reservedB) + ", " +
                       std::to_string(reservedC) + ")",
                   {}});
  return ACF_OK;
}

ACFRESULT RecordedDefinition::InitializeLayout(const acfUID& layoutId, const acfChar* label,
                                               const acfChar* tooltip, acfSInt32 layoutWidget,
                                               IAVXParameterDefinition* parameter) {
  // No parameter at all is allowed; one that is not this host's recording is refused, and before
  // any field changes.
  RecordedDefinition* bound = parameter ? recordedDefinition(parameter) : nullptr;
  if (parameter && !bound) return ACF_E_INVALIDARG;
  id = layoutId;
  name = label ? utf8(label) : std::string();
  widget = layoutWidget;
  std::string call = "InitializeLayout(" + uidText(layoutId) + ", " + optionalText(label) + ", " +
                     optionalText(tooltip) + ", " + widgetName(layoutWidget) + ", ";
  if (!bound) {
    calls.push_back({call + "no parameter)", {}});
    return ACF_OK;
  }
  AcfRef<RecordedDefinition> kept = AcfRef<RecordedDefinition>::share(bound);
  // A layout keeps its bound parameter in the same list an effect uses for the parameters added to
  // it, so what an entry means depends on the owner's `kind`.
  parameters.push_back(kept);
  calls.push_back({call + "parameter " + uidText(bound->id) + ")", std::move(kept)});
  return ACF_OK;
}

ACFRESULT StandInHost::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  // The factory face also serves as the unknown face, so both requests yield the same pointer.
  if (iid != IID_IACFUnknown && iid != IID_IACFComponentFactory) return ACF_E_NOINTERFACE;
  *out = static_cast<IACFComponentFactory*>(this);
  AddRef();
  return ACF_OK;
}

ACFRESULT StandInHost::CreateComponent(const acfUID& componentId, IACFUnknown* outer, const acfUID& iid,
                                       void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  // Aggregation into an outer object is not supported.
  if (outer) return ACF_E_INVALIDARG;
  // These are the kinds QueryInterface tells apart; a new kind needs a branch there as well as a
  // place here.
  const bool known =
      componentId == ACFCompID_PluginDefinition || componentId == ACFCompID_ComponentDefinition ||
      componentId == ACFCompID_EffectDefinition || componentId == ACFCompID_ParameterDefinition ||
      componentId == ACFCompID_LayoutDefinition;
  if (!known) return ACF_E_CLASSNOTAVAILABLE;
  RecordedDefinition* made = new RecordedDefinition(componentId);
  // The new object itself judges the requested face. A plug-in definition asked for the effect
  // interface fails here, `out` stays null, and that result is returned.
  const ACFRESULT result = made->QueryInterface(iid, out);
  // Gives up the creating reference whatever the result, leaving a successful caller with the one
  // QueryInterface counted.
  made->Release();
  return result;
}

// Finds the recording by asking the object instead of casting, since a face might belong to
// someone else's object. The result carries no reference: callers must not release it, and wrap it
// in an AcfRef when they keep it.
RecordedDefinition* recordedDefinition(IACFUnknown* face) {
  if (!face) return nullptr;
  void* found = nullptr;
  if (ACFFAILED(face->QueryInterface(kRecordedDefinitionId, &found))) return nullptr;
  // Valid because QueryInterface stored a RecordedDefinition pointer for this id, not one of the
  // interface bases, whose addresses can differ.
  return static_cast<RecordedDefinition*>(found);
}

}  // namespace zelvhost
