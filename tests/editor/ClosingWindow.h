#pragma once

// A window's content over one editor, as the dialog gives it, that closes itself once `ready` has
// held for two frames in a row: the second of them is the frame a screenshot keeps.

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

  // `ready` held on the last frame drawn.
  bool shown = false;

 private:
  GraphEditor& editor_;
  std::function<bool()> ready_;
};

}  // namespace nuvrel::editor::testing
