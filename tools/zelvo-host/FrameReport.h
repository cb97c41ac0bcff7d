#pragma once

// What became of each frame the host renders. The effect answers every render with success, also
// when it left the frame black or passed its source through; the host asks the effect itself
// after each frame (its frame-report attribute), so that a run hears of its own frames only,
// whatever other runs sharing the support folder write into its log meanwhile.

#include <optional>
#include <ostream>
#include <string>

#include "platform/avx/avx_api.h"

namespace zelvhost {

struct FrameVerdict {
  bool black = false;    // left black: the frame shows nothing of its source
  bool warning = false;  // rendered in full, but `text` warns of a node aside from the picture
  std::string text;      // for the console; empty when the frame rendered in full without a warning
  bool whole() const { return text.empty() || warning; }
};

// What the effect says became of the frames it rendered since it was last asked: its text, empty
// when they rendered in full; nothing when it does not answer the question.
std::optional<std::string> askFrameReport(IAVXEffect& effect, IAVXEffectContext* context);

// The verdict on frame `frame` from what the effect told ("left black: ...", "passed through: ...",
// "rendered in part: ...", "rendered in full, with a warning: ...", or empty).
FrameVerdict judgeFrame(int frame, const std::string& told);

// The line that says how far a job has come, redrawn in place on a terminal (`terminal`, null when
// there is none): a file or a pipe gets no progress, so a log holds only lines that stay true. A
// terminal that may not know escape sequences (`clearsLines` false) gets the old text overwritten
// with spaces instead of the sequence that clears the rest of the line.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream* terminal, bool clearsLines = true)
      : terminal_(terminal), clearsLines_(clearsLines) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(const std::string& text);
  // Takes the line away, so that what is printed next starts a clean line.
  void clear();

 private:
  std::ostream* terminal_;
  bool clearsLines_;
  bool shown_ = false;
  std::size_t shownLength_ = 0;
};

}  // namespace zelvhost
