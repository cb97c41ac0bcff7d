#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/core/UiPositions.h"

namespace nuvrel::editor {

// The editor's own open, save and folder panel, drawn with ImGui over the whole window while the
// desktop services run it frame by frame.
class FilePanel {
 public:
  explicit FilePanel(const FilePanelRequest& request);

  // Draws one frame of the panel; true once the user chose or cancelled.
  bool draw();
  // The chosen path; "" after a cancel.
  const std::string& result() const { return result_; }
  const std::filesystem::path& directory() const { return directory_; }
  // Where the entries ("entry:" + name) and the buttons ("panel:up", "panel:cancel",
  // "panel:action"; while a save asks before replacing a file, "panel:replace" and
  // "panel:keep") were drawn.
  const UiPositions& positions() const { return positions_; }

 private:
  struct Entry {
    std::string name;
    bool folder = false;
  };

  void enter(const std::filesystem::path& folder);
  void drawEntries();
  bool drawButtons();
  bool chooseSaveName();
  void drawReplaceQuestion();
  bool finish(std::string chosen);

  FilePanelRequest request_;
  std::filesystem::path directory_;
  std::vector<Entry> entries_;
  std::string selected_;
  char name_[256] = {0};
  std::string result_;
  std::string replacing_;  // the existing file a save would replace, while the panel asks
  bool done_ = false;
  UiPositions positions_;
};

}  // namespace nuvrel::editor
