#include "engine/editor/keys/KeyCommands.h"

namespace nuvrel::editor {

void queueKeyCommands(std::vector<std::string>& queue, const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) queue.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::string takeKeyCommand(std::vector<std::string>& queue) {
  if (queue.empty()) return {};
  std::string command = std::move(queue.front());
  queue.erase(queue.begin());
  return command;
}

}  // namespace nuvrel::editor
