#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/updates/Feedback.h"
#include "engine/updates/HttpJob.h"

// The editor's bug reports and feature requests: the state of the feedback popup, the report it
// assembles, its send on an HTTP job, the reply turned into messages and a footer notice, and the
// saved report file. The popup draws this state; everything here runs on the editor's thread.
namespace nuvrel {

struct Graph;

// Reports of up to 15 MiB are sent; anything bigger is only saved.
constexpr std::size_t kFeedbackBodyLimit = 15728640;
constexpr std::uint64_t kFeedbackReplyLimit = std::uint64_t(64) << 20;
constexpr int kFeedbackSeconds = 60;

struct FeedbackState {
  bool open = false;     // request: open the popup on the next frame
  bool visible = false;  // the popup was open in the current frame
  FeedbackKind kind = FeedbackKind::BugReport;
  std::string title;
  std::string description;
  std::string name;
  std::string email;
  // Attach the edited graph. On by default; the form says plainly that it is attached.
  bool sendGraph = true;
  std::string uuid;
  std::string created;
  std::shared_ptr<HttpJob> job;  // the send in progress
  std::string message;
  bool messageIsError = false;
  std::string field;  // a refused field: its error shows below it instead of on the status line
  std::string reportId;
  bool close = false;  // close the popup on its next frame
  std::string notice;  // for the footer
  bool noticeIsError = false;
  double noticeUntil = 0;  // UI time in seconds
};

// What a report says about the running program, besides the graph. The editor fills it from the
// engine's identity, the application context and the compute device in use.
struct FeedbackEnvironment {
  std::string version;
  std::string build;  // decimal text
  std::string commit;
  std::string hostKind;
  std::string hostVersion;
  std::string gpuName;  // empty without a compute device
  // Whether a node's plug-in is not installed, incompatible or failed to load; empty: none is.
  std::function<bool(std::uint32_t nodeId)> pluginUnavailable;
};

// The texts of the popup that depend on the report's kind and on the graph tick.
struct FeedbackFormTexts {
  std::string kindText;  // "Your bug report" or "Your feature request"
  std::string titleHint;
  std::string descriptionPlaceholder;
  std::string graphTickLabel;
  std::string graphTooltip;
  // Shown under the tick whatever its state: says in plain words whether the graph goes along.
  std::string graphNote;
};

FeedbackFormTexts feedbackFormTexts(FeedbackKind kind, bool sendGraph);
std::string feedbackPrivacyUrl();

// The report as it stands; changes nothing.
FeedbackReport feedbackReport(const FeedbackState& state, const Graph& graph,
                              const FeedbackEnvironment& environment);

// What the popup does when its open request is taken: a report identifier, no close request, the
// footer notice ended; a finished success message goes, an error or "Sending..." stays.
void openFeedbackPopup(FeedbackState& state);
// Validates and starts a send; does nothing while one runs.
void sendFeedback(FeedbackState& state, const Graph& graph, const FeedbackEnvironment& environment);
// Takes a finished send; `now` is the UI time in seconds.
void pollFeedback(FeedbackState& state, double now);

// Saving a report: `prepareFeedbackFile` gives the report (with its identifier and time kept for a
// later send), `feedbackFileName` the name to propose, `writeFeedbackFile` writes the chosen path
// and sets the message.
FeedbackReport prepareFeedbackFile(FeedbackState& state, const Graph& graph,
                                   const FeedbackEnvironment& environment);
std::string feedbackFileName(const FeedbackReport& report);
bool writeFeedbackFile(FeedbackState& state, const FeedbackReport& report, const std::filesystem::path& path);

// The popup's status line: empty when nothing is to be shown there (a field error shows under
// its field instead).
std::string feedbackStatusLine(const FeedbackState& state);
// The error to show under the named field, or empty.
std::string feedbackFieldError(const FeedbackState& state, std::string_view field);
// The footer's notice while it lasts, else empty; `shortForm` for a footer too narrow for it.
std::string feedbackNotice(const FeedbackState& state, double now, bool shortForm);

// Whole minutes to wait after a refusal for too many reports: the Retry-After seconds (a leading
// decimal number, else 0), at least 60, rounded up.
long long retryMinutes(std::string_view retryAfter);

}  // namespace nuvrel
