/*
 * Keeps input events in arrival order and cuts them into frames. Pushing first drops repeats that
 * have gone stale and, for presses, queues the modifier changes that were missed; taking a frame
 * then moves events off the front until one would hide an earlier change. The held-modifier bits
 * follow what was pushed, not what frames have taken.
 */
#include "platform/window/InputQueue.h"

#include <algorithm>

namespace nuvrel::window {

void InputQueue::push(const InputEvent& event) {
  if (event.kind == InputKind::Key && (event.repeat || !event.down)) dropWaitingRepeats(event.code);
  if (event.kind == InputKind::Key && isModifierKey(event.code)) {
    const unsigned bit = 1u << (event.code - kFirstModifierKey);
    modifierKeysDown_ = event.down ? modifierKeysDown_ | bit : modifierKeysDown_ & ~bit;
  }
  pending_.push_back(event);
}

void InputQueue::push(const InputEvent& event, int heldModifiers) {
  const bool press = event.down && (event.kind == InputKind::Button ||
                                    (event.kind == InputKind::Key && !isModifierKey(event.code)));
  // Corrections go in ahead of the press, so the frame that sees the press already has its
  // modifiers.
  if (press) matchModifiers(heldModifiers);
  push(event);
}

void InputQueue::matchModifiers(int heldModifiers) {
  // Each modifier has a left and a right key, four numbers apart; a missed press is the left one's.
  const int modifiers[] = {ModShift, ModCtrl, ModAlt, ModSuper};
  // With left Shift (340) down in the bits and `heldModifiers` 2 (Ctrl), the first round queues a
  // release of 340 and the second a press of 341.
  for (int i = 0; i < 4; ++i) {
    const int keys[] = {kFirstModifierKey + i, kFirstModifierKey + 4 + i};
    const bool held = (heldModifiers & modifiers[i]) != 0;
    bool queued = false;
    for (const int key : keys) {
      if ((modifierKeysDown_ >> (key - kFirstModifierKey) & 1u) == 0) continue;
      queued = true;
      if (!held) push({InputKind::Key, key, false});
    }
    if (held && !queued) push({InputKind::Key, keys[0], true});
  }
}

void InputQueue::dropWaitingRepeats(int key) {
  // Only the repeats since the key's last press or release still waiting: a press never goes.
  for (auto at = pending_.end(); at != pending_.begin();) {
    --at;
    if (at->kind != InputKind::Key || at->code != key) continue;
    // Going back past a press or release would reach repeats of an earlier hold.
    if (!at->repeat) break;
    at = pending_.erase(at);
  }
}

std::vector<InputEvent> InputQueue::takeFrame(Typing typing) {
  std::vector<InputEvent> frame;
  std::vector<int> keysChanged, buttonsChanged;
  bool typed = false, keyPressed = false;
  const auto seen = [](const std::vector<int>& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  while (!pending_.empty()) {
    const InputEvent& event = pending_.front();
    const bool character = event.kind == InputKind::Character;
    // A held character ends the frame even at the front, so later events wait behind it.
    if ((character && typing == Typing::Hold) || (typed && !character && typing == Typing::Last)) break;
    typed = typed || character;
    if (event.kind == InputKind::Button) {
      if (seen(buttonsChanged, event.code)) break;
      buttonsChanged.push_back(event.code);
    } else {
      if (!buttonsChanged.empty()) break;
      if (event.kind == InputKind::Key) {
        const bool modifier = isModifierKey(event.code);
        // A tap of one key therefore takes two frames: its release finds the code already in
        // `keysChanged`.
        if (seen(keysChanged, event.code) || (modifier && keyPressed)) break;
        keysChanged.push_back(event.code);
        keyPressed = keyPressed || (event.down && !modifier);
      }
    }
    frame.push_back(event);
    pending_.pop_front();
  }
  return frame;
}

void InputQueue::putBack(const std::vector<InputEvent>& events) {
  // The modifier bits stay as they are, since these events were counted when first pushed.
  pending_.insert(pending_.begin(), events.begin(), events.end());
}

}  // namespace nuvrel::window
