// Where new nodes may go: the graph's node boxes filed under square cells of the canvas.

#include "engine/editor/graph/TakenSpots.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace nuvrel::editor {

namespace {

constexpr double kCell = 512.0;
// Cell numbers stay exact within this distance of the origin; boxes beyond it, and boxes that
// would fill more than kMostCells cells along an axis, are looked at for every spot instead.
constexpr double kReach = 1.0e9;
constexpr std::int64_t kMostCells = 64;

std::uint64_t cellKey(std::int64_t column, std::int64_t row) {
  return (std::uint64_t(std::uint32_t(std::int32_t(column))) << 32) | std::uint32_t(std::int32_t(row));
}

// The cells along one axis holding every corner position (lo, hi) that may reach a box. The range
// is widened well past the rounding of the float sums that judge a spot, so that no corner the
// exact test takes is filed outside it.
bool cellSpan(double lo, double hi, std::int64_t& first, std::int64_t& last) {
  const double margin = 1.0 + 1.0e-6 * std::max(std::fabs(lo), std::fabs(hi));
  lo -= margin;
  hi += margin;
  if (!(lo >= -kReach && hi <= kReach)) return false;  // a NaN too
  first = std::int64_t(std::floor(lo / kCell));
  last = std::int64_t(std::floor(hi / kCell));
  return last - first < kMostCells;
}

}  // namespace

TakenSpots::TakenSpots(std::vector<Box> boxes) : boxes_(std::move(boxes)) {}

void TakenSpots::fileByCell() const {
  filed_ = true;
  cells_.reserve(boxes_.size() * 4);
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const Box& b = boxes_[i];
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (!cellSpan(double(b.x) - kNewNodeWidth - kNodeGap, double(b.x) + b.width + kNodeGap, x0, x1) ||
        !cellSpan(double(b.y) - kNewNodeHeight - kNodeGap, double(b.y) + b.height + kNodeGap, y0, y1)) {
      loose_.push_back(std::uint32_t(i));
      continue;
    }
    for (std::int64_t column = x0; column <= x1; ++column)
      for (std::int64_t row = y0; row <= y1; ++row)
        cells_.emplace_back(cellKey(column, row), std::uint32_t(i));
  }
  std::sort(cells_.begin(), cells_.end());
}

bool TakenSpots::overlaps(const Box& b, float x, float y) {
  return x < b.x + b.width + kNodeGap && b.x < x + kNewNodeWidth + kNodeGap &&
         y < b.y + b.height + kNodeGap && b.y < y + kNewNodeHeight + kNodeGap;
}

bool TakenSpots::takenByAny(const std::vector<std::uint32_t>& which, float x, float y) const {
  return std::any_of(which.begin(), which.end(), [&](std::uint32_t i) { return overlaps(boxes_[i], x, y); });
}

bool TakenSpots::taken(float x, float y) const {
  if (!filed_) fileByCell();
  if (!(std::fabs(x) <= kReach && std::fabs(y) <= kReach))
    return std::any_of(boxes_.begin(), boxes_.end(), [&](const Box& b) { return overlaps(b, x, y); });
  const std::uint64_t key =
      cellKey(std::int64_t(std::floor(double(x) / kCell)), std::int64_t(std::floor(double(y) / kCell)));
  const auto first = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(key, std::uint32_t(0)));
  for (auto it = first; it != cells_.end() && it->first == key; ++it)
    if (overlaps(boxes_[it->second], x, y)) return true;
  return takenByAny(loose_, x, y);
}

std::size_t TakenSpots::firstFree(const std::vector<Point>& offsets,
                                  const std::vector<Point>& corners) const {
  const std::size_t n = corners.size();
  if (n == 0) return 0;
  // Per corner, how many (box, node) pairs take it from there on: +1 where a run starts, -1 past it.
  std::vector<int> runs(n + 1, 0);
  // The first corner in [0, n) at which `past` holds; `past` holds from some corner on, or never.
  const auto firstWhere = [n](const auto& past) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (past(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  for (const Box& b : boxes_) {
    // The sums as overlaps makes them, so that a run holds exactly the corners it would take. A
    // spot's coordinate never shrinks from one corner to the next (rounding keeps the order), so
    // "before the box's far side" holds up to some corner and "past its near side" from some on.
    const float right = b.x + b.width + kNodeGap, bottom = b.y + b.height + kNodeGap;
    for (const Point& o : offsets) {
      const auto beforeRight = [&](std::size_t k) { return o.x + corners[k].x < right; };
      const auto pastLeft = [&](std::size_t k) {
        return b.x < o.x + corners[k].x + kNewNodeWidth + kNodeGap;
      };
      const auto beforeBottom = [&](std::size_t k) { return o.y + corners[k].y < bottom; };
      const auto pastTop = [&](std::size_t k) {
        return b.y < o.y + corners[k].y + kNewNodeHeight + kNodeGap;
      };
      // Most boxes are nowhere near the block's way: off it at the first or the last corner.
      if (!beforeRight(0) || !pastLeft(n - 1) || !beforeBottom(0) || !pastTop(n - 1)) continue;
      const std::size_t from = std::max(firstWhere(pastLeft), firstWhere(pastTop));
      const std::size_t to = std::min(firstWhere([&](std::size_t k) { return !beforeRight(k); }),
                                      firstWhere([&](std::size_t k) { return !beforeBottom(k); }));
      if (from >= to) continue;
      ++runs[from];
      --runs[to];
    }
  }
  int taking = 0;
  for (std::size_t k = 0; k < n; ++k) {
    taking += runs[k];
    if (taking == 0) return k;
  }
  return n;
}

std::optional<TakenSpots::Point> TakenSpots::pastEveryBox(const std::vector<Point>& offsets, float y) const {
  float right = 0.0f, lo = offsets.empty() ? 0.0f : FLT_MAX;
  bool any = false;
  for (const Box& b : boxes_)
    if (std::isfinite(b.x + b.width)) {
      right = any ? std::max(right, b.x + b.width) : b.x + b.width;
      any = true;
    }
  for (const Point& o : offsets) lo = std::min(lo, o.x);
  const Point corner{right + kNodeGap - lo, y};
  if (!std::isfinite(corner.x) || !std::isfinite(corner.y)) return std::nullopt;
  const std::vector<Point> one = {corner};
  // Sums this large may round onto a box's edge; a box of no finite size stands nowhere to pass.
  if (firstFree(offsets.empty() ? std::vector<Point>{{0.0f, 0.0f}} : offsets, one) != 0) return std::nullopt;
  return corner;
}

}  // namespace nuvrel::editor
