// Pasted node texts come from any program's clipboard. Reading one must never crash, nor may the
// walks over the graph it accepts; a text that holds the clipboard's key and is refused says why,
// since the user who pastes it sees nothing happen otherwise.
#include <string_view>

#include "engine/model/NodeClipboard.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const std::string_view text = nuvrel::fuzz::textOf(data, size);
  auto clipboard = nuvrel::nodesFromClipboard(text, &error);
  const std::size_t key = text.find("\"quenmarkNodes\"");
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // A JSON object that names the key among its first bytes is the clipboard's, however damaged.
  if (!clipboard && error.empty() && key != std::string_view::npos && start != std::string_view::npos &&
      text[start] == '{' && key == start + 1)
    nuvrel::fuzz::broken();
  if (clipboard) {
    clipboard->graph.evaluationOrder();
    clipboard->graph.contentHashes();
  }
  return 0;
}
