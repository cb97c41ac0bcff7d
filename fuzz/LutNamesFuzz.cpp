// The descriptor files beside Avid LUTs are XML from anywhere. Finding the LUT's name must never
// crash or take time out of proportion to the text.
#include "engine/image/AvidLuts.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)nuvrel::avidLutNameFromXml(nuvrel::fuzz::textOf(data, size));
  return 0;
}
