#pragma once

// The host pixel arrays of large pictures are recycled: an ImageBuffer that lets go of its pixels
// hands the array to a pool, and the next picture of the same size takes it back, so a render
// does not fault in fresh memory for every frame. Pictures below 1 MiB are left to the allocator.

#include <cstddef>
#include <cstdint>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// What the pool keeps idle at most, as the compute devices' pools do; beyond it the arrays given
// back longest ago are freed.
inline constexpr std::size_t kPixelPoolCap = 805306368;

// Makes `picture` a w x h host-only picture with a new serial whose pixels hold whatever a recycled
// array held: for callers that write every pixel before anyone reads one.
void resetUncleared(ImageBuffer& picture, std::int32_t w, std::int32_t h);

// Bytes of pixel arrays the pool holds now.
std::size_t pooledPixelBytes();

// Frees pooled arrays, the largest first, until at most `limit` bytes are pooled.
void trimPixelPool(std::size_t limit);

}  // namespace nuvrel
