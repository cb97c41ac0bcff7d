#pragma once

// The host pixel arrays of large pictures are recycled: an ImageBuffer that lets go of its pixels
// hands the array to a pool, and the next picture of the same size takes it back, so a render
// does not fault in fresh memory for every frame. Pictures below 1 MiB are left to the allocator.

#include <cstddef>
#include <cstdint>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// What the pool keeps idle at most unless told otherwise: the render's automatic memory budget on
// the processor, a quarter of the machine's memory up to 8 GiB and never below 256 MiB. One 4K
// render alone goes through about 1 GiB of pictures of a dozen sizes; a pool smaller than that
// evicts the arrays the next frame needs and every frame faults fresh memory in again.
std::size_t defaultPixelPoolCap();

// What the pool keeps idle at most now; beyond it the arrays given back longest ago are freed.
std::size_t pixelPoolCap();

// Bounds the pool by `bytes` (the memory budget in force), freeing the arrays given back longest
// ago until it fits.
void setPixelPoolCap(std::size_t bytes);

// Makes `picture` a w x h host-only picture with a new serial whose pixels hold whatever a recycled
// array held: for callers that write every pixel before anyone reads one.
void resetUncleared(ImageBuffer& picture, std::int32_t w, std::int32_t h);

// Bytes of pixel arrays the pool holds now.
std::size_t pooledPixelBytes();

// Frees pooled arrays, the largest first, until at most `limit` bytes are pooled.
void trimPixelPool(std::size_t limit);

}  // namespace nuvrel
