#pragma once

// The graph effects keep their whole content in one byte-array parameter, "Graph", whose value
// is the graph's state blob. Reading, writing, the two effect kinds, their default graphs and the
// key that tells the same graph in a filter and in a composite apart.

#include <cstdint>
#include <string>

#include "platform/avx/AcfRef.h"
#include "platform/avx/avx_api.h"

namespace zelv {

enum class EffectKind : std::int32_t { Filter = 0, Composite = 1 };

// Composite when the context reports more than one input; a null context is a filter.
EffectKind effectKind(IAVXEffectContext* context);
bool isComposite(IAVXEffectContext* context);

std::uint64_t effectKey(const std::string& blob, EffectKind kind);

// The effect's graph parameter (the filter's identifier is tried first, for either kind), or
// null.
AcfRef<IAVXParameter> graphParam(IAVXEffectContext* context);

// The stored blob; empty when the parameter is missing, of another type, empty or unreadable.
std::string readGraphBlob(IAVXEffectContext* context);

// Stores `text`. Throws 0x80000008 when the effect has no graph parameter, else the host's code
// of a failing write.
void writeGraphBlob(IAVXEffectContext* context, const std::string& text);

// The state blob of the kind's default graph, built once for both kinds.
const std::string& defaultGraphBlob(EffectKind kind);

}  // namespace zelv
