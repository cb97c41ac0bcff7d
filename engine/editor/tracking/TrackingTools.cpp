// Tracking runs, one step per UI frame, and their results in the trackers' data.

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

void GraphEditor::stepTracking() {}

}  // namespace nuvrel::editor
