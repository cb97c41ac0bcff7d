#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Bug reports and feature requests apart from the window that writes them: the report, the rules
// it must meet before it is sent, the one JSON text that is both the request body and a saved
// report file, and the readers of the site's replies. No state, no lock, no file access.
namespace nuvrel {

enum class FeedbackKind : std::int32_t { BugReport = 0, FeatureRequest = 1 };

// The machine and rendering set-up a report describes.
struct FeedbackSystem {
  std::string os;
  std::string osVersion;
  std::string arch;
  std::string gpu;
  std::string render;
  std::string host;
  std::string hostVersion;
};

struct FeedbackReport {
  FeedbackKind kind = FeedbackKind::BugReport;
  std::string uuid;
  std::string created;
  std::string title;  // as typed: trimmed when checked and written
  std::string description;
  std::string name;
  std::string email;
  std::string version;
  std::int32_t build = 0;
  std::string commit;
  std::string where;
  FeedbackSystem system;
  std::optional<std::string> graphJson;  // only when the user leaves the graph attached
  std::int32_t nodeCount = 0;
  std::vector<std::string> missingPlugins;  // sorted, without repeats
};

// Why a report or one of its fields was refused, by the checks here or by the site. `field` names
// the field by its place in the request JSON ("title", "description", "contact.name",
// "contact.email").
struct FeedbackError {
  std::string code;
  std::string field;
  std::string message;
};

// os, osVersion and arch of this machine; the rest is the caller's to fill.
FeedbackSystem currentSystem();
// The site's endpoint for the kind; any kind but BugReport counts as a feature request.
std::string feedbackUrl(FeedbackKind kind);
// A random version-4 UUID, 36 lower-case characters.
std::string newUuid();
// Now in UTC, "%Y-%m-%dT%H:%M:%SZ".
std::string utcTimestamp();
// Without leading and trailing spaces, tabs, line feeds and carriage returns (nothing else counts).
std::string_view trimText(std::string_view text);
// Code points of valid UTF-8: every byte that is not a continuation byte.
std::size_t utf8Length(std::string_view text);

// The first rule the trimmed fields break, or nothing when the report may be sent.
std::optional<FeedbackError> checkFeedback(const FeedbackReport& report);
// One line, every object's members in byte order of their keys, invalid UTF-8 as U+FFFD.
std::string feedbackRequestJson(const FeedbackReport& report);
// The site's string "id" of an accepted report; empty for anything else.
std::string feedbackReplyId(std::string_view body);
// The site's "error" object of a refusal; nothing when the body has none.
std::optional<FeedbackError> feedbackReplyError(std::string_view body);

}  // namespace nuvrel
