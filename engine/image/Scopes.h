#pragma once

#include <cstdint>
#include <vector>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// Counts of a scope laid out row by row: cell (column c, row r) at index r * width + c.
struct ScopeGrid {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> counts;
  // Picture positions sampled, whether or not they landed in the grid.
  std::int32_t samples = 0;
};

struct ScopeHistogram {
  std::uint32_t red[256] = {};
  std::uint32_t green[256] = {};
  std::uint32_t blue[256] = {};
  std::uint32_t luma[256] = {};
  std::int32_t samples = 0;
};

// A colour marked on the vectorscope.
struct ScopeTarget {
  const char* label;
  double red;
  double green;
  double blue;
};

// The six primaries and secondaries the vectorscope marks.
extern const ScopeTarget kScopeTargets[6];

double rec709Luma(double red, double green, double blue);
void rec709CbCr(double red, double green, double blue, double& cb, double& cr);

// The grid step that keeps the number of sampled positions within `budget` (at least 1).
int scopeSampleStep(int width, int height, int budget);

// Row of a value on the waveform scale (-0.05 .. 1.1), or -1 outside it.
int waveformRow(double value, int rows);
// The value at a row's lower edge.
double waveformValueAt(double row, int rows);
bool vectorscopeCell(double cb, double cr, int size, int& column, int& row);

ScopeGrid waveformScope(const ImageBuffer& picture, int gridWidth, int rows, int budget);
// Red, green and blue waveforms side by side, each `channelWidth` wide at most.
ScopeGrid paradeScope(const ImageBuffer& picture, int channelWidth, int rows, int budget);
ScopeGrid vectorscopeScope(const ImageBuffer& picture, int size, int budget);
ScopeHistogram scopeHistogram(const ImageBuffer& picture, int budget);

std::uint32_t histogramPeak(const ScopeHistogram& histogram);
float scopeIntensity(std::uint32_t count, std::uint32_t reference);
std::uint32_t scopeReference(const ScopeGrid& grid);
void scopeTargetCbCr(const ScopeTarget& target, double scale, double& cb, double& cr);

}  // namespace nuvrel
