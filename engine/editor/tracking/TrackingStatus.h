#pragma once

// The tracking status line as the panels draw it: the frame numbers where a track was lost stand
// out in orange, the rest is grey.

#include <string>
#include <vector>

#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor::detail {

// Every "lost at frame " with the digits after it is one orange span; the text between is grey.
std::vector<ui::TextSpan> trackingStatusSpans(const std::string& status);
void trackingStatusText(const std::string& status);

}  // namespace nuvrel::editor::detail
