// Opens the editor window with what the editor has so far: the window itself, its fonts, a test
// panel and the widget kit with its icons and the support popup. `--frames N --screenshot FILE`
// draws N frames and writes the last one as a PNG; `--support` opens the support popup at once.

#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "engine/editor/core/EditorFonts.h"
#include "engine/editor/core/EditorWindow.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/SupportPopup.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/gpu/OpenClCache.h"
#include "engine/trust/FileIdentity.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/model/TextNumbers.h"

namespace {

using namespace nuvrel;
using namespace nuvrel::editor;

// A picture that shows the texture path at work: hue across, brightness down, alpha fading out on
// the right so the checkerboard view has something to show.
ImageBuffer testPicture(int width, int height) {
  ImageBuffer picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float h = float(x) / float(width) * 6.0f;
      const float v = 0.25f + 0.75f * float(y) / float(height - 1);
      const float r = std::fabs(h - 3.0f) - 1.0f, g = 2.0f - std::fabs(h - 2.0f),
                  b = 2.0f - std::fabs(h - 4.0f);
      const float a = x < width * 3 / 4 ? 1.0f : float(width - x) / float(width / 4);
      float* p = picture.at(x, y);
      p[0] = std::fmin(std::fmax(r, 0.0f), 1.0f) * v * a;
      p[1] = std::fmin(std::fmax(g, 0.0f), 1.0f) * v * a;
      p[2] = std::fmin(std::fmax(b, 0.0f), 1.0f) * v * a;
      p[3] = a;
    }
  }
  return picture;
}

struct DemoOptions {
  EditorWindowOptions window;
  bool showSupport = false;
  bool help = false;
};

class DemoEditor final : public EditorWindowContent {
 public:
  explicit DemoEditor(bool showSupport) { support_.openSupportPopup = showSupport; }

