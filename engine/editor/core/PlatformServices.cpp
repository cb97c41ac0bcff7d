#include "engine/editor/core/PlatformServices.h"

#include <imgui.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "engine/editor/core/FilePanel.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/updates/ReleaseList.h"
#include "platform/window/Desktop.h"

namespace nuvrel::editor {
namespace {

struct Alert {
  std::string title;
  std::string text;
};

std::mutex g_mutex;
ModalFrameRunner g_runner;
std::deque<Alert> g_alerts;
PlatformServices* g_installed = nullptr;

// Alerts never wait for anyone: they go to the error stream, and to the window when one runs.
class DesktopServices final : public PlatformServices {
 public:
  void alert(const std::string& title, const std::string& text) override {
    std::fprintf(stderr, "%s: %s\n", printableLine(title, kQuoteBytes).c_str(),
                 printableLine(text, kPathQuoteBytes).c_str());
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_runner) g_alerts.push_back({title, text});
  }

  bool launch(const std::string& program, const std::vector<std::string>& arguments) override {
    return window::launchDetached(program, arguments);
  }

  std::string runFilePanel(const FilePanelRequest& request) override {
    FilePanel panel(request);
    if (!runModalFrames([&panel] { return panel.draw(); })) return {};
    return panel.result();
  }
};

DesktopServices& desktop() {
  static DesktopServices services;
  return services;
}

}  // namespace

PanelStart applyStartPath(const std::string& path, bool save) {
  PanelStart start;
  if (path.empty()) return start;
  std::error_code error;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, error)) {
    start.directory = p;
    return start;
  }
  const std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && std::filesystem::is_directory(parent, error)) start.directory = parent;
  if (save) start.fileName = p.filename().string();
  return start;
}

PlatformServices& platformServices() { return g_installed != nullptr ? *g_installed : desktop(); }

void setPlatformServices(PlatformServices* services) { g_installed = services; }

void setModalFrameRunner(ModalFrameRunner runner) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_runner = std::move(runner);
  if (!g_runner) g_alerts.clear();
}

bool runModalFrames(const std::function<bool()>& drawFrame) {
  ModalFrameRunner runner;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    runner = g_runner;
  }
  if (!runner) return false;
  runner(drawFrame);
  return true;
}

void drawPendingAlerts() {
  Alert alert;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_alerts.empty()) return;
    alert = g_alerts.front();
  }
  const char* popup = "Zelvo##alert";
  if (!ImGui::IsPopupOpen(popup)) ImGui::OpenPopup(popup);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(ImGui::GetFontSize() * 28.0f, 0.0f));
  if (!ImGui::BeginPopupModal(popup, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
    return;
  ImGui::TextWrapped("%s", alert.title.c_str());
  ImGui::Spacing();
  ImGui::TextWrapped("%s", alert.text.c_str());
  ImGui::Spacing();
  if (ImGui::Button("OK", ImVec2(ImGui::GetFontSize() * 6.0f, 0.0f))) {
    ImGui::CloseCurrentPopup();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_alerts.empty()) g_alerts.pop_front();
  }
  ImGui::EndPopup();
}

void showMessage(const std::string& title, const std::string& text) { platformServices().alert(title, text); }

bool openUrl(const std::string& url) {
  if (url.empty() || !isTrustedPageUrl(url)) return false;
  return platformServices().launch("xdg-open", {url});
}

void revealInFileBrowser(const std::string& path) {
  if (path.empty()) return;
  // An absolute path can never be read as an option of the opener.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  platformServices().launch("xdg-open", {error ? path : absolute.string()});
}

std::string chooseFile(const std::string& title, bool save, const std::string& startPath) {
  return platformServices().runFilePanel(
      {title, save ? PanelKind::SaveFile : PanelKind::OpenFile, applyStartPath(startPath, save)});
}

std::string chooseFolder(const std::string& title, const std::string& startPath) {
  // A folder panel proposes no name: the path is applied as for an open panel.
  return platformServices().runFilePanel({title, PanelKind::Folder, applyStartPath(startPath, false)});
}

std::filesystem::path supportDirectory() {
  const std::optional<std::filesystem::path> trusted = trustedSupportDirectory();
  // Below a character device nothing can be created, opened or listed.
  if (!trusted) return "/dev/null/Quenmark/Zelvo";
  const std::filesystem::path& folder = *trusted;
  makeFolders(folder / "LUTs");
  return folder;
}

}  // namespace nuvrel::editor
