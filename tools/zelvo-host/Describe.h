#pragma once

// Registration as the host does it when it loads a plug-in: the plug-in definition, then each
// component by index, every definition call recorded; and the listing of what was recorded.

#include <ostream>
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

// Lists the engine's identity (without its source revision), every recorded call of every
// definition, the inputs as the host numbers them and whether the class factory serves each
// component's class.
void describe(std::ostream& out, const PluginLibrary& library, IACFUnknown* host,
              const Registration& registration);

}  // namespace zelvhost
