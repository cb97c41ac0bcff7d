#pragma once

// The host pixel arrays of large pictures are recycled: an ImageBuffer that lets go of its pixels
// hands the array to a pool, and the next picture of the same size takes it back, so a render
// does not fault in fresh memory for every frame. Pictures below 1 MiB are left to the allocator.

#include <cstddef>
#include <cstdint>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// What the pool keeps idle at most unless told otherwise: the render's automatic memory budget on
// the processor, a quarter of the memory the process may use up to 8 GiB and never below 256 MiB. One 4K
// render alone goes through about 1 GiB of pictures of a dozen sizes; a pool smaller than that
// evicts the arrays the next frame needs and every frame faults fresh memory in again. A renderer
// that shares the budget with a cache lowers the cap to what its renders hold at once (PixelRound).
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

// Measures one round of work (a render) on the calling thread: the most bytes of pooled-size
// arrays it held at once, counting those taken on this thread and given back on it. That is the
// round's worth in flight, and all the pool needs to keep for the next round of the same work.
class PixelRound {
 public:
  PixelRound();
  ~PixelRound();
  PixelRound(const PixelRound&) = delete;
  PixelRound& operator=(const PixelRound&) = delete;

  std::size_t peakBytes() const { return peak_; }
  void noteTaken(std::size_t bytes);
  void noteGiven(std::size_t bytes);

 private:
  PixelRound* outer_;
  std::size_t out_ = 0;
  std::size_t peak_ = 0;
};

// Pictures kept outside the render cache under the same memory budget (host frames the editor
// fetched): their holder states how many bytes it keeps, and the cache makes room for them.
class HeldPictures {
 public:
  HeldPictures() = default;
  ~HeldPictures();
  HeldPictures(const HeldPictures&) = delete;
  HeldPictures& operator=(const HeldPictures&) = delete;

  void set(std::size_t bytes);
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// Bytes every HeldPictures of the process states now.
std::size_t heldPictureBytes();

// The memory the process really holds (its resident set), what the figures above leave out
// included; 0 where the system does not tell.
std::size_t residentBytes();

}  // namespace nuvrel
