#pragma once

#include <string>
#include <vector>

// Handing things to the desktop: starting a helper program such as xdg-open.
namespace nuvrel::window {

// Starts `program` (looked up on PATH) with the arguments, straight, without a shell, so no text
// in them is ever read as a command. Does not wait for it; its exit is collected in the
// background. False when it could not be started.
bool launchDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace nuvrel::window
