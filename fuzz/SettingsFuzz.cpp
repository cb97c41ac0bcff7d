// The settings file is edited by hand. Reading must never crash, and what one write leaves
// reads back unchanged through a second write. (The first write may change a value, since the
// writer keeps stray line breaks out of values.)
#include "engine/model/Settings.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::string_view text = fuzz::textOf(data, size);
  const std::string once = applySettings(text, parseSettings(text));
  const SettingsMap settled = parseSettings(once);
  if (parseSettings(applySettings(once, settled)) != settled) fuzz::broken();
  return 0;
}
