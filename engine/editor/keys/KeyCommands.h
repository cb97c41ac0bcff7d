#pragma once

// The editor's command queue: comma-separated command words from a driver outside the window,
// run one a UI frame so that a long list never stalls a frame.

#include <string>
#include <vector>

namespace nuvrel::editor {

// Appends every non-empty piece between commas, as it is: commands are not trimmed.
void queueKeyCommands(std::vector<std::string>& queue, const std::string& text);
// Removes and returns the oldest command; empty when none is queued.
std::string takeKeyCommand(std::vector<std::string>& queue);

}  // namespace nuvrel::editor
