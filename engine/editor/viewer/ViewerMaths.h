#pragma once

// The viewer's arithmetic, apart from its drawing: scrub-bar ticks, the playback clock, the
// picture's zoom, pan and scroll bars, the name chip's shortened label and the viewing-LUT scan.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nuvrel::editor {

// ---- scrub bar

// Frames between ticks, and between the taller major ticks (0: none).
struct TickSpacing {
  int minor = 0;
  int major = 0;
};
// The first of 1 frame, 1 s, 5 s, 10 s, 30 s, 1 min, 5 min, 10 min, 30 min and 1 h (at the frame
// rate rounded, at least 1) whose ticks lie at least 4 points apart; the next one is the major
// spacing. {0, 0} when none is wide enough.
TickSpacing tickSpacing(double pointsPerFrame, double frameRate);

// Runs of consecutive frames (first, last) of an ascending list.
std::vector<std::pair<int, int>> frameRuns(const std::vector<int>& frames);

// ---- playback

struct PlaybackStep {
  int frame = 0;
  bool playing = true;
};
// One UI frame of `deltaSeconds` on the playback clock `clock` (seconds towards the next frame):
// at most one frame forward, the clock never more than one period ahead; at the last frame it
// wraps to 0 with `loop` (and at least two frames), else playback stops.
PlaybackStep stepPlayback(double& clock, double deltaSeconds, double frameRate, int current, int last,
                          bool loop);

// ---- picture zoom and pan (per axis, in points; pan in units of the displayed picture size)

inline constexpr float kMinViewerZoom = 0.1f;
inline constexpr float kMaxViewerZoom = 32.0f;

// Zooms to `target` (clamped to the zoom range) keeping the picture point under `point` where it
// is: `base` is the fitted size at zoom 1, `centre` the viewer's centre.
void zoomAround(float& zoom, ImVec2& pan, ImVec2 base, ImVec2 centre, ImVec2 point, float target);

// A picture no larger than the viewer may move until an edge touches the viewer's edge, a larger
// one until `margin` points of background show beyond its edge. A non-finite pan, or a picture
// with no size, gives 0.
float clampPanAxis(float pan, float viewer, float displayed, float margin);

// One scroll bar's thumb on a track of `trackLength` from `trackStart`; `range` is the travel
// including the margins on both sides.
struct ScrollThumb {
  float start = 0.0f;
  float length = 0.0f;
  float range = 0.0f;
};
ScrollThumb scrollThumb(float trackStart, float trackLength, float viewer, float displayed, float pan,
                        float margin, float minThumb);
// The pan that puts the thumb at fraction `f` (0..1) of its travel.
float panForThumb(float f, const ScrollThumb& thumb, float displayed);

// ---- texts

// Measures a text the way it will be drawn.
using TextWidth = std::function<float(const std::string&)>;

// The label as it fits `room`: whole when it fits, else cut one UTF-8 character at a time from the
// end (trailing blanks dropped) with "…", keeping a closing number of a duplicate ("Keyer 12"
// becomes "Ke… 12").
std::string shortenLabel(const std::string& label, float room, const TextWidth& width);

// The text cut from its end, a whole UTF-8 character at a time, until it and "..." fit `room`.
std::string cutWithDots(const std::string& text, float room, const TextWidth& width);

// ---- memory figures

// `bytes` in gigabytes of 10^9 bytes, as the system's own figures for memory and disks count them,
// with one decimal: 7.84 GiB is "8.4".
std::string gigabytes(std::uint64_t bytes);

// What the editor's process holds, in bytes, and what its headings account for.
struct MemoryUse {
  std::uint64_t resident = 0;        // all of it
  std::uint64_t cache = 0;           // the render cache
  std::uint64_t held = 0;            // host frames, viewers and plates
  std::uint64_t betweenRenders = 0;  // pictures pooled between renders
};

// The info tooltip's memory line, every figure with its unit; what no heading accounts for (code,
// plug-ins, fonts, the allocator's spare) is the last figure, "other", never below 0.
std::string memoryText(const MemoryUse& use);

// The line under the cache's that shows the whole its budget governs (`whole` bytes of `budget`;
// a budget of 0 is no limit), of which `apart` bytes are the process's own apart from pictures (0:
// not measured).
std::string budgetText(std::uint64_t whole, std::uint64_t budget, std::uint64_t apart = 0);
// What the viewer says while that whole is more than the budget: the cache has given up what it
// can, and what is left cannot give way. Empty while it keeps within it, or without a budget.
std::string overBudgetText(std::uint64_t whole, std::uint64_t budget, std::uint64_t apart);

// ---- viewing LUTs

inline constexpr std::size_t kMostLutFiles = 500;
inline constexpr int kDeepestLutEntry = 6;

// The .cube files (any letter case, symbolic links followed) met walking each folder in turn, at
// most `limit` in all and none deeper than depth 6 below its folder; unreadable folders are skipped
// and a walk ends at its first other error. Sorted by file name, ASCII letters compared lower-case.
std::vector<std::filesystem::path> findCubeFiles(const std::vector<std::filesystem::path>& folders,
                                                 std::size_t limit = kMostLutFiles);

}  // namespace nuvrel::editor
