#pragma once

// The stand-in host opening the Zelvo editor, as Media Composer does when the user opens a graph
// effect's dialog: the effect over the generated clip, its modal-UI component asked for a dialog,
// and afterwards a line on what the effect holds.

#include <ostream>
#include <string>

#include "tools/zelvo-host/Describe.h"
#include "tools/zelvo-host/MainJob.h"

namespace zelvhost {

// The exit status: 0 once the dialog ran (whatever the user chose), 1 when it could not run or
// failed, or when options.saveFile could not take the graph, with one sentence in `error` (no
// display among the reasons).
int runEditJob(const PluginLibrary& library, IACFUnknown* host, const Registration& registration,
               const MainJobOptions& options, std::ostream& out, std::string* error);

}  // namespace zelvhost
