// Trail files of dead sessions are read at the next start, in any of their formats and however a
// crash left them: reading one must never crash.
#include "engine/crashtrail/Collection.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  crashtrail::readTrailFile(fuzz::fileOf("zelv-1.trail", fuzz::textOf(data, size)));
  return 0;
}
