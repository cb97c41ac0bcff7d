#pragma once

// Facts about the editing project that the host knows and the picture does not carry: the
// project's name and the source clip's LUT (for the Avid LUT node), and which source clip and
// frame lie under the effect (so tracking data follows its clip when the effect moves). Read
// through the bin-information, visit and time-code services of the effect context; every failure
// gives an empty answer.

#include <string>
#include <vector>

#include "engine/model/Graph.h"
#include "platform/avx/avx_api.h"

namespace zelv {

std::string projectName(IAVXEffectContext* context);
std::string clipLutName(IAVXEffectContext* context);

// Reads the project name at most every 5 seconds (or when forced) and hands a changed one to the
// Avid LUT discovery; the name read, empty when it did not read.
std::string refreshAvidProject(IAVXEffectContext* context, bool force);

// The source clips under the effect at the current time, the effect's own track first (and only,
// when it has a source). `log` (may be null) receives a one-line description.
std::vector<nuvrel::Graph::SourcePosition> sourcePositions(IAVXEffectContext* context, double rate,
                                                           std::string* log);

}  // namespace zelv
