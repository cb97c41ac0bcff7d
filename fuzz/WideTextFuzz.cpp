// The host hands its texts as wide characters, in buffers it may fill without a NUL: turning one
// into UTF-8 must never read past the buffer and always gives valid UTF-8.
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/avx/AcfText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of exactly the characters given, so that a read past its end is caught.
  std::vector<wchar_t> text(size / sizeof(wchar_t));
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
  if (!nuvrel::fuzz::validUtf8(acf::toUtf8(text.data(), text.size()))) nuvrel::fuzz::broken();
  return 0;
}
