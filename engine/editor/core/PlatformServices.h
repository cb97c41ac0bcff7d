#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nuvrel::editor {

// Where a file or folder panel opens: its folder, and for a save panel the proposed name.
struct PanelStart {
  std::filesystem::path directory;  // empty: the panel's own default
  std::string fileName;
};

// The start of a panel for `path`: an existing folder is the folder; otherwise its parent when
// that is an existing folder, and for a save panel its last component as the proposed name.
PanelStart applyStartPath(const std::string& path, bool save);

enum class PanelKind { OpenFile, SaveFile, Folder };

struct FilePanelRequest {
  std::string title;
  PanelKind kind = PanelKind::OpenFile;
  PanelStart start;
};

// The few things the editor asks of the desktop, behind one seam so tests can stand in for it.
class PlatformServices {
 public:
  virtual ~PlatformServices() = default;
  virtual void alert(const std::string& title, const std::string& text) = 0;
  // Starts a program straight (no shell); false when it could not be started.
  virtual bool launch(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // The chosen path, or "" when the user cancelled or no panel can be shown.
  virtual std::string runFilePanel(const FilePanelRequest& request) = 0;
};

PlatformServices& platformServices();
// Tests install their own; null puts the desktop's back.
void setPlatformServices(PlatformServices* services);

// While a window runs, it lends the desktop services a way to run frames of their own (for a
// panel) until the given frame function answers true; null when no window runs.
using ModalFrameRunner = std::function<void(const std::function<bool()>& drawFrame)>;
void setModalFrameRunner(ModalFrameRunner runner);
// Runs frames of `drawFrame` (in an ImGui context of their own) until it answers true; false at
// once when no window runs.
bool runModalFrames(const std::function<bool()>& drawFrame);
// Draws the alerts shown while a window runs, one at a time, inside the current frame.
void drawPendingAlerts();

void showMessage(const std::string& title, const std::string& text);
// Opens a page of the maker's site in the browser; anything else is refused and opens nothing.
bool openUrl(const std::string& url);
void revealInFileBrowser(const std::string& path);
std::string chooseFile(const std::string& title, bool save, const std::string& startPath);
std::string chooseFolder(const std::string& title, const std::string& startPath);
// The per-user support directory, after making its "LUTs" folder. A folder that another user
// controls is used for nothing: the editor's settings, recovery files and LUTs are then kept
// nowhere (the path given can hold no file), rather than written where someone else can read or
// replace them.
std::filesystem::path supportDirectory();

}  // namespace nuvrel::editor
