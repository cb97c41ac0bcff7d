#pragma once

// What the engine says about each frame the host renders. The effect answers every render with
// success, also when it left the frame black or passed its source through; only its log (avx.log)
// tells them apart, so the host reads what the log gained during each frame.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zelvhost {

struct FrameVerdict {
  bool black = false;  // left black: the frame shows nothing of its source
  std::string text;    // for the console; empty when the frame rendered in full
};

class FrameReport {
 public:
  // Reads `log` from its present end on.
  explicit FrameReport(std::filesystem::path log);

  // What the log gained since the last call says about frame `frame`.
  FrameVerdict afterFrame(int frame);

  // What the engine said last about the graph's nodes and its stored text: the log states each
  // only when it changes, so it holds for every frame until the next statement.
  struct Said {
    std::string nodes;
    std::string graph;
  };

  // The verdict on the lines the log gained during a frame; `said` is brought up to date.
  static FrameVerdict judge(int frame, const std::string& gained, Said& said);

 private:
  std::filesystem::path log_;
  std::uintmax_t offset_ = 0;
  Said said_;
};

}  // namespace zelvhost
