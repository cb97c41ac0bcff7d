#pragma once

// Names read from stored graphs, recovery files and the host end up in messages that a terminal,
// a log viewer or the editor shows. A name may hold anything, terminal escape sequences included:
// printed raw, "\x1b]0;...\x07" retitles the window and "\x1b[2J" clears the screen. Every message
// that shows such a name shows it through here.

#include <string>
#include <string_view>

namespace nuvrel {

// `text` with every control character (C0, DEL and the C1 range U+0080 to U+009F) and every byte
// that is not part of valid UTF-8 written as "\x" and two lower-case hex digits per byte, and every
// invisible character that reorders, breaks or disguises text (the bidirectional marks, embeddings,
// overrides and isolates U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069; the line and
// paragraph separators U+2028 and U+2029; the zero-width U+200B to U+200D, U+2060 to U+2064 and
// U+FEFF) as "\u" and four lower-case hex digits, so that what is shown is one line of visible
// characters in the order stored. Other text, non-ASCII letters included, stays. The terminal, the
// logs and the editor's window all show stored text through this.
std::string printableText(std::string_view text);

// A stored name as messages quote it: printableText between double quotes.
std::string quotedName(std::string_view name);

}  // namespace nuvrel
