// The graph JSON reader sees documents from clipboards, recovery files and host projects. It
// must refuse bad ones with a message, and what it accepts must write and read back unchanged.
// The walks over the accepted graph run too, since such graphs may hold cycles and odd ids.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/model/GraphJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<nuvrel::Graph> graph = nuvrel::graphFromJson(text, &error);
  if (!graph) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  std::optional<nuvrel::Graph> again = nuvrel::graphFromJson(nuvrel::graphToJson(*graph, -1));
  if (!again || !again->sameAs(*graph)) __builtin_trap();
  graph->evaluationOrder();
  graph->contentHashes();
  graph->separateSharedIds();
  return 0;
}
