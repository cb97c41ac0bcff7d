// Any text may arrive as an effect's graph parameter. Decoding must never crash or hang, and a
// graph it accepts must store and read back as the same graph.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/model/StateBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<nuvrel::Graph> graph = nuvrel::decodeStateBlob(text, &error);
  if (!graph) {
    if (error.empty()) __builtin_trap();  // every refusal says why
    return 0;
  }
  for (std::size_t limit : {std::size_t(32768), std::size_t(0)}) {
    std::string blob = nuvrel::encodeStateBlob(*graph, limit);
    std::optional<nuvrel::Graph> again = nuvrel::decodeStateBlob(blob);
    if (!again || !again->sameAs(*graph)) __builtin_trap();
    if (nuvrel::encodeStateBlob(*again, limit) != blob) __builtin_trap();
  }
  return 0;
}
