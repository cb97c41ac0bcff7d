#pragma once

// The one road between the host's pictures and ours: inspecting a host image, reading it into a
// float RGBA picture placed in a frame, writing a picture back in the host's format, copying one
// host image into another (the pass-through), and describing an image for the log. Host buffers
// are read and written in place through a table of line addresses; nothing here copies a whole
// host image.
//
// Supported: RGB with 8-bit, 16-bit (2.14) or float components, with or without alpha, and CbYCrY
// 4:2:2 in Rec.601 or Rec.709 with 8-bit codes or normalised 16-bit (2.14) or float components.
// Everything else is refused with the reason in ImageInfo.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/avx/Placement.h"
#include "engine/image/PixelFormats.h"
#include "engine/model/ImageBuffer.h"
#include "platform/avx/avx_api.h"

namespace zelv {

// The output lines a render writes: first, first + step, ...
struct LineRange {
  int first = 0;
  int step = 1;
};

struct ImageInfo {
  bool ok = false;  // a supported format (preparing may still fail for an image without pixels)
  std::string depthText;
  std::string colorSpaceText;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  double pixelAspect = 1.0;
  bool bottomLineFirst = false;
  bool videoLevels = false;
  int levelsCode = -1;
  bool progressive = true;
  int fieldMode = 0;
  int field = 0;
  int topField = 0;
  bool singleFieldMode = false;
  std::uint64_t bufferBytes = 0;
  int bufferLines = 0;
  std::uint64_t stride = 0;
  std::uint64_t hostRowBytes = 0;
  std::int64_t line0Offset = 0;
  bool line0Missing = false;
  nuvrel::LineMapping mapping;

  std::string describe() const;
  std::string summary() const;
  std::string levels() const;
};

std::string mappingName(const nuvrel::LineMapping& mapping);

// Field modes 4 to 7 carry one field.
bool isSingleFieldMode(int fieldMode);

LineRange renderLines(IAVXImage* image, int field);

// Row access to one prepared host image. It keeps raw line addresses that stay valid only while
// the host call that lent the image runs.
class ImageRows {
 public:
  enum Depth : int { Bits8 = 0, Bits16 = 1, Float = 2 };

  bool prepare(IAVXImage* image);
  bool prepared() const { return prepared_; }
  const ImageInfo& info() const { return info_; }
  bool hasAlpha() const { return !ycbcr_ && alpha_ >= 0; }

  // `count` host pixels from a line address into float RGBA; with `withAlpha` the colour is
  // premultiplied by the pixel's alpha, else alpha is 1 and the colour kept as read.
  void convertLine(const std::uint8_t* line, int count, bool withAlpha, float* out) const;

  // One frame row of `width` pixels: frame line `frameLine` of a frame whose origin lies at
  // (xOffset, yOffset) in the image's coordinates. Uncovered pixels are (0,0,0,0) with alpha,
  // else opaque black.
  void readFrameRow(int frameLine, int width, int xOffset, int yOffset, bool withAlpha, float* out) const;

  bool writable(int line) const;

  // Writes one float RGBA row into a writable line; `source` (may be null) lends its alpha.
  void writeLine(int line, const float* pixels, int count, const ImageRows* source) const;

  // The raw bytes of one line from another image of the same layout.
  void copyLine(const ImageRows& source, int line) const;

  // The same line of another image of any supported layout, converted; alpha is carried over.
  void convertLineFrom(const ImageRows& source, int line, std::vector<float>& scratch) const;

  // True when raw bytes of a line mean the same in both images.
  bool sameLayout(const ImageRows& other) const;

  float readComponent(const std::uint8_t* pixel, int index) const;
  void writeComponent(std::uint8_t* pixel, int index, float value) const;
  float readAlpha(const std::uint8_t* pixel) const;

 private:
  enum class AlphaFrom { Source, Pixels };
  // Whether any of the first `count` pixels of one of this image's lines is neither transparent nor
  // opaque: only those change when the colour is divided by its alpha.
  bool partlyTransparent(const std::uint8_t* line, int count) const;
  // How many of the first `count` pixels of a line take their alpha from `source`.
  int lentAlpha(int line, int count, const ImageRows* source) const;
  void writePixels(int line, const float* pixels, int count, const ImageRows* source, AlphaFrom alpha) const;
  // The alpha of `count` pixels of a line of `source` (its depth this one's) into a line of this image.
  void lendAlpha(std::uint8_t* out, const std::uint8_t* from, const ImageRows& source, int count) const;
  bool readFormat(IAVXImage* image);
  void fillLineTable(IAVXImage* image, const std::vector<std::uint8_t*>& addresses, std::uint8_t* base);
  std::uint8_t* lineAt(int line) const;

  bool prepared_ = false;
  int depth_ = Bits8;
  bool ycbcr_ = false;
  int red_ = 0, green_ = 1, blue_ = 2, alpha_ = -1;
  int bytesPerPixel_ = 0;
  int fourBytes_ = -1;  // the layout's place among the 8-bit orders with fast lines, or -1
  bool rec709_ = true;
  nuvrel::CbYCrYOrder order_;
  ImageInfo info_;
  std::uint64_t packedRowBytes_ = 0;
  std::vector<std::uint8_t*> lines_;
  std::vector<std::uint8_t*> secondLines_;
  std::vector<bool> writable_;
};

nuvrel::ImageGeometry geometry(const ImageInfo& info);

ImageInfo inspect(IAVXImage* image);

// Reads the image into `picture`, a frame of the given size whose origin lies at
// (originX, originY) in the image's coordinates. `info` (may be null) receives the image's
// description, also on failure.
bool readImage(IAVXImage* image, nuvrel::ImageBuffer& picture, int frameWidth, int frameHeight, int originX,
               int originY, bool withAlpha, ImageInfo* info);

// Told of the picture's rows (counted from its bottom) as a band of the read writes them: rows
// [first, end) were just written, and rows [end, bandEnd) before them by the same band. A read
// that scales the image tells nothing.
using RowsWritten = std::function<void(int first, int end, int bandEnd)>;

bool readPlaced(const ImageRows& rows, const nuvrel::Placement& placement, nuvrel::ImageBuffer& picture,
                bool withAlpha, const RowsWritten& written = {});

// Writes `picture` over the lines of `output`; `source` (may be null) lends its alpha.
bool writeImage(const nuvrel::ImageBuffer& picture, IAVXImage* output, IAVXImage* source, LineRange lines);

// The pass-through: the source's lines into the destination. Images of the same layout are copied
// byte for byte; others are converted line by line (raw bytes of one format mean nothing in another).
void copyImage(IAVXImage* source, IAVXImage* destination, LineRange lines);

}  // namespace zelv
