#include "engine/editor/viewer/ViewerMaths.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "engine/model/TextNumbers.h"
#include "engine/render/FrameCache.h"

namespace nuvrel::editor {

namespace fs = std::filesystem;

TickSpacing tickSpacing(double pointsPerFrame, double frameRate) {
  const int fps = std::max(1, int(std::lround(frameRate)));
  const int candidates[] = {1,        fps,       5 * fps,   10 * fps,   30 * fps,
                            60 * fps, 300 * fps, 600 * fps, 1800 * fps, 3600 * fps};
  constexpr int count = int(std::size(candidates));
  for (int i = 0; i < count; ++i)
    if (double(candidates[i]) * pointsPerFrame >= 4.0)
      return {candidates[i], i + 1 < count ? candidates[i + 1] : 0};
  return {};
}

std::vector<std::pair<int, int>> frameRuns(const std::vector<int>& frames) {
  std::vector<std::pair<int, int>> runs;
  for (const int f : frames) {
    if (!runs.empty() && f == runs.back().second + 1)
      runs.back().second = f;
    else if (runs.empty() || f > runs.back().second)
      runs.emplace_back(f, f);
  }
  return runs;
}

PlaybackStep stepPlayback(double& clock, double deltaSeconds, double frameRate, int current, int last,
                          bool loop) {
  clock += deltaSeconds;
  const double period = 1.0 / std::max(1.0, frameRate);
  if (clock < period) return {current, true};
  clock = std::min(clock - period, period);
  if (current < last) return {current + 1, true};
  if (last < 1 || !loop) return {current, false};
  return {0, true};
}

void zoomAround(float& zoom, ImVec2& pan, ImVec2 base, ImVec2 centre, ImVec2 point, float target) {
  const float z = std::clamp(target, kMinViewerZoom, kMaxViewerZoom);
  const auto axis = [&](float b, float c, float p, float& v) {
    const float before = b * zoom, after = b * z;
    if (before <= 0.0f || after <= 0.0f) return;
    v = (p - c) / after - (p - (c + v * before)) / before;
  };
  axis(base.x, centre.x, point.x, pan.x);
  axis(base.y, centre.y, point.y, pan.y);
  zoom = z;
}

float clampPanAxis(float pan, float viewer, float displayed, float margin) {
  if (!std::isfinite(pan) || !(displayed > 0.0f)) return 0.0f;
  const float limit = displayed <= viewer ? (viewer - displayed) / 2 : (displayed - viewer) / 2 + margin;
  return std::clamp(pan, -limit / displayed, limit / displayed);
}

ScrollThumb scrollThumb(float trackStart, float trackLength, float viewer, float displayed, float pan,
                        float margin, float minThumb) {
  ScrollThumb thumb;
  thumb.range = displayed + 2 * margin - viewer;
  thumb.length = std::max(viewer * trackLength / (displayed + 2 * margin), minThumb);
  const float travel = thumb.range > 0.0f ? (trackLength - thumb.length) / thumb.range : 0.0f;
  thumb.start =
      trackStart + std::clamp(thumb.range / 2 - pan * displayed, 0.0f, std::max(thumb.range, 0.0f)) * travel;
  return thumb;
}

float panForThumb(float f, const ScrollThumb& thumb, float displayed) {
  if (!(displayed > 0.0f)) return 0.0f;
  return (thumb.range / 2 - std::clamp(f, 0.0f, 1.0f) * thumb.range) / displayed;
}

namespace {

// Drops the last UTF-8 character (a lead byte and its continuation bytes).
void dropLastCharacter(std::string& text) {
  std::size_t n = text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n - 1]) & 0xC0) == 0x80) --n;
  text.resize(n > 0 ? n - 1 : 0);
}

// The closing " 12" of a numbered duplicate, or nothing.
std::string numberSuffix(const std::string& label) {
  std::size_t digits = label.size();
  while (digits > 0 && label[digits - 1] >= '0' && label[digits - 1] <= '9') --digits;
  if (digits == label.size() || digits == 0 || label[digits - 1] != ' ') return {};
  return label.substr(digits - 1);
}

// Shortens `rest` until rest + tail fits, dropping blanks it leaves at its end.
std::string cutUntilFits(std::string rest, const std::string& tail, float room, const TextWidth& width) {
  while (!rest.empty()) {
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    if (!rest.empty() && width(rest + tail) <= room) break;
    dropLastCharacter(rest);
  }
  return rest + tail;
}

}  // namespace

std::string shortenLabel(const std::string& label, float room, const TextWidth& width) {
  if (width(label) <= room) return label;
  const std::string suffix = numberSuffix(label);
  return cutUntilFits(label.substr(0, label.size() - suffix.size()), "\xE2\x80\xA6" + suffix, room, width);
}

std::string cutWithDots(const std::string& text, float room, const TextWidth& width) {
  if (width(text) <= room) return text;
  return cutUntilFits(text, "...", room, width);
}

std::vector<fs::path> findCubeFiles(const std::vector<fs::path>& folders, std::size_t limit) {
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (files.size() >= limit || !fs::is_directory(folder, error)) continue;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator() && files.size() < limit; it.increment(error)) {
      if (it.depth() >= kDeepestLutEntry) it.disable_recursion_pending();
      std::string extension = it->path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
      std::error_code ignored;
      if (extension == ".cube" && fs::is_regular_file(it->path(), ignored)) files.push_back(it->path());
    }
  }
  const auto key = [](const fs::path& path) {
    std::string name = path.filename().string();
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
  };
  std::sort(files.begin(), files.end(),
            [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
  return files;
}

std::string gigabytes(std::uint64_t bytes) {
  std::string text;
  appendFixed(text, double(bytes) / 1e9, 1);
  return text;
}

std::string memoryText(const MemoryUse& use) {
  const std::uint64_t headed = use.cache + use.held + use.betweenRenders;
  const std::uint64_t other = use.resident > headed ? use.resident - headed : 0;
  return "Memory: the editor holds " + gigabytes(use.resident) + " GB (cache " + gigabytes(use.cache) +
         " GB, host frames, viewers and plates " + gigabytes(use.held) + " GB, pictures between renders " +
         gigabytes(use.betweenRenders) + " GB, other " + gigabytes(other) + " GB)";
}

std::string budgetText(std::uint64_t whole, std::uint64_t budget, std::uint64_t apart) {
  const std::string limit = budget ? " of " + gigabytes(budget) + " GB" : " GB (no limit)";
  const std::string parts = "the cache, the render in progress, host frames, viewers, plates";
  if (apart == 0)
    return "Under that budget in all: " + gigabytes(whole) + limit + ": " + parts + " and idle pool arrays";
  return "Under that budget in all: " + gigabytes(whole) + limit + ": " + parts + ", idle pool arrays and " +
         gigabytes(apart) + " GB the process holds apart from pictures (code, window, host)";
}

std::string overBudgetText(std::uint64_t whole, std::uint64_t budget, std::uint64_t apart) {
  if (budget == 0 || whole <= budget) return {};
  // Sizes to the megabyte: a whole just past the budget reads as more than it.
  std::string text = "Memory: the editor holds " + nuvrel::memoryText(whole) + ", more than its budget of " +
                     nuvrel::memoryText(budget) + "; the cache keeps only what the rest leaves (";
  if (apart > 0) text += nuvrel::memoryText(apart) + " of it is the process's own apart from pictures; ";
  return text + "the pictures shown and the render in progress cannot give way).";
}

}  // namespace nuvrel::editor
