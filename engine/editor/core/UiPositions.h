#pragma once

#include <imgui.h>

#include <map>
#include <string>
#include <utility>

namespace nuvrel::editor {

// Centres of named items and the UI frame they were drawn in: popups anchor to them, and tests
// click them by name.
using UiPositions = std::map<std::string, std::pair<ImVec2, int>>;

// Records the centre of the last item drawn under `name`, with the current frame number.
void noteUiPosition(UiPositions& positions, const std::string& name);
// The centre of the item, when it was drawn in this frame or the one before.
bool uiPosition(const UiPositions& positions, const std::string& name, ImVec2& centre);

}  // namespace nuvrel::editor
