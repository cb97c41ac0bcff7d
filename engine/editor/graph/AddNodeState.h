#pragma once

// What the Add Node popup keeps between frames: whether it adds or replaces, the search text and
// which of the matches is highlighted.

#include <cstdint>
#include <string>

namespace nuvrel::editor {

struct AddNodeState {
  // The node the popup will replace; 0: the popup adds.
  std::uint32_t replaceTarget = 0;
  // Opens the popup on the next toolbar draw (the node menu asks from inside another popup).
  bool openRequested = false;
  // Put into the search field when the popup opens.
  std::string searchPrefill;
  char searchBuffer[128] = {};
  // The lower-cased search text of the previous frame.
  std::string lastQuery;
  int highlighted = 0;
  // Highlight moves asked for by the arrow keys during this frame.
  int searchDelta = 0;
  bool scrollToHighlighted = false;
};

}  // namespace nuvrel::editor
