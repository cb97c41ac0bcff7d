// Pasted roto texts come from any program's clipboard; reading one must never crash.
#include "engine/model/RotoClipboard.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  (void)nuvrel::rotoFromClipboard(nuvrel::fuzz::textOf(data, size), &error);
  return 0;
}
