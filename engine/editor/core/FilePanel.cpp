#include "engine/editor/core/FilePanel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "engine/editor/core/ImGuiCompat.h"

namespace nuvrel::editor {
namespace {

std::filesystem::path defaultDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::error_code error;
  return std::filesystem::current_path(error);
}

const char* actionLabel(PanelKind kind) {
  switch (kind) {
    case PanelKind::SaveFile:
      return "Save";
    case PanelKind::Folder:
      return "Choose";
    default:
      return "Open";
  }
}

}  // namespace

FilePanel::FilePanel(const FilePanelRequest& request) : request_(request) {
  std::snprintf(name_, sizeof(name_), "%s", request.start.fileName.c_str());
  enter(request.start.directory.empty() ? defaultDirectory() : request.start.directory);
}

void FilePanel::enter(const std::filesystem::path& folder) {
  directory_ = folder;
  selected_.clear();
  entries_.clear();
  std::error_code error;
  for (std::filesystem::directory_iterator
           it(folder, std::filesystem::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code kindError;
    const bool isFolder = it->is_directory(kindError);
    if (!isFolder && request_.kind == PanelKind::Folder) continue;
    entries_.push_back({it->path().filename().string(), isFolder});
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.folder != b.folder ? a.folder : a.name < b.name; });
}

bool FilePanel::finish(std::string chosen) {
  result_ = std::move(chosen);
  done_ = true;
  return true;
}

void FilePanel::drawEntries() {
  const float footer =
      ImGui::GetFrameHeightWithSpacing() * (request_.kind == PanelKind::SaveFile ? 2.0f : 1.0f) +
      ImGui::GetStyle().ItemSpacing.y;
  ImGui::BeginChild("##entries", ImVec2(0.0f, -footer), true);
  std::filesystem::path enterNext;
  for (const Entry& entry : entries_) {
    const std::string label = entry.folder ? entry.name + "/" : entry.name;
    const bool clicked =
        ImGui::Selectable(label.c_str(), selected_ == entry.name, ImGuiSelectableFlags_AllowDoubleClick);
    noteUiPosition(positions_, "entry:" + entry.name);
    if (clicked) {
      selected_ = entry.name;
      if (!entry.folder && request_.kind == PanelKind::SaveFile)
        std::snprintf(name_, sizeof(name_), "%s", entry.name.c_str());
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        if (entry.folder) {
          enterNext = directory_ / entry.name;
        } else if (request_.kind == PanelKind::OpenFile) {
          finish((directory_ / entry.name).string());
        }
      }
    }
  }
  ImGui::EndChild();
  if (!enterNext.empty()) enter(enterNext);
}

bool FilePanel::drawButtons() {
  if (request_.kind == PanelKind::SaveFile) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##name", name_, sizeof(name_));
  }
  const bool cancelled = ImGui::Button("Cancel");
  noteUiPosition(positions_, "panel:cancel");
  if (cancelled || im::isKeyPressed(im::Key_Escape, false)) return finish({});
  ImGui::SameLine();
  const bool acted = ImGui::Button(actionLabel(request_.kind));
  noteUiPosition(positions_, "panel:action");
  if (!acted) return false;
  switch (request_.kind) {
    case PanelKind::SaveFile:
      return chooseSaveName();
    case PanelKind::Folder:
      return finish((selected_.empty() ? directory_ : directory_ / selected_).string());
    default: {
      const auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [this](const Entry& e) { return e.name == selected_ && !e.folder; });
      if (it == entries_.end()) return false;
      return finish((directory_ / it->name).string());
    }
  }
}

// A name that is taken by a file is confirmed before the file is replaced; one taken by a folder
// can't be saved over at all.
bool FilePanel::chooseSaveName() {
  const std::string name = name_;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  const std::filesystem::path path = directory_ / name;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return false;
  if (std::filesystem::exists(status)) {
    replacing_ = name;
    return false;
  }
  return finish(path.string());
}

void FilePanel::drawReplaceQuestion() {
  ImGui::Spacing();
  const std::string question =
      "\xE2\x80\x9C" + replacing_ + "\xE2\x80\x9D already exists. Do you want to replace it?";
  ImGui::TextWrapped("%s", question.c_str());
  ImGui::TextDisabled(
      "A file with the same name already exists in %s. Replacing it will overwrite its current contents.",
      directory_.filename().string().c_str());
  const bool keep = ImGui::Button("Cancel");
  noteUiPosition(positions_, "panel:keep");
  ImGui::SameLine();
  const bool replace = ImGui::Button("Replace");
  noteUiPosition(positions_, "panel:replace");
  if (replace) {
    finish((directory_ / replacing_).string());
  } else if (keep || im::isKeyPressed(im::Key_Escape, false)) {
    replacing_.clear();
  }
}

bool FilePanel::draw() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("##filePanel", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(request_.title.c_str());
  ImGui::Separator();
  const bool up = ImGui::Button("Up");
  noteUiPosition(positions_, "panel:up");
  if (up && directory_.has_parent_path() && directory_.parent_path() != directory_)
    enter(directory_.parent_path());
  ImGui::SameLine();
  ImGui::TextUnformatted(directory_.string().c_str());
  if (!replacing_.empty()) {
    drawReplaceQuestion();
  } else {
    if (!done_) drawEntries();
    if (!done_) drawButtons();
  }
  ImGui::End();
  return done_;
}

}  // namespace nuvrel::editor
