#pragma once

// Test windows over one editor: ClosingWindow closes itself once `ready` has held for two frames
// in a row (the second of them is the frame a screenshot keeps); runTestWindow bounds any test
// window's wait by time rather than by a count of frames, which a loaded machine draws slowly.

#include <chrono>
#include <functional>
#include <utility>

#include "engine/editor/core/EditorWindow.h"
#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor::testing {

class ClosingWindow final : public EditorWindowContent {
 public:
  ClosingWindow(GraphEditor& editor, std::function<bool()> ready)
      : editor_(editor), ready_(std::move(ready)) {}

  bool draw(TextureHost& host) override {
    if (editor_.draw(host)) return true;
    const bool now = ready_();
    if (now && shown) {
      editor_.cancel(Closed::SmokeTest);
      return true;
    }
    shown = now;
    return false;
  }
  void cancel(Closed reason) override { editor_.cancel(reason); }
  bool requestCancel(Closed reason) override { return editor_.requestCancel(reason); }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost& host) override { editor_.releaseUiResources(host); }
  bool accepted() const override { return editor_.accepted; }
  bool wantsFrames() const override { return editor_.wantsFrames(); }
  double secondsToNextChange() const override { return editor_.secondsToNextChange(); }

  // `ready` held on the last frame drawn.
  bool shown = false;

 private:
  GraphEditor& editor_;
  std::function<bool()> ready_;
};

// How long a test window waits for the state it is there to show (a rendered picture, a typed
// search) before it closes anyway: far beyond a render's time on a machine busy with other work,
// so that reaching it means the state never came. The test's own check then says which.
inline constexpr std::chrono::seconds kWindowWait{180};

// The content given, closed as the smoke test closes it once kWindowWait has passed.
class TimeLimitedWindow final : public EditorWindowContent {
 public:
  explicit TimeLimitedWindow(EditorWindowContent& content) : content_(content) {}

  bool draw(TextureHost& host) override {
    if (content_.draw(host)) return true;
    if (std::chrono::steady_clock::now() < end_) return false;
    timedOut = true;
    content_.cancel(Closed::SmokeTest);
    return true;
  }
  void cancel(Closed reason) override { content_.cancel(reason); }
  bool requestCancel(Closed reason) override { return content_.requestCancel(reason); }
  bool savedWindowSize(int& width, int& height) override { return content_.savedWindowSize(width, height); }
  void saveWindowSize(int width, int height) override { content_.saveWindowSize(width, height); }
  void releaseUiResources(TextureHost& host) override { content_.releaseUiResources(host); }
  bool accepted() const override { return content_.accepted(); }
  WindowSize pictureSize() const override { return content_.pictureSize(); }
  bool wantsFrames() const override { return content_.wantsFrames(); }
  double secondsToNextChange() const override { return content_.secondsToNextChange(); }

  bool timedOut = false;

 private:
  EditorWindowContent& content_;
  const std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + kWindowWait;
};

// Runs `content` in a real window as runEditorWindow does, with no bound on the frames drawn:
// true when the content closed itself, false when kWindowWait ran out first.
inline bool runTestWindow(EditorWindowContent& content, EditorWindowOptions options) {
  options.maxFrames = 0;
  TimeLimitedWindow limited(content);
  runEditorWindow(limited, options);
  return !limited.timedOut;
}

}  // namespace nuvrel::editor::testing
