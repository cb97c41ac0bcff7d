/*
 * Opens the default X display and ties closing the connection to the end of the object that owns
 * it.
 */
#include <X11/Xlib.h>

#include "platform/window/GlWindow.h"

namespace nuvrel::window {

std::unique_ptr<DisplayHold> DisplayHold::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<DisplayHold>(new DisplayHold(display));
}

DisplayHold::~DisplayHold() { XCloseDisplay(static_cast<Display*>(display_)); }

}  // namespace nuvrel::window
