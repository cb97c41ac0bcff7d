#include "engine/updates/FeedbackForm.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/Graph.h"
#include "engine/model/GraphJson.h"
#include "engine/model/PrintableText.h"
#include "engine/updates/ReleaseList.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel {

namespace {

constexpr double kThanksSeconds = 8;
constexpr double kFailureNoticeSeconds = 12;

std::string kindText(FeedbackKind kind) {
  return kind == FeedbackKind::BugReport ? "Your bug report" : "Your feature request";
}

std::string renderName(std::string_view backend) {
  if (backend == "cuda") return "CUDA";
  if (backend == "opencl") return "OpenCL";
  if (backend == "metal") return "Metal";
  return "CPU";
}

std::vector<std::string> missingPlugins(const Graph& graph, const FeedbackEnvironment& environment) {
  std::set<std::string> ids;
  if (!environment.pluginUnavailable) return {};
  for (const Node& node : graph.nodes)
    if (node.kind == NodeKind::Effect && !node.plugin.id.empty() && environment.pluginUnavailable(node.id))
      ids.insert(node.plugin.id);
  return {ids.begin(), ids.end()};
}

void beginReport(FeedbackState& state) {
  if (state.uuid.empty()) state.uuid = newUuid();
  if (state.created.empty()) state.created = utcTimestamp();
}

std::string refusalMessage(FeedbackState& state, const HttpResponse& response) {
  const std::string host = siteHostName();
  const std::optional<FeedbackError> error = feedbackReplyError(response.body);
  if (response.status == 400 && error && error->code == "invalid_field") {
    state.field = error->field;
    return !error->message.empty() ? error->message : host + " didn't accept the " + error->field + ".";
  }
  if (error && error->code == "unsupported_schema")
    return "This Zelvo is too old to send reports: update it, or Save to File.";
  if (response.status == 429) {
    const long long minutes = retryMinutes(response.retryAfter);
    return "Too many reports from this computer. Try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
  }
  if (response.status == 413)
    return "The report is too big to send. Untick \"Send node tree data\" and send again, or Save to File.";
  return host + " couldn't take the report right now (" + std::to_string(response.status) +
         "). Try again, or Save to File.";
}

void acceptReply(FeedbackState& state, const HttpResponse& response, double now) {
  state.reportId = feedbackReplyId(response.body);
  state.message = "Thanks! " + kindText(state.kind) +
                  (state.reportId.empty() ? " was received." : " is " + state.reportId + ".");
  state.messageIsError = false;
  state.title.clear();
  state.description.clear();
  state.uuid = newUuid();
  state.created.clear();
  state.close = state.visible;
  state.notice = state.message;
  state.noticeIsError = false;
  state.noticeUntil = now + kThanksSeconds;
}

}  // namespace

FeedbackFormTexts feedbackFormTexts(FeedbackKind kind, bool sendGraph) {
  const bool bug = kind == FeedbackKind::BugReport;
  FeedbackFormTexts texts;
  texts.kindText = kindText(kind);
  texts.titleHint = bug ? "What went wrong, in a few words" : "What you'd like, in a few words";
  texts.descriptionPlaceholder = bug ? "What did you do, what happened, and what did you expect?"
                                     : "What should Zelvo do, and how would you use it?";
  texts.graphTickLabel =
      bug ? "Send node tree data for bug evaluation" : "Send node tree data for evaluation";
  texts.graphTooltip =
      "Your whole node graph with every setting: the plug-ins and their versions, keyframes, roto\n"
      "shapes, tracking data. Node names and settings can include clip, LUT or project names.";
  texts.graphNote = sendGraph ? "Your node graph is attached to this report. Its node names and settings can "
                                "include clip, LUT or project names."
                              : "Your node graph is not attached to this report.";
  return texts;
}

std::string feedbackPrivacyUrl() { return siteBaseAddress() + "/privacy"; }

FeedbackReport feedbackReport(const FeedbackState& state, const Graph& graph,
                              const FeedbackEnvironment& environment) {
  FeedbackReport report;
  report.kind = state.kind;
  report.uuid = state.uuid;
  report.created = state.created.empty() ? utcTimestamp() : state.created;
  report.title = state.title;
  report.description = state.description;
  report.name = state.name;
  report.email = state.email;
  report.version = environment.version;
  report.build = buildNumber(environment.build);
  report.commit = environment.commit;
  report.where = environment.hostKind;
  report.system = currentSystem();
  report.system.render = renderName(graph.settings.backend);
  report.system.gpu = environment.gpuName;
  if (environment.hostKind == "media_composer") {
    report.system.host = "Avid Media Composer";
    report.system.hostVersion = environment.hostVersion;
  }
  if (state.sendGraph) {
    report.graphJson = graphToJson(graph, -1);
    report.nodeCount = std::int32_t(graph.nodes.size());
    report.missingPlugins = missingPlugins(graph, environment);
  }
  return report;
}

