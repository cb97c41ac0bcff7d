// The release list comes from the update site: reading it, and choosing a release from what it
// read, must never crash.
#include "engine/updates/ReleaseList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  std::string error;
  const std::optional<ReleaseList> list = parseReleaseList(fuzz::textOf(data, size), &error);
  if (!list && error.empty()) fuzz::broken();
  if (list) {
    newerRelease(*list, platformKey(), "1.0.0", 1, true);
    for (const Release& release : list->releases) updateRoute(release, platformKey(), 1);
  }
  return 0;
}
