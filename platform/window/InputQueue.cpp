#include "platform/window/InputQueue.h"

#include <algorithm>

namespace nuvrel::window {

void InputQueue::push(const InputEvent& event) { pending_.push_back(event); }

std::vector<InputEvent> InputQueue::takeFrame(Typing typing) {
  std::vector<InputEvent> frame;
  std::vector<int> keysChanged, buttonsChanged;
  bool typed = false;
  const auto seen = [](const std::vector<int>& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  while (!pending_.empty()) {
    const InputEvent& event = pending_.front();
    const bool character = event.kind == InputKind::Character;
    if ((character && typing == Typing::Hold) || (typed && !character && typing == Typing::Last)) break;
    typed = typed || character;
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

void InputQueue::putBack(const std::vector<InputEvent>& events) {
  pending_.insert(pending_.begin(), events.begin(), events.end());
}

}  // namespace nuvrel::window
