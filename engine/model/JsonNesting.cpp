/*
 * One pass over the bytes keeps a depth count and an in-string flag; bracket kinds are not
 * matched.
 */
#include "engine/model/JsonNesting.h"

namespace nuvrel {

bool jsonNestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (depth >= limit) return true;
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closers at depth 0 are ignored, or they would offset later openers.
      --depth;
    }
  }
  return false;
}

}  // namespace nuvrel
