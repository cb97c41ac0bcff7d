// Track texts live in hidden parameters of stored graphs. Reading must never crash or take time
// out of proportion to the text, and what it reads writes a text that reads back to itself.
#include "engine/model/TrackData.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  auto track = decodeTrackData(fuzz::textOf(data, size));
  if (!track) return 0;
  const std::string text = encodeTrackData(*track);
  auto again = decodeTrackData(text);
  if (!again || encodeTrackData(*again) != text) fuzz::broken();
  return 0;
}
