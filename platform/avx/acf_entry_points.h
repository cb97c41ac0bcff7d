#pragma once

// The four plain C entry points by which a host finds an ACF plug-in, as the shell exports and
// forwards them and as the engine exports them behind it. Every library is built with hidden
// visibility; these declarations are what make the names visible.

#include <cstdint>

struct acfUID;
class IACFUnknown;
class IACFPluginDefinition;
class IACFComponentDefinition;

#define ZELV_EXPORT __attribute__((visibility("default")))

extern "C" {

ZELV_EXPORT std::int32_t ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** out);
ZELV_EXPORT std::int32_t ACFRegisterComponent(IACFUnknown* host, std::uint32_t index,
                                              IACFComponentDefinition** out);
ZELV_EXPORT std::int32_t ACFGetClassFactory(IACFUnknown* host, const acfUID& classId,
                                            const acfUID& interfaceId, void** out);
ZELV_EXPORT std::int32_t ACFCanUnloadNow(IACFUnknown* host);

using ACFRegisterPluginFn = decltype(&ACFRegisterPlugin);
using ACFRegisterComponentFn = decltype(&ACFRegisterComponent);
using ACFGetClassFactoryFn = decltype(&ACFGetClassFactory);
using ACFCanUnloadNowFn = decltype(&ACFCanUnloadNow);

}  // extern "C"
