#pragma once

struct GLFWwindow;

// X errors about a window that was destroyed from outside (a tool or a window manager that
// destroys instead of asking to close). Xlib's own handler ends the whole process at the first
// such error, which here would be the host; these are caught and the window is noted as lost.
namespace nuvrel::window::x11 {

// Catches from now on the errors about the window and its GL drawable. Also after the window is
// gone: errors may arrive late. Errors about anything else go to the handler that was there.
void watch(GLFWwindow* window);
// Puts the catching handler back when someone (GLFW does, around some of its calls) replaced it.
void keepHandler();
// An error about the window has come: it no longer exists on the display.
bool lost(GLFWwindow* window);
// Asks the display about the window, so that a window destroyed since is known as lost before the
// next frame is drawn into it (drawing into a window that is gone can take the GL driver forever).
void probe(GLFWwindow* window);
// After its owner destroyed the window: a lost window's late errors stay caught.
void forget(GLFWwindow* window);

}  // namespace nuvrel::window::x11
