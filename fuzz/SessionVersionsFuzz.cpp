// The versions file beside a session's trail is read when its crash is collected: whatever it
// holds, reading it must never crash.
#include "engine/crashtrail/VersionRecord.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  crashtrail::readSessionVersions(fuzz::fileOf("zelv-1.versions", fuzz::textOf(data, size)));
  return 0;
}
