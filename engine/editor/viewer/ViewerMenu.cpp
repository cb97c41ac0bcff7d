// The viewer's right-click menu: its shape, where this window's frames come from, the GPU switch
// and render cache, and what only the viewers show: transparency, display transform and a viewing
// LUT chosen among the .cube files of two folders.

#include <imgui.h>

#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/viewer/ViewerMaths.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/SystemFolders.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kAspectLabels[] = {
    "Auto (frame size x Avid pixel aspect)", "Square pixels (frame size)", "16:9", "4:3", "1.85:1", "2.39:1"};
// Media Composer's shared folder; kept in the list as stored settings name it.
constexpr const char* kSharedLutFolder = "/Users/Shared/AvidMediaComposer";

// A radio button named for the tests; true when it was clicked while not chosen.
bool choice(UiPositions& positions, const std::string& anchor, const char* label, bool chosen) {
  const bool clicked = ImGui::RadioButton(label, chosen);
  noteUiPosition(positions, anchor);
  return clicked && !chosen;
}

}  // namespace

void GraphEditor::drawViewerMenu() {
  if (!ImGui::BeginPopupContextWindow("ViewerMenu", ImGuiPopupFlags_MouseButtonRight)) return;
  bool changed = false;

  ui::sectionTitle("Viewer shape");
  for (int i = 0; i < 6; ++i)
    if (choice(uiPositions, "viewermenu:aspect:" + std::to_string(i), kAspectLabels[i], aspect == i)) {
      aspect = i;
      changed = true;
    }
  ImGui::TextDisabled("Showing %.3f:1 (frame %dx%d)", double(viewerAspect()), viewerSlots[0].textureWidth,
                      viewerSlots[0].textureHeight);

  if (const std::vector<std::string> modes = source.fetchModes(); !modes.empty()) {
    ui::sectionTitle("Frames from Media Composer");
    int wanted = source.fetchMode();
    const int current = wanted;
    if (choice(uiPositions, "viewermenu:fetch:auto", "Automatic (skips line-doubled pictures)", current < 0))
      wanted = -1;
    for (int i = 0; i < int(modes.size()); ++i)
      if (choice(uiPositions, "viewermenu:fetch:" + std::to_string(i), modes[i].c_str(), current == i))
        wanted = i;
    if (wanted != current) {
      source.setFetchMode(wanted);
      tracking.plateCache.clear();
      background->clear();
      previewDirty = true;
      changed = true;
    }
    ImGui::TextDisabled(
        "This window only, until it closes: its viewer, tracking, color picking and the\nplug-ins in it use "
        "these "
        "frames. Media Composer's render always gets its own.");
  }

  ui::sectionTitle("GPU and render cache");
  bool gpuOn = gpu::gpuEnabled();
  ImGui::BeginDisabled(gpu::gpuHardware() == nullptr);
  if (ui::checkbox("Render Quenmark nodes on the GPU", gpuOn)) {
    gpu::setGpuEnabled(gpuOn);
    background->clear();
    previewDirty = true;
  }
  noteUiPosition(uiPositions, "viewermenu:gpu");
  ImGui::EndDisabled();
  ImGui::TextDisabled("%s", gpu::gpuStatus().c_str());
  const BackgroundRenderer::Stats stats = background->stats();
  ImGui::TextDisabled("Cache: %s of %s GB on %s", gigabytes(stats.usedBytes).c_str(),
                      gigabytes(stats.budgetBytes).c_str(), stats.device.c_str());
  ImGui::TextDisabled("%s", budgetText(stats.wholeBytes, stats.budgetBytes, stats.apartBytes).c_str());
  if (ImGui::MenuItem("Clear the render cache")) background->clear();
  noteUiPosition(uiPositions, "viewermenu:clearcache");

  ui::sectionTitle("Transparency (viewer only)");
  const std::pair<int, const char*> alphaViews[] = {{0, "Picture over black (as Media Composer gets it)"},
                                                    {2, "Over a checkerboard"},
                                                    {1, "Alpha channel"}};
  for (const auto& [view, label] : alphaViews)
    if (choice(uiPositions, "viewermenu:alpha:" + std::to_string(view), label,
               viewerTransform.alphaView == view)) {
      viewerTransform.alphaView = view;
      changed = true;
    }

  ui::sectionTitle("Display transform (viewer only)");
  const char* gammas[] = {"Rec.709 (none)", "Rec.709 -> sRGB", "Rec.709 -> Gamma 2.2"};
  for (int g = 0; g < 3; ++g)
    if (choice(uiPositions, "viewermenu:gamma:" + std::to_string(g), gammas[g], viewerTransform.gamma == g)) {
      viewerTransform.gamma = g;
      changed = true;
    }
  changed |= ui::checkbox("Legal -> Full range (16-235 -> 0-255)", viewerTransform.legalToFull);
  noteUiPosition(uiPositions, "viewermenu:legal");

  ui::sectionTitle("Viewing LUT (.cube)");
  if (ImGui::RadioButton("None##lut", !viewerTransform.lut)) {
    setLut("");
    changed = true;
  }
  noteUiPosition(uiPositions, "viewermenu:lut:none");
  for (std::size_t i = 0; i < lutFiles.size(); ++i) {
    const std::string file = lutFiles[i].string();
    const std::string label = lutFiles[i].filename().string() + "##" + file;
    const bool chosen = lutPath == file;
    if (choice(uiPositions, "viewermenu:lut:" + std::to_string(i), label.c_str(), chosen)) {
      setLut(file);
      changed = true;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", file.c_str());
  }
  if (lutFiles.empty()) ImGui::TextDisabled("No .cube files found yet.");
  if (ImGui::MenuItem("Rescan LUT folders")) scanLuts();
  noteUiPosition(uiPositions, "viewermenu:rescan");
  if (!lutFolders.empty()) {
    if (ImGui::MenuItem("Open Zelvo LUT folder")) revealInFileBrowser(lutFolders.front().string());
    for (const std::filesystem::path& folder : lutFolders) ImGui::TextDisabled("%s", folder.string().c_str());
  }

  ImGui::Spacing();
  ImGui::TextDisabled(
      "Media Composer doesn't share its Composer display setting with\nplug-ins; pick the transform that "
      "matches your "
      "Composer window.");
  if (changed) {
    reuploadPreviews = true;
    savePrefs();
  }
  ImGui::EndPopup();
}

void GraphEditor::setLut(const std::string& path) {
  lutError.clear();
  lutPath = path;
  viewerTransform.lut.reset();
  if (path.empty()) return;
  std::string error;
  if (std::optional<CubeLut> lut = CubeLut::load(path, &error))
    viewerTransform.lut = std::make_shared<const CubeLut>(std::move(*lut));
  else
    lutError = "LUT not loaded: " + error;
}

void GraphEditor::scanLuts() {
  const std::filesystem::path own = supportDirectory() / "LUTs";
  makeFolders(own);
  lutFolders = {own, systemFolder(kSharedLutFolder)};
  lutFiles = findCubeFiles(lutFolders);
}

}  // namespace nuvrel::editor
