#pragma once

// Row-parallel work inside one host call: a blocking parallel-for over the rows of a picture, and
// the picture transform spread with it. The bands run on the process's worker pool and the
// calling thread; every band has finished when a call returns, so no work outlives a host call.

#include <utility>
#include <vector>

#include "engine/image/Perspective.h"
#include "engine/image/RowParallel.h"

namespace nuvrel {

// Every caller asks for at least this many rows a band, so small pictures stay on one thread.
inline constexpr int kMinRowsPerBand = 32;
inline constexpr int kMaxBands = 16;

// The bands `parallelRows` splits `rows` into on a machine reporting `hardwareThreads`: contiguous
// half-open ranges in order, together covering every row once. Empty for no rows.
std::vector<std::pair<int, int>> planBands(int rows, int minRowsPerBand, unsigned hardwareThreads);

// Runs `body` over rows 0..rows, split into bands, on the calling thread and the pool's workers.
// Returns when every band has finished, then rethrows the first exception any band threw.
void parallelRows(int rows, const RowBody& body, int minRowsPerBand);

// `parallelRows` with the given minimum, in the form the picture operations take.
RowParallel rowParallel(int minRowsPerBand = kMinRowsPerBand);

// The source as moved by the transform, at the source's size, its rows spread over bands.
void transformImageParallel(const ImageBuffer& source, ImageBuffer& destination, const Transform2D& transform,
                            double pixelAspect);

}  // namespace nuvrel
