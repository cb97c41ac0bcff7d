#pragma once

// What became of each frame the host renders. The effect answers every render with success, also
// when it left the frame black or passed its source through; the host asks the effect itself
// after each frame (its frame-report attribute), so that a run hears of its own frames only,
// whatever other runs sharing the support folder write into its log meanwhile.

#include <optional>
#include <string>

#include "platform/avx/avx_api.h"

namespace zelvhost {

struct FrameVerdict {
  bool black = false;  // left black: the frame shows nothing of its source
  std::string text;    // for the console; empty when the frame rendered in full
  bool whole() const { return text.empty(); }
};

// What the effect says became of the frames it rendered since it was last asked: its text, empty
// when they rendered in full; nothing when it does not answer the question.
std::optional<std::string> askFrameReport(IAVXEffect& effect, IAVXEffectContext* context);

// The verdict on frame `frame` from what the effect told ("left black: ...", "passed through: ...",
// "rendered in part: ...", or empty).
FrameVerdict judgeFrame(int frame, const std::string& told);

}  // namespace zelvhost
