#pragma once

// Names read from stored graphs, recovery files and the host end up in messages that a terminal,
// a log viewer or the editor shows. A name may hold anything, terminal escape sequences included:
// printed raw, "\x1b]0;...\x07" retitles the window and "\x1b[2J" clears the screen. Every message
// that shows such a name shows it through here.

#include <string>
#include <string_view>

namespace nuvrel {

// `text` with every control character (C0, DEL and the C1 range U+0080 to U+009F) and every byte
// that is not part of valid UTF-8 written as "\x" and two lower-case hex digits per byte, so that
// what is shown is one line of visible characters. Other text, non-ASCII letters included, stays.
std::string printableText(std::string_view text);

// A stored name as messages quote it: printableText between double quotes.
std::string quotedName(std::string_view name);

}  // namespace nuvrel
