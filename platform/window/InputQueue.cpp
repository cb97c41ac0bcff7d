#include "platform/window/InputQueue.h"

#include <algorithm>

namespace nuvrel::window {

void InputQueue::push(const InputEvent& event) {
  if (event.kind == InputKind::Key && (event.repeat || !event.down)) dropWaitingRepeats(event.code);
  pending_.push_back(event);
}

void InputQueue::dropWaitingRepeats(int key) {
  // Only the repeats since the key's last press or release still waiting: a press never goes.
  for (auto at = pending_.end(); at != pending_.begin();) {
    --at;
    if (at->kind != InputKind::Key || at->code != key) continue;
    if (!at->repeat) break;
    at = pending_.erase(at);
  }
}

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
