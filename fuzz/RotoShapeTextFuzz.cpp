// Roto shape texts live in parameters of stored graphs; reading must never crash, and what it
// reads writes a text that reads back to itself.
#include "engine/model/RotoShapeText.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::string text = encodeRotoShape(decodeRotoShape(fuzz::textOf(data, size)));
  if (encodeRotoShape(decodeRotoShape(text)) != text) fuzz::broken();
  return 0;
}
