// Shape-key texts live in hidden parameters of stored graphs; reading must never crash, and what
// it reads writes a text that reads back to itself.
#include "engine/model/ShapeKeys.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::string text = encodeShapeKeys(decodeShapeKeys(fuzz::textOf(data, size)));
  if (encodeShapeKeys(decodeShapeKeys(text)) != text) fuzz::broken();
  return 0;
}
