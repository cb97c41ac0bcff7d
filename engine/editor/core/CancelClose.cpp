// Cancel throws away everything done since the window opened, after asking when there is something
// to lose.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor {

namespace {
// The same id goes to OpenPopup and beginCentredModal, or the popup opened would not be the one
// drawn; ImGui hides the part after ##.
constexpr const char* kPromptId = "##discardChanges";
}

// True means the window is closed or closing. False means the prompt has the say: this only sets
// flags, drawCancelPrompt opens the popup in a later draw, and its discard button calls cancel
// with the reason kept here. A second request meanwhile changes neither that reason nor the tick.
bool GraphEditor::requestCancel(Closed reason) {
  if (closed) return true;
  if (promptRequested || promptOpen) return false;
  if (!confirmCancel || !hasUnsavedChanges()) {
    cancel(reason);
    return true;
  }
  dontAskAgain = false;
  promptRequested = true;
  promptOpen = false;
  promptReason = reason;
  return false;
}

// Empty once nothing is left to wait for. Each call repeats the stop request, then looks at
// whether the background has stopped.
std::string GraphEditor::stillEnding() {
  if (!background) return {};
  background->stop();
  if (background->stopped()) return {};
  return background->activity().settingUpDevice ? "Closing: the GPU set-up stops after the step in hand..."
                                                : "Closing: waiting for the render in hand to stop...";
}

bool GraphEditor::hasUnsavedChanges() const { return !capturedGraph().sameAs(openedGraph); }

void GraphEditor::drawCancelPrompt() {
  if (promptRequested) {
    ImGui::OpenPopup(kPromptId);
    promptRequested = false;
    promptOpen = true;
  } else if (!promptOpen) {
    return;
  }
  const float s = im::extraStyle().FontScaleDpi;
  const float width =
      std::round(std::min(27.0f * ImGui::GetFontSize(), 0.9f * ImGui::GetMainViewport()->WorkSize.x));
  const bool open = ui::beginCentredModal(kPromptId, ImVec2(width, 0.0f), std::round(20.0f * s));
  // ImGui wants no EndPopup when the modal did not begin. Clearing promptOpen lets a later request
  // ask again.
  if (!open) {
    promptOpen = false;
    return;
  }
  {
    ui::FontScope title(1.25f, true);
    ImGui::TextUnformatted("Discard your changes?");
  }
  ImGui::Dummy(ImVec2(1.0f, 2.0f * s));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(
      "The changes you made since this window opened will be lost: the effect goes back to how it was. OK "
      "keeps them.");
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(1.0f, 4.0f * s));
  ui::checkbox("Don't ask again", dontAskAgain);
  noteUiPosition(uiPositions, "prompt:dontAsk");
  if (dontAskAgain)
    ui::textWrappedMuted(
        "Cancel will then close the window at once. Turn asking back on with the gear button (Settings), "
        "lower right.");
  ImGui::Dummy(ImVec2(1.0f, 6.0f * s));

  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = std::max(ImGui::CalcTextSize("Discard changes").x + 4.0f * style.FramePadding.x,
                           7.5f * ImGui::GetFontSize());
  // Pushes the two equal buttons to the right edge: with 400 px free, 120 px buttons and 8 px
  // spacing the shift is 152 px. In a narrower space it stays at 0 rather than going left.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(0.0f, ImGui::GetContentRegionAvail().x - 2.0f * w - style.ItemSpacing.x));
  const bool discard = ImGui::Button("Discard changes", ImVec2(w, 0.0f));
  noteUiPosition(uiPositions, "prompt:discard");
  ImGui::SameLine();
  const bool keep = ui::primaryButton("Keep editing", ImVec2(w, 0.0f));
  ImGui::SetItemDefaultFocus();
  noteUiPosition(uiPositions, "prompt:keep");
  const bool escape = im::escapeClosesPopup();
  if (discard || keep || escape) {
    // Escape drops the tick, while either button saves it, so "Keep editing" can also turn asking
    // off.
    if ((discard || keep) && dontAskAgain) {
      confirmCancel = false;
      saveSettings();
    }
    if (discard) cancel(promptReason);
    promptOpen = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace nuvrel::editor
