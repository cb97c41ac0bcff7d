#pragma once

// The classes the engine hands out through ACFGetClassFactory, and whether it may be unloaded.

#include "platform/avx/CACFClassFactory.h"

// The editor component's creator. The editor defines it; while it is not linked in, the weak
// reference stays null and the factory answers that the class is not available.
extern "C" ACFRESULT zelvEditorCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out)
    __attribute__((weak));

namespace zelv {

// The creator of `classId`, or null (for a class this build does not provide or does not know).
ACFCreateFunction creatorFor(const acfUID& classId);

// The bodies of ACFGetClassFactory and ACFCanUnloadNow.
ACFRESULT getClassFactory(IACFUnknown* host, const acfUID& classId, const acfUID& iid, void** out) noexcept;
ACFRESULT canUnloadNow(IACFUnknown* host) noexcept;

}  // namespace zelv
