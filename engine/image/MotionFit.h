#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/image/Geometry.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// The motions the planar tracker can fit, simplest first. Stored values outside 0..3 can reach
// here from old or damaged parameters; every function treats them as documented per call.
enum class MotionModel : std::int32_t { Translation = 0, Similarity = 1, Affine = 2, Perspective = 3 };

// Pairs a model needs for one exact fit: model + 1, at most 4.
int minimalPoints(MotionModel model);

void identity3x3(Matrix3& out);
// a · b: mapping by the product maps by b first, then by a.
void multiply3x3(const Matrix3& a, const Matrix3& b, Matrix3& out);

// Robust fit of `model` to the pairs from[i] -> to[i]: random minimal samples from a generator of
// fixed seed (so equal input gives equal output), the best consensus refitted by least squares.
// The motion is the identity whenever the result is false; the mask, when given, receives one
// entry per from point and is written only on success.
bool fitMotion(MotionModel model, std::span<const Vec2> from, std::span<const Vec2> to, double threshold,
               Matrix3& motion, std::vector<bool>* inliers);

// Least-squares fit over the pairs named by `indices`; the identity and false when it cannot.
bool fitSubset(MotionModel model, std::span<const Vec2> from, std::span<const Vec2> to,
               std::span<const int> indices, Matrix3& motion);

// Pairs carried by `motion` to within `threshold` pixels of their partner.
int countInliers(const Matrix3& motion, std::span<const Vec2> from, std::span<const Vec2> to,
                 double threshold, std::vector<bool>& inliers);

// Normal equations AᵀA x = Aᵀb of a small linear least-squares problem, built row by row.
struct Normal {
  int n = 0;
  std::vector<double> matrix;  // n × n, row by row
  std::vector<double> rhs;

  explicit Normal(int unknowns);
  // Adds the observation row · x = value.
  void add(const double* row, double value);
  // Solves in place (the matrix is consumed); false on a singular system.
  bool solveInto(std::vector<double>& solution);
};

// Even-odd point-in-polygon test; a polygon of fewer than three vertices contains nothing.
bool insidePolygon(std::span<const Vec2> polygon, Vec2 p);

// Good points to track inside `polygon`: strongest corners first by the smaller eigenvalue of the
// 5 × 5 structure tensor, at least `minDistance` apart and from every `avoid` point, at least
// `edgeMargin` from the polygon's border, no weaker than `quality` times the strongest.
std::vector<Vec2> detectFeatures(const ImageBuffer& picture, std::span<const Vec2> polygon, int maxCount,
                                 double quality, double minDistance, double edgeMargin,
                                 std::span<const Vec2> avoid);
std::vector<Vec2> detectFeatures(const ImageBuffer& picture, std::span<const Vec2> polygon, int maxCount,
                                 double quality, double minDistance, double edgeMargin);

// Clips a polygon to the rectangle (x0, y0)–(x1, y1), borders counting as inside; empty when
// fewer than three vertices remain.
std::vector<Vec2> clipPolygon(std::span<const Vec2> polygon, double x0, double y0, double x1, double y1);

}  // namespace nuvrel
