#pragma once

// The stand-in host's side of registration: a host object whose component factory makes
// definition objects that record every call the plug-in makes on them, in order, checking each
// attribute's length against its type as a host would.

#include <atomic>
#include <string>
#include <vector>

#include "platform/avx/AcfRef.h"
#include "platform/avx/avx_api.h"
#include "tools/zelvo-host/HostObject.h"

namespace zelvhost {

struct RecordedAttribute {
  acfUID id{};
  acfUID type{};
  acfSInt32 length = 0;
  std::string bytes;  // the data as given: a text's UTF-8, a value's bytes
};

class RecordedDefinition;

// One call on a definition, as the describe listing shows it; calls that add another definition
// carry it.
struct RecordedCall {
  std::string text;
  AcfRef<RecordedDefinition> child;
};

class RecordedDefinition final : public HostObject<IACFPluginDefinition, IAVXEffectDefinition,
                                                   IAVXParameterDefinition, IAVXLayoutDefinition> {
 public:
  explicit RecordedDefinition(const acfUID& kind) : kind(kind) { ++live_; }
  ~RecordedDefinition() override { --live_; }

  // Definitions alive now: after a registration the plug-in must hold none it did not hand over.
  static int live() { return live_; }

  // What was asked of the host's factory: plug-in, component, effect, parameter or layout.
  const acfUID kind;
  acfUID id{};       // the plug-in, component, parameter or layout identifier
  acfUID classId{};  // components
  acfUID type{};     // the component type or the parameter's value type
  std::string name;  // the name or label, UTF-8
  acfSInt32 widget = ACF_WIDGET_NONE;
  std::vector<RecordedCall> calls;
  std::vector<RecordedAttribute> attributes;
  std::vector<std::string> inputs;  // in the order declared
  std::vector<std::string> outputs;
  std::vector<std::pair<acfSInt32, acfSInt32>> imageFormats;
  std::vector<AcfRef<RecordedDefinition>> parameters;
  std::vector<AcfRef<RecordedDefinition>> layouts;

  const RecordedAttribute* attribute(const acfUID& attributeId) const;

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT SetAttribute(const acfUID& attribute, const acfUID& type, acfSInt32 length,
                         const void* data) override;
  ACFRESULT InitializePlugin(const acfUID& pluginId, acfUInt32 versionMajor, acfUInt32 versionMinor,
                             const acfChar* fileName, const acfUID& vendorId, const acfChar* vendorName,
                             acfUInt32 componentCount, acfUInt32 flags) override;
  ACFRESULT InitializeComponent(const acfUID& componentId, const acfUID& componentType,
                                acfUInt32 versionMajor, acfUInt32 versionMinor, const acfUID& classId,
                                const acfChar* name) override;
  ACFRESULT AddParameterDefinition(IAVXParameterDefinition* parameter) override;
  ACFRESULT AddLayoutDefinition(IAVXLayoutDefinition* layout) override;
  ACFRESULT AddInput(const acfChar* name, const acfUID& layer, acfUInt32 flags) override;
  ACFRESULT AddOutput(const acfChar* name, const acfUID& layer, acfUInt32 flags) override;
  ACFRESULT AddImageFormat(acfSInt32 colorSpace, acfSInt32 depth, acfUInt32 flags) override;
  ACFRESULT InitializeParameter(const acfUID& parameterId, const acfChar* name, const acfChar* tooltip,
                                const acfUID& valueType, acfUInt32 flags, acfUInt32 reservedA,
                                acfUInt32 reservedB, acfUInt32 reservedC) override;
  ACFRESULT InitializeLayout(const acfUID& layoutId, const acfChar* label, const acfChar* tooltip,
                             acfSInt32 widget, IAVXParameterDefinition* parameter) override;

 private:
  static inline std::atomic<int> live_{0};

  ACFRESULT addChild(IACFUnknown* child, std::vector<AcfRef<RecordedDefinition>>& into, const char* call);
};

// The host object handed to the plug-in's entry points: its own unknown and the component
// factory. Every definition it makes is kept so the plug-in cannot hand back a foreign one.
class StandInHost final : public HostObject<IACFComponentFactory> {
 public:
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT CreateComponent(const acfUID& componentId, IACFUnknown* outer, const acfUID& iid,
                            void** out) override;
};

// The definition behind a face the host's factory made, or null for any other object.
RecordedDefinition* recordedDefinition(IACFUnknown* face);

// The host's reading of texts, values and identifiers, for listings.
std::string uidText(const acfUID& uid);
std::string idName(const acfUID& uid);  // a framework name when the host knows the identifier
std::string valueText(const RecordedAttribute& attribute);
std::string utf8(const acfChar* text);

}  // namespace zelvhost
