// The release check, update, versions and feedback popups and their network jobs.

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

void GraphEditor::drawFeedbackPopup() {}

void GraphEditor::drawUpdatePopup() {}

void GraphEditor::drawVersionsPopup() {}

void GraphEditor::cancelNetworkJobs() {}

}  // namespace nuvrel::editor
