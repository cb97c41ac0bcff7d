// Bug reports and feature requests: the footer's bug button, the report form, its send and the
// saved report file, and the footer's notice about the last send. The form's state, the report it
// makes and the reading of the site's reply live in engine/updates; this draws and drives them.

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/avx/EngineInfo.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/updates/UpdateTexts.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/render/NodeStatus.h"
#include "engine/updates/HttpJob.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kLabelGrey = IM_COL32(186, 186, 186, 255);
constexpr ImU32 kPlaceholder = IM_COL32(126, 126, 126, 255);

struct KindColours {
  ImU32 background;
  ImU32 border;
};

KindColours kindColours(FeedbackKind kind) {
  if (kind == FeedbackKind::BugReport) return {IM_COL32(58, 40, 40, 255), IM_COL32(102, 62, 62, 255)};
  return {IM_COL32(38, 54, 42, 255), IM_COL32(62, 100, 70, 255)};
}

float dpiScale() { return im::extraStyle().FontScaleDpi; }

void gap(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

void fieldError(const FeedbackState& state, const char* field) {
  const std::string error = feedbackFieldError(state, field);
  if (!error.empty()) updates::wrapped(error, updates::kOrange);
}

}  // namespace

FeedbackEnvironment GraphEditor::feedbackEnvironment() const {
  FeedbackEnvironment environment;
  environment.version = zelv::kInfo.version;
  environment.build = zelv::kInfo.build;
  environment.commit = zelv::kInfo.commit;
  environment.hostKind = appContext().hostKind;
  if (gpu::Device* device = gpu::gpu()) environment.gpuName = device->name();
  environment.pluginUnavailable = [this](std::uint32_t node) {
    return isUnavailable(nodeStatus(node).state);
  };
  return environment;
}

void GraphEditor::sendFeedback() { nuvrel::sendFeedback(feedback, graph, feedbackEnvironment()); }

void GraphEditor::saveFeedbackToFile() {
  const FeedbackReport report = prepareFeedbackFile(feedback, graph, feedbackEnvironment());
  const std::string path =
      chooseFile("Save Report", true, (supportDirectory() / feedbackFileName(report)).string());
  if (path.empty()) return;
  writeFeedbackFile(feedback, report, path);
}

void GraphEditor::drawFeedbackButton() {
  if (ui::bugButton("##bug", feedback.visible)) feedback.open = true;
  noteUiPosition(uiPositions, "footer:bug");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Report a bug or request a feature");
}

bool GraphEditor::drawFeedbackNotice(float width) {
  const double now = ImGui::GetTime();
  std::string text = feedbackNotice(feedback, now, false);
  if (text.empty()) return false;
  if (ImGui::CalcTextSize(text.c_str()).x > width) {
    text = feedbackNotice(feedback, now, true);
    if (ImGui::CalcTextSize(text.c_str()).x > width) return false;
  }
  ImGui::AlignTextToFramePadding();
  ui::textColored(feedback.noticeIsError ? updates::kOrange : updates::kGreen, text.c_str());
  noteUiPosition(uiPositions, "footer:notice");
  return true;
}

