#pragma once

// The host-facing log, avx.log in the support directory: one line per event, local time, two
// spaces and the text. Inside the host nothing can be printed, so this file is what a support
// engineer reads. Also the filters that keep per-frame events from flooding it, and the
// diagnostics that notice when the host renders a graph the editor wrote.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/trust/SupportDirectory.h"
#include "platform/avx/acf_types.h"

namespace zelv {

// A log that its next line would take past this keeps its newest lines within half of it.
inline constexpr std::uintmax_t kAvxLogLimit = nuvrel::kAvxLogLimit;
// The most bytes of a caller's text a line holds; a longer text is cut there and its length told.
inline constexpr std::size_t kAvxLineBytes = nuvrel::kAvxLineBytes;

std::filesystem::path avxLogPath();

// Appends one line. Never throws; a file that cannot be written loses the line.
void logAvx(std::string_view text);
// The same for what must not be lost when the log can't take it (what a start found of the
// program's folders, a file found with more than one name): a line that can't be written goes to
// the error output instead, and so does one for a support folder that is refused, with why (see
// nuvrel::appendToAvxLogOrSay).
void logAvxOrSay(std::string_view text);

// Logs "topic: text" only when the text differs from the last one logged for the topic, at most
// 300 times a topic.
void logAvxChange(std::string_view topic, std::string_view text);

// True exactly when `key` is new for `topic` and the topic holds fewer than 64 keys.
bool firstSeen(std::string_view topic, std::string_view key);

// "Realtime" for the host's realtime attribute, else the 8-4-4-4-12 form in upper case.
std::string describeUid(const acfUID& uid);

// Lost-save diagnostics: the editor reports its window, its live saves and its save with OK;
// the graph effect's render reports each graph text it read.
using DiagnosticClock = std::chrono::steady_clock;
void noteWindowOpen(bool open);
void notePushed(std::string_view blob);
void noteSaved(std::string_view blob, std::vector<std::filesystem::path> files);
void noteRendered(std::string_view blob);

// The same with the moment given, for callers that already hold it.
void noteWindowOpenAt(bool open, DiagnosticClock::time_point now);
void noteSavedAt(std::string_view blob, std::vector<std::filesystem::path> files,
                 DiagnosticClock::time_point now);
void noteRenderedAt(std::string_view blob, DiagnosticClock::time_point now);

}  // namespace zelv
