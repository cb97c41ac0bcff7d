#pragma once

#include <array>
#include <optional>
#include <vector>

#include "engine/image/Geometry.h"
#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// Where the four corners of a picture land after the graph moved, cropped or warped it, in frame
// pixels with y up. The order names the picture's corners (bottom-left, bottom-right, top-right,
// top-left), not where they lie: after a mirror the first corner need not be the leftmost.
struct PictureQuad {
  std::array<Vec2, 4> corners{};
  friend bool operator==(const PictureQuad&, const PictureQuad&) = default;
};

// A layer's 2D placement. All zero is the identity. Scale is a percent change (0 keeps the size,
// -100 shrinks to nothing), rotation is clockwise on screen in degrees, the anchor (pixels from the
// picture centre) is the pivot of scale, rotation and shear, shears are percents.
struct Transform2D {
  double positionX = 0.0;
  double positionY = 0.0;
  double scale = 0.0;
  double rotation = 0.0;
  double anchorX = 0.0;
  double anchorY = 0.0;
  double shearX = 0.0;
  double shearY = 0.0;
  friend bool operator==(const Transform2D&, const Transform2D&) = default;
};

// One over the distance from which a picture `size` pixels across fills the field of view; 0 (no
// perspective) when either is not above 0.
double perspectiveStrength(double fieldOfViewDegrees, double size);

// The projective matrix of a turn of the picture plane about `centre` (angles in degrees, a positive
// z turns clockwise on screen) seen with perspective `strength`; writes nine doubles to `out`.
void rotation3D(double angleX, double angleY, double angleZ, double strength, Vec2 centre, double* out);

// Clips the closed outline to the points whose projective weight is at least `minWeight` (in front
// of the camera) and projects what remains through `matrix`.
std::vector<Vec2> projectOutline(const double* matrix, const std::vector<Vec2>& outline, double minWeight);

PictureQuad frameQuad(double width, double height);

// True when the quad is an upright, unmirrored rectangle within `tolerance`.
bool isAxisAligned(const PictureQuad& quad, double tolerance);

// Smallest x and y, then largest x and y, over the corners.
std::array<Vec2, 2> bbox(const PictureQuad& quad);

// The quad's bounding box cut to the rectangle; a box wholly outside collapses onto the nearest edge.
PictureQuad intersectRect(const PictureQuad& quad, double left, double bottom, double right, double top);

std::array<double, 8> toDoubles(const PictureQuad& quad);

// A quad from eight finite values of magnitude below 1e6; nothing for anything else.
std::optional<PictureQuad> fromDoubles(const double* values, int count);

// Resamples `source` through the placement into `destination` (reset to the source's size; it must
// be another buffer). Uncovered pixels are transparent black.
void transformImage(const ImageBuffer& source, ImageBuffer& destination, const Transform2D& transform,
                    double pixelAspect);

// The same, with the destination rows spread by the caller's row-parallel function.
void transformImageParallel(const ImageBuffer& source, ImageBuffer& destination, const Transform2D& transform,
                            double pixelAspect, const RowParallel& parallel);

// Where a point of the unmoved picture lands on screen.
Point2D transformPoint(const Transform2D& transform, Point2D point, double pixelAspect);

Point2D anchorOnScreen(const Transform2D& transform, double pixelAspect);

// Moves the anchor to the screen point `target` without moving the picture.
Transform2D withAnchorAt(const Transform2D& transform, Point2D target, double pixelAspect);

// Changes the shear of `axis` (0 horizontal, else vertical) so that `grabbed`, a point of the unmoved
// picture, follows the screen point `pointer`.
Transform2D withShearToward(const Transform2D& transform, Point2D grabbed, Point2D pointer, int axis,
                            double pixelAspect);

}  // namespace nuvrel
