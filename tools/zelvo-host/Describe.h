#pragma once

// Registration as the host does it when it loads a plug-in: the plug-in definition, then each
// component by index, every definition call recorded; and the listing of what was recorded.

#include <ostream>
#include <string>
#include <vector>

#include "tools/zelvo-host/PluginLibrary.h"
#include "tools/zelvo-host/RecordingHost.h"

namespace zelvhost {

struct ComponentRecord {
  ACFRESULT result = ACF_OK;
  AcfRef<RecordedDefinition> definition;
};

struct Registration {
  ACFRESULT pluginResult = ACF_OK;
  AcfRef<RecordedDefinition> plugin;
  std::vector<ComponentRecord> components;  // by index

  bool ok() const;
};

// Registers the plug-in and `componentCount` components through `library` with `host`.
Registration registerPlugin(const PluginLibrary& library, IACFUnknown* host, acfUInt32 componentCount);

// The host's number of an effect's input declared at `position` of `count`: the host counts
// from the last one declared, so that input 0 of a two-input effect is the track below.
acfUInt32 hostInputIndex(std::size_t position, std::size_t count);

// A result code as the host prints it: "0x" and eight upper-case hexadecimal digits.
std::string codeText(ACFRESULT code);

// An object of class `classId` with face `iid`, made through the plug-in's class factory; null with
// the reason in `error` when the plug-in made none.
template <class Face>
AcfRef<Face> createFromLibrary(const PluginLibrary& library, IACFUnknown* host, const acfUID& classId,
                               const acfUID& iid, std::string* error) {
  AcfRef<IACFClassFactory> factory;
  ACFRESULT result = library.getClassFactory(host, classId, IID_IACFClassFactory, factory.put());
  AcfRef<Face> made;
  if (ACFSUCCEEDED(result) && factory) result = factory->CreateInstance(host, nullptr, iid, made.put());
  if (ACFFAILED(result) || !made) {
    if (error)
      *error = "the plug-in made no object of class " + uidText(classId) + " (" + codeText(result) + ")";
    return {};
  }
  return made;
}

// Lists the engine's identity (without its source revision), every recorded call of every
// definition, the inputs as the host numbers them and whether the class factory serves each
// component's class.
void describe(std::ostream& out, const PluginLibrary& library, IACFUnknown* host,
              const Registration& registration);

}  // namespace zelvhost
