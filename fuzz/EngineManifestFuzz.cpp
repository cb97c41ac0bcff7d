// An engine's manifest comes inside a downloaded package and from the engines folder: reading it
// must never crash, and a manifest it reads writes a text that reads back the same, but for the
// control characters the writer leaves out.
#include <algorithm>

#include "engine/updates/EngineChoice.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string printable(std::string text) {
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::optional<EngineManifest> manifest = parseEngineManifest(fuzz::textOf(data, size));
  if (!manifest) return 0;
  isPlainName(manifest->file);
  const std::optional<EngineManifest> again = parseEngineManifest(engineManifestJson(*manifest));
  // A version or file made of control characters alone is written empty, which no manifest may be.
  if (printable(manifest->version).empty() || printable(manifest->file).empty()) return 0;
  if (!again || again->file != printable(manifest->file) || again->version != printable(manifest->version) ||
      again->build != manifest->build || again->shellApi != manifest->shellApi)
    fuzz::broken();
  return 0;
}
