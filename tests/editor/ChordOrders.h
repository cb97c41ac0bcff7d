#pragma once

#include <functional>
#include <sstream>
#include <string>

#include "engine/editor/core/ImGuiCompat.h"

// Ctrl and a chord's key, pressed and released in each order the window system may hand them over
// between two UI frames, for the tests of whoever reads a chord.
namespace nuvrel::editor::testing {

// "c" Ctrl, "k" the chord's key, "+" down, "-" up, "|" a frame drawn. `acts` is whether Ctrl was
// down when the key went down, read off the script by hand.
struct ChordOrder {
  const char* script;
  bool acts;
};

inline constexpr ChordOrder kChordOrders[] = {
    {"c+ k+ c- k- |", true},   {"c+ k+ k- c- |", true},   {"c+ c- k+ k- |", false},
    {"k+ c+ c- k- |", false},  {"k+ c+ k- c- |", false},  {"k+ k- c+ c- |", false},
    {"c+ | k+ c- k- |", true}, {"c+ | k+ k- c- |", true}, {"c+ | c- k+ k- |", false},
    {"c+ k+ | c- k- |", true}, {"c+ k+ | k- c- |", true}, {"k+ | c+ k- c- |", false},
};

// Plays the script: `key` queues a press or release (of Left Ctrl or `chordKey`), `frame` draws one.
inline void playChordOrder(const ChordOrder& order, im::Key chordKey,
                           const std::function<void(im::Key, bool)>& key,
                           const std::function<void()>& frame) {
  std::istringstream steps(order.script);
  for (std::string step; steps >> step;) {
    if (step == "|") {
      frame();
    } else {
      key(step[0] == 'c' ? im::Key_LeftCtrl : chordKey, step[1] == '+');
    }
  }
}

}  // namespace nuvrel::editor::testing
