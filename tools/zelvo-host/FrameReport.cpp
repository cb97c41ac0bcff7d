#include "tools/zelvo-host/FrameReport.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace zelvhost {

namespace {

// The texts the engine's render writes: a give-up after the host's retries, and the state of the
// graph's nodes and of its stored text.
constexpr const char* kGaveUp = "Zelvo render: ";
constexpr const char* kNodes = "Zelvo render nodes: ";
constexpr const char* kGraph = "Zelvo render graph: ";
constexpr const char* kAllRendered = "every node rendered";

// The text after `topic` in `line`, or nothing when the line is not about it.
bool about(const std::string& line, const char* topic, std::string& text) {
  const std::size_t at = line.find(topic);
  if (at == std::string::npos) return false;
  text = line.substr(at + std::char_traits<char>::length(topic));
  return true;
}

std::string frameText(int frame) { return "frame " + std::to_string(frame); }

}  // namespace

FrameReport::FrameReport(std::filesystem::path log) : log_(std::move(log)) {
  std::error_code ignored;
  offset_ = std::filesystem::file_size(log_, ignored);
  if (offset_ == std::uintmax_t(-1)) offset_ = 0;
}

FrameVerdict FrameReport::afterFrame(int frame) {
  std::error_code failure;
  const std::uintmax_t size = std::filesystem::file_size(log_, failure);
  if (failure) return judge(frame, std::string(), said_);
  // The engine empties a log that grew too long before its next line.
  if (size < offset_) offset_ = 0;
  std::ifstream in(log_, std::ios::binary);
  in.seekg(std::streamoff(offset_));
  std::string gained(std::size_t(size - offset_), '\0');
  in.read(gained.data(), std::streamsize(gained.size()));
  gained.resize(std::size_t(in.gcount()));
  offset_ += gained.size();
  return judge(frame, gained, said_);
}

FrameVerdict FrameReport::judge(int frame, const std::string& gained, Said& said) {
  std::string gaveUp, text;
  std::istringstream lines(gained);
  for (std::string line; std::getline(lines, line);) {
    if (about(line, kNodes, text))
      said.nodes = text;
    else if (about(line, kGaveUp, text))
      gaveUp = text;
    else if (about(line, kGraph, text))
      said.graph = text;
  }
  FrameVerdict verdict;
  if (!gaveUp.empty()) {
    verdict.black = gaveUp.find("left black") != std::string::npos;
    verdict.text = frameText(frame) + (verdict.black ? " left black: " : " passed through: ") + gaveUp;
  } else if (!said.graph.empty()) {
    verdict.text = frameText(frame) + " passed through: " + said.graph;
  } else if (!said.nodes.empty() && said.nodes != kAllRendered) {
    verdict.black = said.nodes.find("(renders black)") != std::string::npos;
    verdict.text = frameText(frame) + (verdict.black ? " left black: " : " rendered in part: ") + said.nodes;
  }
  return verdict;
}

}  // namespace zelvhost
