#pragma once

// Names read from stored graphs, recovery files and the host end up in messages that a terminal,
// a log viewer or the editor shows. A name may hold anything, terminal escape sequences included:
// printed raw, "\x1b]0;...\x07" retitles the window and "\x1b[2J" clears the screen. A name may
// also be megabytes long, and a message that quotes it whole on every frame floods the terminal
// and the log. Every message that shows such a name shows it through here.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

// The most bytes of a stored text a message quotes; a longer text is quoted as its start.
inline constexpr std::size_t kQuoteBytes = 80;
// The most bytes of a path a message shows: every path the system itself can open fits whole.
inline constexpr std::size_t kPathQuoteBytes = 4096;

// `text` with every control character (C0, DEL and the C1 range U+0080 to U+009F) and every byte
// that is not part of valid UTF-8 written as "\x" and two lower-case hex digits per byte; every
// invisible character that reorders, breaks or disguises text (each code point Unicode gives the
// Default_Ignorable_Code_Point property, each format character of general category Cf, and the line
// and paragraph separators U+2028 and U+2029: the bidirectional marks, overrides and isolates, the
// zero-width characters, the soft hyphen, the Hangul fillers, the variation selectors, the
// interlinear annotation marks, the tag characters among them) as "\u" and four lower-case hex
// digits, and one past U+FFFF as "\U" and eight; and a backslash as two, so that "\x01" shown comes
// only from the byte 0x01 and never from the four characters typed. What is shown is one line of
// visible characters in the order stored. Other text, non-ASCII letters included, stays. The
// terminal, the logs and the editor's window all show stored text through this, and so does every
// text a plug-in or another program hands over: it is shown as given, never read for escapes.
std::string printableText(std::string_view text);

// printableText of `text` when it holds at most `most` bytes; else of its first whole characters
// within `most` bytes, then "…" and the text's length: "Blur Blur Bl… (5242880 bytes)".
std::string excerptText(std::string_view text, std::size_t most = kQuoteBytes);

// Of `text`, its first whole characters within `most` bytes, and its last: a cut never falls
// inside a character, so an excerpt shows no broken bytes that the text does not hold.
std::string_view leadWithin(std::string_view text, std::size_t most);
std::string_view tailWithin(std::string_view text, std::size_t most);

// A stored name as messages quote it: its excerpt between double quotes, the length after them:
// "\"Blur\"", or "\"Blur Blur Bl…\" (5242880 bytes)". A message whose wording quotes with
// another mark gives it as `quote`.
std::string quotedName(std::string_view name, char quote = '"');

// A path as messages show it: excerptText within kPathQuoteBytes.
std::string printablePath(const std::filesystem::path& path);

// A whole message made of parts already shown through the functions above, made safe as one line
// for the terminal or a log: controls, broken UTF-8 and invisible characters escaped as
// printableText escapes them, backslashes left as they are, so that the parts read as they were
// shown. The last guard before text leaves the program; it changes nothing of printableText's
// output. A text past `most` bytes is cut as excerptText cuts it.
std::string printableLine(std::string_view text, std::size_t most = std::string_view::npos);

// A sentence said as part of another one: without the full stop it may end with, so that the
// sentence around it ends once ("…: No space left on device.", not "device..").
std::string_view withoutFullStop(std::string_view sentence);

// `count` and the noun for that many: "1 frame", "2 frames", "0 frames".
std::string countOf(std::size_t count, std::string_view one, std::string_view many);

// The first `named` of `count` like items, listed ("A", "A and B", "A, B and C"), and past them
// the rest counted: "A, B, C and 7 more". `named` holds the names of the first items only.
std::string namedFew(const std::vector<std::string>& named, std::size_t count);

// How many like items a message names before it counts the rest.
inline constexpr std::size_t kNamedItems = 3;

}  // namespace nuvrel
