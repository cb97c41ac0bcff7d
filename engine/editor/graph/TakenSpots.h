#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace nuvrel::editor {

// New and pasted nodes are judged as boxes of this size, kept this far from every node there.
inline constexpr float kNewNodeWidth = 180.0f;
inline constexpr float kNewNodeHeight = 80.0f;
inline constexpr float kNodeGap = 24.0f;

// The nodes' boxes as they stood when it was made, so that finding room for new nodes measures
// each node once and looks at the few boxes near each spot it tries, instead of measuring every
// node of the graph again for every try.
class TakenSpots {
 public:
  struct Box {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  };
  struct Point {
    float x = 0.0f, y = 0.0f;
  };
  explicit TakenSpots(std::vector<Box> boxes);

  // Whether a new node's box with its top-left corner at (x, y) would come within the gap of a
  // box.
  bool taken(float x, float y) const;
  // For a block of new nodes at `offsets` from its corner: the first of `corners` at which none of
  // them is taken, or corners.size() when every one is. The corners go right and down (neither
  // coordinate ever smaller than the one before), so each box takes one run of them: one pass over
  // the boxes finds every run.
  std::size_t firstFree(const std::vector<Point>& offsets, const std::vector<Point>& corners) const;
  // Where a block of new nodes at `offsets` from its corner, on the row of `y`, is clear of every
  // box: its corner right of all of them, so that a graph with no room near where new nodes are
  // wanted still gets them on none. Null when the boxes reach too far for a float to pass them.
  std::optional<Point> pastEveryBox(const std::vector<Point>& offsets, float y) const;

 private:
  static bool overlaps(const Box& box, float x, float y);
  bool takenByAny(const std::vector<std::uint32_t>& which, float x, float y) const;
  void fileByCell() const;

  std::vector<Box> boxes_;
  // Filed at the first spot asked about (a block's search along its corners needs no cells).
  mutable bool filed_ = false;
  // (cell, box) by cell: each box under every cell a spot's corner may take it from.
  mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> cells_;
  // Boxes too far out or too large for the cells: looked at for every spot.
  mutable std::vector<std::uint32_t> loose_;
};

}  // namespace nuvrel::editor
