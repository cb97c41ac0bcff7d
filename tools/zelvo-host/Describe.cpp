#include "tools/zelvo-host/Describe.h"

#include <cstdio>
#include <string>

namespace zelvhost {

std::string codeText(ACFRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(code));
  return text;
}

namespace {

void listCalls(std::ostream& out, const RecordedDefinition& definition, int depth) {
  const std::string indent(std::size_t(depth) * 2, ' ');
  for (const RecordedCall& call : definition.calls) {
    out << indent << call.text << '\n';
    if (call.child) listCalls(out, *call.child, depth + 1);
  }
}

void listInputs(std::ostream& out, const RecordedDefinition& effect) {
  for (std::size_t k = effect.inputs.size(); k-- > 0;)
    out << "  host input " << hostInputIndex(k, effect.inputs.size()) << ": \"" << effect.inputs[k] << "\"\n";
}

void listFactory(std::ostream& out, const PluginLibrary& library, IACFUnknown* host, const acfUID& classId) {
  AcfRef<IACFClassFactory> factory;
  const ACFRESULT result = library.getClassFactory(host, classId, IID_IACFClassFactory, factory.put());
  out << "  class factory: " << (ACFSUCCEEDED(result) && factory ? std::string("served") : codeText(result))
      << '\n';
}

}  // namespace

bool Registration::ok() const {
  if (ACFFAILED(pluginResult) || !plugin) return false;
  for (const ComponentRecord& c : components)
    if (ACFFAILED(c.result) || !c.definition) return false;
  return true;
}

Registration registerPlugin(const PluginLibrary& library, IACFUnknown* host, acfUInt32 componentCount) {
  Registration registration;
  IACFPluginDefinition* plugin = nullptr;
  registration.pluginResult = library.registerPlugin(host, &plugin);
  AcfRef<IACFPluginDefinition> pluginRef(plugin);
  if (RecordedDefinition* recorded = recordedDefinition(plugin))
    registration.plugin = AcfRef<RecordedDefinition>::share(recorded);
  for (acfUInt32 index = 0; index < componentCount; ++index) {
    IACFComponentDefinition* component = nullptr;
    ComponentRecord record;
    record.result = library.registerComponent(host, index, &component);
    AcfRef<IACFComponentDefinition> componentRef(component);
    if (RecordedDefinition* recorded = recordedDefinition(component))
      record.definition = AcfRef<RecordedDefinition>::share(recorded);
    registration.components.push_back(std::move(record));
  }
  return registration;
}

acfUInt32 hostInputIndex(std::size_t position, std::size_t count) { return acfUInt32(count - 1 - position); }

void describe(std::ostream& out, const PluginLibrary& library, IACFUnknown* host,
              const Registration& registration) {
  if (library.getInfo) {
    const ZelvEngineInfo* info = library.getInfo();
    out << "engine: version " << info->version << ", build " << info->build << ", shell API "
        << info->shellApi << "\n";
  }
  out << "plug-in: " << codeText(registration.pluginResult) << '\n';
  if (registration.plugin) listCalls(out, *registration.plugin, 1);
  for (std::size_t index = 0; index < registration.components.size(); ++index) {
    const ComponentRecord& record = registration.components[index];
    out << "component " << index << ": " << codeText(record.result) << '\n';
    if (!record.definition) continue;
    listCalls(out, *record.definition, 1);
    listInputs(out, *record.definition);
    listFactory(out, library, host, record.definition->classId);
  }
}

}  // namespace zelvhost
