#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/editor/core/EditorWindow.h"
#include "engine/editor/core/FrameSource.h"
#include "engine/editor/core/PlatformServices.h"

namespace nuvrel::editor::testing {

// Hands out increasing handles and remembers what each one shows; reuses a handle for a picture
// of the same size, as the window's host does.
class FakeTextureHost final : public TextureHost {
 public:
  std::uint64_t upload(const ImageBuffer& picture, std::uint64_t previous, const ViewerTransform&) override {
    ++uploads;
    const auto it = live.find(previous);
    if (it != live.end() && it->second == std::make_pair(picture.width, picture.height)) return previous;
    if (it != live.end()) live.erase(it);
    const std::uint64_t handle = ++lastHandle;
    live[handle] = {picture.width, picture.height};
    return handle;
  }
  void release(std::uint64_t handle) override { live.erase(handle); }

  std::map<std::uint64_t, std::pair<int, int>> live;
  std::uint64_t lastHandle = 0;
  int uploads = 0;
};

// Records what the editor asked of the desktop and answers panels from a script.
class FakePlatform final : public PlatformServices {
 public:
  FakePlatform() { setPlatformServices(this); }
  ~FakePlatform() override { setPlatformServices(nullptr); }

  void alert(const std::string& title, const std::string& text) override { alerts.push_back({title, text}); }
  bool launch(const std::string& program, const std::vector<std::string>& arguments) override {
    launches.push_back({program, arguments});
    return launchSucceeds;
  }
  std::string runFilePanel(const FilePanelRequest& request) override {
    panels.push_back(request);
    return panelAnswer;
  }

  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
  std::vector<FilePanelRequest> panels;
  bool launchSucceeds = true;
  std::string panelAnswer;
};

// A clip of solid grey frames whose facts the test sets; live saves are kept.
class FakeFrameSource final : public FrameSource {
 public:
  int frameCount() const override { return count; }
  ImagePtr frame(int index) override { return inputFrame("Source", index); }
  ImagePtr inputFrame(const std::string&, int index) override {
    if (index < 0 || index >= count || width <= 0 || height <= 0) return nullptr;
    if (make) return make(index);
    auto picture = std::make_shared<ImageBuffer>(width, height);
    for (std::size_t i = 0; i < picture->pixels.size(); ++i)
      picture->pixels[i] = (i % 4 == 3) ? 1.0f : fill[i % 4];
    return picture;
  }
  double frameRate() const override { return rate; }
  std::pair<int, int> frameSize() const override { return {width, height}; }
  double displayAspect() const override { return aspect; }
  std::string info() const override { return "fake frames"; }
  std::vector<std::string> fetchModes() const override { return {}; }
  int fetchMode() const override { return mode; }
  void setFetchMode(int m) override { mode = (m >= 0 && m <= 3) ? m : -1; }
  int frameGeneration() const override { return generation; }
  std::string frameWarning() const override { return warning; }
  std::string projectName() const override { return project; }
  std::string clipLutName() const override { return lut; }
  std::string sessionKey() const override { return key; }
  std::string liveText(const Graph& graph) const override {
    if (encoding) encoding(graph);
    return {};
  }
  void storeLiveSave(LiveSave save) override { stored.push_back(std::move(save.graph)); }
  bool readyToFetch() const override { return ready; }

  int count = 48;
  float fill[3] = {0.5f, 0.5f, 0.5f};  // red, green and blue of every pixel
  std::function<ImagePtr(int)> make;   // when set, the frames instead (of width × height)
  int width = 64;
  int height = 36;
  double rate = 24.0;
  double aspect = 16.0 / 9.0;
  int mode = -1;
  int generation = 0;
  bool ready = true;  // false: still making its first pictures
  std::string warning, project = "Project", lut, key = "0123456789abcdef";
  std::vector<Graph> stored;
  std::function<void(const Graph&)> encoding;  // when set, called wherever a live save's text is made
};

}  // namespace nuvrel::editor::testing
