#include "platform/window/InputQueue.h"

#include <algorithm>

namespace nuvrel::window {

void InputQueue::push(const InputEvent& event) { pending_.push_back(event); }

std::vector<InputEvent> InputQueue::takeFrame() {
  std::vector<InputEvent> frame;
  std::vector<int> keysChanged, buttonsChanged;
  const auto seen = [](const std::vector<int>& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  while (!pending_.empty()) {
    const InputEvent& event = pending_.front();
    if (event.kind == InputKind::Button) {
      if (seen(buttonsChanged, event.code)) break;
      buttonsChanged.push_back(event.code);
    } else {
      if (!buttonsChanged.empty()) break;
      if (event.kind == InputKind::Key) {
        if (seen(keysChanged, event.code)) break;
        keysChanged.push_back(event.code);
      }
    }
    frame.push_back(event);
    pending_.pop_front();
  }
  return frame;
}

}  // namespace nuvrel::window