  bool draw(TextureHost& host) override {
    if (texture_ == 0 || alphaView_ != shownAlphaView_) {
      ViewerTransform transform;
      transform.gamma = 1;
      transform.alphaView = alphaView_;
      texture_ = host.upload(picture_, texture_, transform);
      shownAlphaView_ = alphaView_;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("Zelvo", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    drawHeading();
    const float half =
        std::floor((ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f);
    const float columnHeight = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - 6.0f;
    ImGui::BeginChild("##left", ImVec2(half, columnHeight));
    drawFonts();
    drawTestPanel();
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##right", ImVec2(0.0f, columnHeight));
    drawKit();
    ImGui::EndChild();
    drawFooter();
    ImGui::End();
    drawSupportPopup(support_);
    if (im::shortcut(im::Mod_Ctrl | im::Key_W, im::ShortcutFlags_RouteGlobal)) cancel(Closed::Cancel);
    return closed_;
  }

  void cancel(Closed reason) override {
    if (closed_) return;
    closed_ = true;
    reason_ = reason;
  }
  bool requestCancel(Closed reason) override {
    cancel(reason);
    return true;
  }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost& host) override {
    if (texture_ != 0) host.release(texture_);
    texture_ = 0;
  }
  bool accepted() const override { return accepted_; }
  Closed reason() const { return reason_; }

 private:
  void drawHeading() {
    im::pushFont(findFont(kBoldFontName), kUiFontSize * 1.25f);
    ImGui::TextUnformatted("Zelvo editor");
    im::popFont();
    ImGui::TextDisabled(
        "The window, its fonts, a test panel and the widget kit. The editor's panels join here as they "
        "land.");
  }

  void drawFonts() {
    im::separatorText("Fonts");
    const float scales[] = {0.75f, 1.0f, 1.15f, 1.25f, 1.5f};
    for (float scale : scales) {
      im::pushFont(findFont(kRegularFontName), kUiFontSize * scale);
      ImGui::Text("Inter Regular %.1f px: 0123456789 × −", kUiFontSize * scale);
      im::popFont();
      ImGui::SameLine();
      im::pushFont(findFont(kBoldFontName), kUiFontSize * scale);
      ImGui::Text("SemiBold %.1f px", kUiFontSize * scale);
      im::popFont();
    }
  }

  void drawTestPanel() {
    im::separatorText("Test panel");
    im::beginChild("##testPanel", ImVec2(0.0f, 0.0f), im::ChildFlags_Borders | im::ChildFlags_AutoResizeY);
    ImGui::Checkbox("Show alpha over a checkerboard", &checkerboard_);
    alphaView_ = checkerboard_ ? 2 : 0;
    ImGui::SliderFloat("Level", &level_, 0.0f, 1.0f, "%.3f");
    im::setItemTooltip("A slider with a hover-delay tooltip");
    const ImVec2 size(512.0f, 128.0f);
    ImGui::Image(reinterpret_cast<ImTextureID>(std::intptr_t(texture_)), size);
    ImGui::SameLine();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImU32 accent = IM_COL32(45, 140, 235, 255);
    drawList->AddRectFilled(at, ImVec2(at.x + 128.0f, at.y + 128.0f), IM_COL32(35, 35, 35, 255), 4.0f);
    drawList->AddCircleFilled(ImVec2(at.x + 64.0f, at.y + 64.0f), 20.0f + 36.0f * level_, accent, 48);
    ImGui::Dummy(ImVec2(128.0f, 128.0f));
    if (ImGui::Button("Show an alert")) showMessage("Zelvo", "An alert from the test panel.");
    ImGui::SameLine();
    if (ImGui::Button("Choose a file...")) chosen_ = chooseFile("Choose a file", false, "");
    if (!chosen_.empty()) {
      ImGui::SameLine();
      ImGui::Text("Chosen: %s", chosen_.c_str());
    }
    im::endChild();
  }

  void drawKit() {
    if (kitTab_) {
      ui::PanelTab tab("Widget kit", true, "sliders, tabs, icons and buttons", 160.0f);
      ImGui::SameLine(0.0f, 2.0f);
      if (ui::backTab("Notes")) kitTab_ = false;
      tab.end();
    } else {
      const ImVec2 rowStart = ImGui::GetCursorScreenPos();
      if (ui::backTab("Widget kit")) kitTab_ = true;
      ImGui::SameLine(0.0f, 2.0f);
      ui::PanelTab tab("Notes", true);
      tab.end();
      ImGui::SetCursorScreenPos(ImVec2(rowStart.x, tab.y + tab.height));
    }
    if (ui::beginPanel("##kitPanel", ImVec2(0.0f, 0.0f))) {
      if (kitTab_)
        drawKitContent();
      else
        ui::textWrappedMuted(
            "A second tab: the back tab beside it brings the widget kit to the front again.");
    }
    ui::endPanel();
  }

  void drawKitContent() {
    ui::sectionTitle("Sliders");
    // The kit's sliders draw no label of their own: panels set them in a column, as here.
    sliderLabel("Gain");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ui::sliderDouble("Gain", gain_, 0.0, 2.0, 0.0, 4.0, 1.0);
    sliderLabel("Radius");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ui::sliderInt("Radius", radius_, 0, 100, 0, 500);
    // The narrowest slider that still keeps its value in a field of its own, beside the handle
    // rather than under it.
    sliderLabel("Narrow");
    const float line = ImGui::GetTextLineHeight();
    ImGui::SetNextItemWidth(std::ceil(
        std::max(9.0f * line, ui::valueFieldWidth() + ImGui::GetStyle().ItemInnerSpacing.x + 3.0f * line)));
    ui::sliderDouble("Narrow", narrow_, 0.0, 1.0, 0.0, 1.0);
    ImGui::SameLine();
    ui::checkbox("Premultiplied", premultiplied_);
    ImGui::SameLine();
    static const char* const kModes[] = {"Normal", "Screen", "Multiply", "Overlay"};
    ImGui::SetNextItemWidth(120.0f);
    ui::combo("##mode", mode_, kModes, 4);

    ui::sectionTitle("Icons");
    for (int i = 0; i < ui::kIconCount; ++i) {
      if (i > 0) ImGui::SameLine(0.0f, 4.0f);
      ImGui::PushID(i);
      if (ui::iconButton("##icon", ui::Icon(i), 0.0f, i == activeIcon_, true)) activeIcon_ = i;
      ImGui::PopID();
      if (i == 10) ImGui::NewLine();
    }
    ui::keyArrowButton("##keyLeft", -1, ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    ImGui::SameLine(0.0f, 2.0f);
    ui::keyArrowButton("##keyRight", 1, ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    ui::toolbarSeparator();
    if (ui::coffeeButton("##coffee")) support_.openSupportPopup = true;
    im::setItemTooltip(
        "Show your appreciation to the developers and buy them a coffee, click to show QR code");
    ImGui::SameLine();
    if (ui::bugButton("##bug", bugOpen_)) bugOpen_ = !bugOpen_;

    ui::sectionTitle("Buttons");
    ui::ButtonGrid grid({"Apply", "Reset", "Copy", "Paste", "Delete"});
    grid.primary("Apply");
    grid.button("Reset");
    grid.button("Copy");
    grid.button("Paste");
    grid.button("Delete");
    if (ui::toggleButton("Loop", loop_)) loop_ = !loop_;
    ImGui::SameLine();
    ui::ghostButton("Open the guide");
    if (ui::collapsingSection("More texts")) {
      ui::textWrappedSpans({{"Spans wrap word by word: ", ui::kLightText},
                            {"accent words ", ui::kLightAccent},
                            {"and muted ones keep their colour across lines.", ui::kMutedGrey}});
      ui::textClipped("A long node label that cannot fit its column is cut with an ellipsis", 220.0f,
                      ui::kLightText, "Hover shows the whole text.");
    }
  }

  static void sliderLabel(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(ImGui::CalcTextSize("Radius").x + 2.0f * ImGui::GetStyle().ItemSpacing.x);
  }

  void drawFooter() {
    ImGui::Spacing();
    if (ImGui::Button("OK", ImVec2(96.0f, 0.0f))) {
      closed_ = accepted_ = true;
      reason_ = Closed::Ok;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(96.0f, 0.0f))) cancel(Closed::Cancel);
  }

  ImageBuffer picture_ = testPicture(512, 128);
  std::uint64_t texture_ = 0;
  int alphaView_ = 2;
  int shownAlphaView_ = -1;
  bool checkerboard_ = true;
  float level_ = 0.5f;
  std::string chosen_;
  SupportPopup support_;
  double gain_ = 1.25;
  int radius_ = 12;
  double narrow_ = 0.5;
  bool premultiplied_ = true;
  int mode_ = 1;
  int activeIcon_ = 2;
  bool bugOpen_ = false;
  bool loop_ = true;
  bool kitTab_ = true;
  bool closed_ = false;
  bool accepted_ = false;
  Closed reason_ = Closed::Open;
};

constexpr const char* kUsage =
    "usage: zelvo-editor-demo [--frames N] [--screenshot FILE] [--size WxH] [--support]\n"
    "  Opens the editor window with the widget kit, a test panel and its fonts.\n"
    "  --frames N         close after N frames, 1 to 1000000 (default: stay open until closed)\n"
    "  --screenshot FILE  write the last frame drawn as a PNG file instead of showing it\n"
    "  --size WxH         the window's size in pixels, each from 16 to 8192 (default 1400x860;\n"
    "                     the window is never smaller than 800x500)\n"
    "  --support          open the support popup at once\n"
    "  --help             this text\n"
    "Exit status: 0 when the window ran and closed, 1 when no window could be opened or the\n"
    "screenshot could not be written, 2 for a command line it does not understand.\n";

int usageError(const std::string& sentence) {
  std::fprintf(stderr, "zelvo-editor-demo: %s (zelvo-editor-demo --help lists the options)\n",
               sentence.c_str());
  return 2;
}

// The options of a command line; one sentence in `error` and nothing for any it does not take.
std::optional<DemoOptions> parseOptions(int argc, char** argv, std::string& error) {
  DemoOptions demo;
  demo.window.title = "Zelvo - Quenmark";
  demo.window.standalone = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--support" || arg == "--help" || arg == "-h") {
      demo.showSupport |= arg == "--support";
      demo.help |= arg != "--support";
      continue;
    }
    if (arg != "--frames" && arg != "--screenshot" && arg != "--size") {
      error = "unknown argument " + nuvrel::quotedName(arg);
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (arg == "--frames") {
      const std::optional<int> frames = wholeNumberIn(value, 1, 1000000);
      if (!frames)
        error = "--frames wants a whole number from 1 to 1000000, not " + nuvrel::quotedName(value);
      demo.window.maxFrames = frames.value_or(0);
    } else if (arg == "--screenshot") {
      if (value.empty()) error = "--screenshot needs a file name";
      demo.window.screenshotPath = value;
    } else {
      const std::size_t x = value.find('x');
      const std::optional<int> w = wholeNumberIn(value.substr(0, x), 16, 8192);
      const std::optional<int> h =
          x == std::string::npos ? std::nullopt : wholeNumberIn(value.substr(x + 1), 16, 8192);
      if (!w || !h)
        error = "--size wants WIDTHxHEIGHT with each from 16 to 8192, such as 1280x720, not " +
                nuvrel::quotedName(value);
      demo.window.width = w.value_or(0);
      demo.window.height = h.value_or(0);
    }
    if (!error.empty()) return std::nullopt;
  }
  return demo;
}

// Whether `file` holds a whole PNG that is not `before`, what stood there when the demo started:
// the window writes it at the close and reports no failure, so the file itself is the proof, and
// a file from an earlier run must not pass for this run's. A write cut short by a full disk lacks
// the closing IEND chunk. Only a regular file is read: a pipe left at FILE would have the demo wait
// on it for good.
bool newWholePngAt(const std::string& file, const nuvrel::FileIdentity& before) {
  const int fd = nuvrel::openRegularFile(file);
  if (fd < 0) return false;
  struct stat st {};
  std::string tail(12, '\0');
  const bool tailRead = ::fstat(fd, &st) == 0 && st.st_size >= 20 &&
                        ::pread(fd, tail.data(), tail.size(), st.st_size - 12) == ssize_t(tail.size());
  ::close(fd);
  const bool written = nuvrel::newFileSince(before, {true, st.st_dev, st.st_ino});
  return tailRead && written && tail == std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread and any OpenCL call of this process, while nothing else reads the environment.
  nuvrel::gpu::chooseOpenClKernelCache();
  // The user's own folder for the kernels, when it was not used, is named on the console.
  if (const std::optional<std::string> note = nuvrel::gpu::takeOpenClKernelCacheNote())
    std::fprintf(stderr, "%s\n", note->c_str());
  std::string error;
  const std::optional<DemoOptions> demo = parseOptions(argc, argv, error);
  if (!demo) return usageError(error);
  if (demo->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string& screenshot = demo->window.screenshotPath;
  // What stands at the screenshot's name now, seen as the writer will reach it. Nothing is
  // removed: the writer puts a new file in its place.
  const nuvrel::FileIdentity before =
      screenshot.empty() ? nuvrel::FileIdentity{} : nuvrel::identityAlongPath(screenshot);
  DemoEditor editor(demo->showSupport);
  runEditorWindow(editor, demo->window);
  if (editor.reason() == Closed::Open) {
    std::fprintf(stderr, "zelvo-editor-demo: no window could be opened\n");
    return 1;
  }
  std::printf("closed: %s\n", closedText(editor.reason()));
  if (!screenshot.empty() && !newWholePngAt(screenshot, before)) {
    std::fprintf(stderr, "zelvo-editor-demo: the screenshot could not be written to %s\n",
                 screenshot.c_str());
    return 1;
  }
  return 0;
}
