// The host hands its texts as wide characters, in buffers it may fill without a NUL: turning one
// into UTF-8 must never read past the buffer and always gives valid UTF-8.
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/avx/AcfText.h"

namespace {

bool validUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of exactly the characters given, so that a read past its end is caught.
  std::vector<wchar_t> text(size / sizeof(wchar_t));
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
  if (!validUtf8(acf::toUtf8(text.data(), text.size()))) nuvrel::fuzz::broken();
  return 0;
}
