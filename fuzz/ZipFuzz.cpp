// Engine packages arrive as zip archives from the network. Reading one must never crash, never
// hand out an unsafe name and never give more bytes than the limit allows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/model/Zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 1 << 20;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto entries = nuvrel::readZip(bytes, kLimit, &error);
  if (!entries) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  std::size_t total = 0;
  for (const nuvrel::ZipEntry& e : *entries) {
    if (!nuvrel::isSafeArchivePath(e.name)) __builtin_trap();
    total += e.data.size();
  }
  if (total > kLimit) __builtin_trap();
  return 0;
}
