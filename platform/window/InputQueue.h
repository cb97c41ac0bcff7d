#pragma once

#include <deque>
#include <vector>

// The window's input between two UI frames, handed on a frame at a time. Dear ImGui 1.86 reads
// the state of each key and mouse button once a frame, so a key pressed and released between two
// frames (a quick tap, a key sent by a tool, any tap during a slow frame) would never be seen
// down. The queue keeps every change and lets a frame take only as much as it can see.
namespace nuvrel::window {

enum class InputKind { Key, Button, Character, Move, Scroll };

// The modifier keys, as the window's keyboard numbers them (GLFW's: left Shift, Ctrl, Alt, Super,
// then the right ones), and the modifiers as bits (GLFW's too).
inline constexpr int kFirstModifierKey = 340;
inline constexpr int kLastModifierKey = 347;
constexpr bool isModifierKey(int key) { return key >= kFirstModifierKey && key <= kLastModifierKey; }
enum Modifier : int { ModShift = 1, ModCtrl = 2, ModAlt = 4, ModSuper = 8 };

struct InputEvent {
  InputKind kind = InputKind::Key;
  int code = 0;       // Key: the platform's key number; Button: the button; Character: the code point
  bool down = false;  // Key and Button: pressed (true) or released
  double x = 0.0;     // Move: the pointer's position; Scroll: the wheel's offsets
  double y = 0.0;
  // Key: the window system's own repeat of a key still held (`down` is true). Held keys act again
  // only on these, never on a count of the UI's own clock, so a slow frame repeats nothing.
  bool repeat = false;
};

// How a frame takes typed characters: as they come; last (the frame stops at the first other event
// after one, so typing the frame could not use can go back without passing what came after it);
// or not at all (the field that will take them is still coming).
enum class Typing { Take, Last, Hold };

class InputQueue {
 public:
  // Queues the event. A held key's repeats never pile up behind a slow frame: a repeat takes the
  // place of one of the same key still waiting, and a release drops those waiting before it, so
  // the key stops when it is let go and what comes after it is not held up.
  void push(const InputEvent& event);
  // Queues the event with the modifiers (Modifier bits) the window system says were held at it.
  // Before a key's press or repeat, or a button's press, a modifier whose press or release the
  // queue never got (it changed while another window had the keyboard) is pressed or released.
  void push(const InputEvent& event, int heldModifiers);
  // The events of the next frame, oldest first, taken off the queue. A frame takes them in
  // order and stops at the first that
  //  - changes a key or a mouse button that already changed in this frame (a repeat is a change),
  //  - changes a modifier key after another key's press or repeat in this frame,
  //  - comes after a mouse button's change and is not itself a button's change, or
  //  - is a character, or follows one, that `typing` leaves for later frames,
  // so each change lasts at least one frame, a key acts with the modifiers held when it went down
  // (whoever reads a frame's modifiers sees them as they are at its end), a press acts where the
  // pointer was when it happened and typing after a click goes where the click put the focus. The
  // rest waits for later frames.
  std::vector<InputEvent> takeFrame(Typing typing = Typing::Take);
  // Puts events a frame took but could not use back in front of the rest, in their order.
  void putBack(const std::vector<InputEvent>& events);
  bool empty() const { return pending_.empty(); }

 private:
  void dropWaitingRepeats(int key);
  void matchModifiers(int heldModifiers);

  std::deque<InputEvent> pending_;
  // The modifier keys held as the queued events say, bit (key - kFirstModifierKey).
  unsigned modifierKeysDown_ = 0;
};

}  // namespace nuvrel::window