void openFeedbackPopup(FeedbackState& state) {
  state.open = false;
  if (state.uuid.empty()) state.uuid = newUuid();
  state.close = false;
  state.noticeUntil = 0;
  if (!state.job && !state.messageIsError) {
    state.message.clear();
    state.reportId.clear();
  }
}

void sendFeedback(FeedbackState& state, const Graph& graph, const FeedbackEnvironment& environment) {
  if (state.job) return;
  beginReport(state);
  const FeedbackReport report = feedbackReport(state, graph, environment);
  state.reportId.clear();
  if (const std::optional<FeedbackError> error = checkFeedback(report)) {
    state.message = error->message;
    state.messageIsError = true;
    state.field = error->field;
    return;
  }
  std::string body = feedbackRequestJson(report);
  if (body.size() > kFeedbackBodyLimit) {
    state.message =
        "The node tree is too big to send. Untick \"Send node tree data\" and send again, or Save to File.";
    state.messageIsError = true;
  } else {
    HttpRequest request =
        siteRequest("POST", feedbackUrl(report.kind), kFeedbackSeconds, kFeedbackReplyLimit);
    request.body = std::move(body);
    state.job = startHttpJob(std::move(request), nullptr);
    state.message = "Sending...";
    state.messageIsError = false;
  }
  state.field.clear();
}

void pollFeedback(FeedbackState& state, double now) {
  if (!state.job || !state.job->finished.load(std::memory_order_acquire)) return;
  const HttpResponse response = std::exchange(state.job, nullptr)->response;
  state.messageIsError = true;
  state.field.clear();
  if (response.status == 200 || response.status == 201) {
    acceptReply(state, response, now);
    return;
  }
  if (response.status == 0) {
    state.message = "Couldn't reach " + siteHostName() + " (" + response.error +
                    "). Your report is still here: try again, or Save to File.";
  } else {
    state.message = refusalMessage(state, response);
  }
  if (!state.visible) {
    state.notice = kindText(state.kind) + " wasn't sent. Click the bug button to see why.";
    state.noticeIsError = true;
    state.noticeUntil = now + kFailureNoticeSeconds;
  }
}

FeedbackReport prepareFeedbackFile(FeedbackState& state, const Graph& graph,
                                   const FeedbackEnvironment& environment) {
  beginReport(state);
  return feedbackReport(state, graph, environment);
}

std::string feedbackFileName(const FeedbackReport& report) {
  return std::string(report.kind == FeedbackKind::BugReport ? "Zelvo bug report "
                                                            : "Zelvo feature request ") +
         report.created.substr(0, 10) + ".json";
}

bool writeFeedbackFile(FeedbackState& state, const FeedbackReport& report,
                       const std::filesystem::path& path) {
  // Replaced whole, never written through a link planted at the name the user chose.
  const bool written = replaceFileAlongPath(path, feedbackRequestJson(report));
  state.messageIsError = !written;
  state.field.clear();
  state.message = written ? "Saved. Send the file to Quenmark, or upload it on " + siteHostName() +
                                ", when you're online."
                          : "Couldn't write " + printablePath(path) + ".";
  return written;
}

std::string feedbackStatusLine(const FeedbackState& state) {
  return state.field.empty() || !state.messageIsError ? state.message : std::string();
}

std::string feedbackFieldError(const FeedbackState& state, std::string_view field) {
  return state.messageIsError && state.field == field ? state.message : std::string();
}

std::string feedbackNotice(const FeedbackState& state, double now, bool shortForm) {
  if (state.notice.empty() || now >= state.noticeUntil) return {};
  if (!shortForm) return state.notice;
  if (state.noticeIsError) return "Report not sent";
  return state.reportId.empty() ? "Thanks!" : "Thanks! " + state.reportId;
}

long long retryMinutes(std::string_view retryAfter) {
  // Anything past a year is as good as a year; the cap keeps the sum from overflowing.
  constexpr long long kLongestWait = 366LL * 24 * 3600;
  long long seconds = 0;
  for (char c : retryAfter) {
    if (c < '0' || c > '9') break;
    seconds = std::min(seconds * 10 + (c - '0'), kLongestWait);
  }
  return (std::max(seconds, 60LL) + 59) / 60;
}

}  // namespace nuvrel
