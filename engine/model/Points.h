#pragma once

namespace nuvrel {

// A point or vector in frame pixels: origin at the bottom-left corner, x to the right, y up.
struct Vec2 {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// A point in pixels from the centre of a picture, x to the right and y up: the frame in which the
// 2D placement of a layer is expressed.
struct Point2D {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point2D&, const Point2D&) = default;
};

}  // namespace nuvrel