void GraphEditor::drawFeedbackPopup() {
  FeedbackState& s = feedback;
  pollFeedback(s, ImGui::GetTime());
  if (s.open) {
    ImGui::OpenPopup("##feedback");
    openFeedbackPopup(s);
  }
  s.visible = ImGui::IsPopupOpen("##feedback");
  if (!s.visible) return;

  const float sc = dpiScale();
  const float line = ImGui::GetTextLineHeight();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const KindColours colours = kindColours(s.kind);
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(0.94f * viewport->WorkSize.x, 36.0f * line), 0.0f));
  const float padding = std::round(20.0f * sc);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f * sc);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, colours.background);
  ImGui::PushStyleColor(ImGuiCol_Border, colours.border);
  const bool open =
      ImGui::BeginPopupModal("##feedback", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (!open) {
    s.visible = false;
    return;
  }

  // Escape while typing leaves the field and keeps what was typed; only Escape outside the fields
  // closes the popup. Asked before the fields are drawn: a field that sees the Escape ends its edit
  // by putting back the text it started with.
  const bool escape = im::escapeClosesPopup();
  const bool leavesField = escape && ImGui::IsAnyItemActive();
  if (leavesField) ImGui::ClearActiveID();

  const bool sending = s.job != nullptr;
  const FeedbackFormTexts texts = feedbackFormTexts(s.kind, s.sendGraph);
  const std::string host = siteHostName();
  {
    ui::FontScope heading(1.25f, true);
    ImGui::TextUnformatted("Send feedback");
  }
  gap(4.0f * sc);
  ImGui::BeginDisabled(sending);
  const float half = std::floor((ImGui::GetContentRegionAvail().x - style.ItemSpacing.x) * 0.5f);
  if (ui::toggleButton("BUG REPORT", s.kind == FeedbackKind::BugReport, ImVec2(half, 0.0f)))
    s.kind = FeedbackKind::BugReport;
  noteUiPosition(uiPositions, "feedback:bug");
  ImGui::SameLine();
  if (ui::toggleButton("FEATURE REQUEST", s.kind == FeedbackKind::FeatureRequest, ImVec2(half, 0.0f)))
    s.kind = FeedbackKind::FeatureRequest;
  noteUiPosition(uiPositions, "feedback:feature");

  gap(2.0f * sc);
  ui::textColored(kLabelGrey, "Title");
  ImGui::SetNextItemWidth(-1.0f);
  ImGui::InputTextWithHint("##feedbackTitle", texts.titleHint.c_str(), &s.title);
  noteUiPosition(uiPositions, "feedback:title");
  fieldError(s, "title");

  gap(2.0f * sc);
  ui::textColored(kLabelGrey, "Description");
  const ImVec2 descriptionAt = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline("##feedbackDescription", &s.description,
                            ImVec2(-1.0f, 8.0f * line + 2.0f * style.FramePadding.y));
  noteUiPosition(uiPositions, "feedback:description");
  if (s.description.empty() && !ImGui::IsItemActive())
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(descriptionAt.x + style.FramePadding.x, descriptionAt.y + style.FramePadding.y), kPlaceholder,
        texts.descriptionPlaceholder.c_str());
  fieldError(s, "description");

  gap(2.0f * sc);
  ui::checkbox(texts.graphTickLabel.c_str(), s.sendGraph);
  noteUiPosition(uiPositions, "feedback:sendGraph");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", texts.graphTooltip.c_str());
  if (!texts.graphNote.empty()) ui::textWrappedMuted(texts.graphNote.c_str());

  gap(6.0f * sc);
  ImGui::Separator();
  gap(2.0f * sc);
  {
    ui::BoldScope bold;
    ui::textColored(ui::kMutedGrey, "OPTIONAL");
  }
  ImGui::SameLine();
  ImGui::TextDisabled("so we can reply to you");
  const float nameWidth = std::floor((ImGui::GetContentRegionAvail().x - style.ItemSpacing.x) * 0.5f);
  ImGui::SetNextItemWidth(nameWidth);
  ImGui::InputTextWithHint("##feedbackName", "Name", &s.name);
  noteUiPosition(uiPositions, "feedback:name");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1.0f);
  ImGui::InputTextWithHint("##feedbackEmail", "Email", &s.email);
  noteUiPosition(uiPositions, "feedback:email");
  fieldError(s, "contact.name");
  fieldError(s, "contact.email");
  ImGui::EndDisabled();

  gap(4.0f * sc);
  const std::string status = feedbackStatusLine(s);
  if (!status.empty())
    updates::wrapped(status, s.messageIsError ? updates::kOrange
                             : sending        ? ui::kMutedGrey
                                              : updates::kGreen);
  ImGui::TextDisabled("Sent to %s.", host.c_str());
  ImGui::SameLine();
  updates::pageLink("Privacy", feedbackPrivacyUrl(), &uiPositions, "feedback:privacy");
  gap(6.0f * sc);

  // The buttons: "Save to File..." on the left, "Close" and "Send" on the right.
  const float W = std::max(ImGui::CalcTextSize("Close").x + 4.0f * style.FramePadding.x, 6.0f * line);
  ImGui::BeginDisabled(sending);
  const bool save = ImGui::Button("Save to File...");
  ImGui::EndDisabled();
  noteUiPosition(uiPositions, "feedback:save");
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Without internet: save the report and send the file later");
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(0.0f, ImGui::GetContentRegionAvail().x - 2.0f * W - style.ItemSpacing.x));
  const bool close = ImGui::Button("Close", ImVec2(W, 0.0f));
  noteUiPosition(uiPositions, "feedback:close");
  ImGui::SameLine();
  ImGui::BeginDisabled(sending);
  const bool send = ui::primaryButton(sending ? "Sending...##send" : "Send##send", ImVec2(W, 0.0f));
  ImGui::EndDisabled();
  noteUiPosition(uiPositions, "feedback:send");

  if (save) saveFeedbackToFile();
  if (send) sendFeedback();
  if (close || (escape && !leavesField) || s.close) {
    s.close = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace nuvrel::editor
