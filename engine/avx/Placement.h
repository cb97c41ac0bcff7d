#pragma once

// The small decisions that turn the host's numbers about a picture into something to render
// with: which pixel aspect to believe, how the lines of a buffer map onto frame lines, where a
// picture sits in a frame, how positions scale for a smaller picture and the size a graph renders
// at. The host's numbers do not always agree (a field's aspect instead of the frame's, a picture
// smaller than the frame, one field where a frame was expected), so every function here is pure
// and falls back to something safe.

#include <memory>
#include <string>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

struct ImageGeometry {
  int width = 0;
  int height = 0;
  int x = 0;  // the image's origin as the host reports it
  int y = 0;
  double pixelAspect = 1.0;
};

// Where an image's pixels go in a frame: its top-left corner at column x, line y (lines from the
// top), scaled by (scaleX, scaleY).
struct Placement {
  int frameWidth = 0;
  int frameHeight = 0;
  double x = 0.0;
  double y = 0.0;
  double scaleX = 1.0;
  double scaleY = 1.0;
  bool scaled = false;
  bool matchesFrame = true;
};

// How buffer lines are found for frame lines.
struct LineMapping {
  enum Kind : int { LinePointers = 0, Centred = 1, OneField = 2 };
  int kind = LinePointers;
  int offset = 0;  // the first frame line the buffer's lines start at
  int count = 0;   // buffer lines used
  int parity = 0;  // one field: 1 when its lines are the odd frame lines
};

// The aspect when it lies strictly between 0.3 and 3.5, else 0 ("not given").
double plausiblePixelAspect(double aspect);

// The pixel aspect a host render uses: the image's own, unless it is a single field's (twice or
// half the display's), in which case the display's.
double choosePixelAspect(double imageAspect, bool singleField, double displayAspect);

// The same decision for the editor's window, where every image may be a single field.
double windowPixelAspect(double imageAspect, double displayAspect);

// The pixel aspect a display aspect ratio gives a frame size; 0 when that is not plausible.
double pixelAspectFromDisplay(double displayAspectRatio, int frameWidth, int frameHeight);

LineMapping chooseLineMapping(int lines, int bufferLines, bool singleField, bool line0BelowBase,
                              bool lowerField);

// One field: the buffer lines frame line `frameLine` reads from, and the weight of the second
// (0.5 for a line between two field lines). False for a line outside the field or another kind.
bool fieldSource(const LineMapping& mapping, int frameLine, int& first, int& second, double& weight);

// One field: whether the frame line is one of the field's own lines, and which.
bool fieldOwnsLine(const LineMapping& mapping, int frameLine, int& fieldLine);

// Within 8 pixels of the frame in both directions, or no frame size given.
bool alignedToFrame(const ImageGeometry& geometry, int frameWidth, int frameHeight);

// The unscaled placement of an image relative to an origin.
Placement placeAtPosition(const ImageGeometry& geometry, int frameWidth, int frameHeight, int originX,
                          int originY);

// Unscaled when the image matches the frame; otherwise fitted, centred and corrected for a pixel
// aspect that differs from the display's.
Placement placeForWindow(const ImageGeometry& geometry, int frameWidth, int frameHeight,
                         double displayPixelAspect);

std::string describePlacement(const ImageGeometry& geometry, const Placement& placement);

// The factor by which positions in frame pixels are scaled for a picture of `size` pixels, kept
// within 1/16..1.
double positionScale(double size, double frameSize, double fullSize, bool useFull);

struct RenderSize {
  int width = 0;
  int height = 0;
  bool upscaled = false;
};

// The size a graph renders at: the frame's when the output is a smaller picture of the same shape,
// else the output's.
RenderSize graphRenderSize(int outputWidth, int outputHeight, int frameWidth, int frameHeight);

// The picture at another size; the same picture when it already has it, null when either size is
// not positive.
std::shared_ptr<ImageBuffer> resizedPicture(const std::shared_ptr<ImageBuffer>& picture, int width,
                                            int height);

}  // namespace nuvrel
