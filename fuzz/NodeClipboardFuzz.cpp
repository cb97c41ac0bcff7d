// Pasted node texts come from any program's clipboard. Reading one must never crash, nor may the
// walks over the graph it accepts.
#include "engine/model/NodeClipboard.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto clipboard = nuvrel::nodesFromClipboard(nuvrel::fuzz::textOf(data, size), &error);
  if (clipboard) {
    clipboard->graph.evaluationOrder();
    clipboard->graph.contentHashes();
  }
  return 0;
}
