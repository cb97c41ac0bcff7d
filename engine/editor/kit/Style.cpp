#include "engine/editor/kit/Style.h"

#include <imgui.h>

#include "engine/editor/core/EditorFonts.h"
#include "engine/editor/core/ImGuiCompat.h"

namespace nuvrel::editor {

void applyEditorStyle() {
  ImGuiIO& io = ImGui::GetIO();
  io.FontDefault = addEditorFonts(*io.Fonts);
  ImGui::GetStyle() = ImGuiStyle();
  ImGui::StyleColorsDark();
  im::extraStyle() = im::ExtraStyle();
  im::extraStyle().FontSizeBase = kUiFontSize;
}

}  // namespace nuvrel::editor
