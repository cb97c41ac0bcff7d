/*
 * Exercises the logic behind a feedback form: a form state, facts about the running program and a
 * node graph go in, and a report, texts for the user, a saved file or an HTTP request come out.
 * The form state is what ties the calls together. Sending either refuses at once with a message or
 * leaves a job in the state, and a later poll turns the finished job into a message, a refused
 * field, a footer notice and perhaps a request to close the popup. A report's id and date stay in
 * the state through failures, so that a retry is recognisable as the same report, and are replaced
 * or cleared after a success.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "engine/model/Graph.h"
#include "engine/model/GraphJson.h"
#include "engine/updates/FeedbackForm.h"
#include "engine/updates/SiteAddress.h"
#include "tests/model/ScratchFolder.h"
#include "tests/updates/LocalSite.h"

namespace nuvrel {
namespace {

using testing::eventually;

// These must equal the path part of the address that the form posts to, because the local server
// answers and logs by path.
constexpr const char* kBugPath = "/toolshed/zelvo/api/v1/bug-reports";
constexpr const char* kFeaturePath = "/toolshed/zelvo/api/v1/feature-requests";

Node effect(const std::string& pluginId) {
  Node node;
  node.kind = NodeKind::Effect;
  node.plugin.id = pluginId;
  return node;
}

// A filter graph with four effects: two of one missing plug-in, one of another, one without an id.
struct SampleGraph {
  // Adds five nodes to those of the bare filter graph. The two Zeta nodes get separate node ids,
  // so `unavailable` holds four entries although they name just two plug-ins that have an id.
  SampleGraph() {
    graph = Graph::makeFilterGraph();
    for (const char* id : {"com.example.Zeta", "com.example.Alpha", "com.example.Zeta", ""})
      unavailable.insert(graph.addNode(effect(id)));
    graph.addNode(effect("com.quenmark.Glow"));
  }
  Graph graph;
  // Holds node ids, not plug-in ids, since that is what `pluginUnavailable` is asked about.
  std::set<std::uint32_t> unavailable;
};

// The build is text here and becomes a number in the report. With the default empty set, no node
// counts as unavailable.
FeedbackEnvironment environment(const std::set<std::uint32_t>& unavailable = {}) {
  FeedbackEnvironment e;
  e.version = "0.30.0";
  e.build = "83";
  e.commit = "abc1234";
  e.hostKind = "media_composer";
  e.hostVersion = "2024.6";
  e.gpuName = "llvmpipe (OpenCL)";
  // The set is captured by copy, because the default argument is a temporary that is gone once the
  // calling statement ends, while the returned environment may live on in a variable.
  e.pluginUnavailable = [unavailable](std::uint32_t id) { return unavailable.count(id) > 0; };
  return e;
}

// The blanks around the title are deliberate: they show where trimming happens and where it
// doesn't. `uuid` and `created` stay empty, so that preparing a file or sending has to fill them
// in.
FeedbackState writtenReport(FeedbackKind kind = FeedbackKind::BugReport) {
  FeedbackState state;
  state.kind = kind;
  state.title = " Glow flickers ";
  state.description = "Render a glow over 40 frames.";
  state.name = "Ann";
  state.email = "ann@example.com";
  return state;
}

TEST(FeedbackReportTest, IsFilledFromTheFormTheProgramAndTheGraph) {
  SampleGraph sample;
  FeedbackState state = writtenReport();
  state.uuid = "u-1";
  state.created = "2025-03-07T14:05:09Z";
  const FeedbackReport report = feedbackReport(state, sample.graph, environment(sample.unavailable));
  EXPECT_EQ(report.uuid, "u-1");
  EXPECT_EQ(report.created, "2025-03-07T14:05:09Z");
  EXPECT_EQ(report.title, " Glow flickers ") << "trimming belongs to the check and the writer";
  EXPECT_EQ(report.email, "ann@example.com");
  EXPECT_EQ(report.version, "0.30.0");
  EXPECT_EQ(report.build, 83);
  EXPECT_EQ(report.commit, "abc1234");
  EXPECT_EQ(report.where, "media_composer");
  EXPECT_EQ(report.system.os, currentSystem().os);
  EXPECT_EQ(report.system.gpu, "llvmpipe (OpenCL)");
  // The host kind travels unchanged in `where`, while the system part gets a readable product name
  // derived from it.
  EXPECT_EQ(report.system.host, "Avid Media Composer");
  EXPECT_EQ(report.system.hostVersion, "2024.6");
  ASSERT_TRUE(report.graphJson.has_value());
  EXPECT_EQ(*report.graphJson, graphToJson(sample.graph, -1));
  // The bare filter graph brings 2 nodes, the sample adds 4 unavailable ones and 1 available one:
  // 2 + 4 + 1 = 7.
  EXPECT_EQ(report.nodeCount, 7);
  // Four unavailable nodes shrink to two names: the repeated Zeta counts once and the empty id is
  // dropped. The order is alphabetical, not that of insertion, as Zeta was added first.
  EXPECT_EQ(report.missingPlugins, (std::vector<std::string>{"com.example.Alpha", "com.example.Zeta"}));
}

TEST(FeedbackReportTest, AnUntickedGraphStaysHomeAndOnlyTheHostNamesItself) {
  SampleGraph sample;
  FeedbackState state = writtenReport();
  // Unticking the graph must also drop what is derived from it, the node count and the missing
  // plug-ins, even though the sample has both.
  state.sendGraph = false;
  FeedbackEnvironment standalone = environment(sample.unavailable);
  standalone.hostKind = "standalone_editor";
  standalone.build = "83a";
  const FeedbackReport report = feedbackReport(state, sample.graph, standalone);
  EXPECT_FALSE(report.graphJson.has_value());
  EXPECT_EQ(report.nodeCount, 0);
  EXPECT_TRUE(report.missingPlugins.empty());
  EXPECT_EQ(report.system.host, "");
  // The environment still says "2024.6", so the empty text shows that a version is dropped when
  // there is no host to name.
  EXPECT_EQ(report.system.hostVersion, "");
  // A build that isn't a number throughout becomes 0; the leading 83 of "83a" is not used.
  EXPECT_EQ(report.build, 0);
  EXPECT_EQ(report.created.size(), 20u) << "an unsent report is dated now";
  EXPECT_FALSE(nlohmann::json::parse(feedbackRequestJson(report)).contains("node_tree"));
}

TEST(FeedbackReportTest, TheRendererIsNamedAfterTheGraphsBackend) {
  // Names outside the known ones, such as "vulkan" or an empty backend, fall back to the CPU.
  const std::pair<const char*, const char*> cases[] = {{"cuda", "CUDA"},   {"opencl", "OpenCL"},
                                                       {"metal", "Metal"}, {"cpu", "CPU"},
                                                       {"vulkan", "CPU"},  {"", "CPU"}};
  for (const auto& [backend, name] : cases) {
    Graph graph = Graph::makeFilterGraph();
    graph.settings.backend = backend;
    EXPECT_EQ(feedbackReport(FeedbackState{}, graph, environment()).system.render, name) << backend;
  }
}

TEST(FeedbackFormTest, TheFormSaysPlainlyWhetherTheGraphIsAttached) {
  for (auto kind : {FeedbackKind::BugReport, FeedbackKind::FeatureRequest}) {
    const FeedbackFormTexts ticked = feedbackFormTexts(kind, true);
    const FeedbackFormTexts unticked = feedbackFormTexts(kind, false);
    // Just the decisive words are looked for, so the rest of a note can be reworded without
    // touching this test.
    EXPECT_NE(ticked.graphNote.find("is attached"), std::string::npos) << ticked.graphNote;
    EXPECT_NE(ticked.graphNote.find("project names"), std::string::npos) << ticked.graphNote;
    EXPECT_NE(unticked.graphNote.find("not attached"), std::string::npos) << unticked.graphNote;
    EXPECT_NE(ticked.graphTooltip.find("project names"), std::string::npos);
  }
  EXPECT_TRUE(FeedbackState{}.sendGraph) << "the graph goes along unless the user unticks it";
  const FeedbackFormTexts bug = feedbackFormTexts(FeedbackKind::BugReport, true);
  const FeedbackFormTexts feature = feedbackFormTexts(FeedbackKind::FeatureRequest, true);
  EXPECT_EQ(bug.kindText, "Your bug report");
  EXPECT_EQ(feature.kindText, "Your feature request");
  EXPECT_NE(bug.titleHint, feature.titleHint);
  EXPECT_NE(bug.descriptionPlaceholder, feature.descriptionPlaceholder);
  EXPECT_NE(bug.graphTickLabel, feature.graphTickLabel);
}

// The message and the report id survive opening if the message is an error or a job is present.
// Without either, they belong to a finished success and are cleared for the next report.
TEST(FeedbackFormTest, OpeningKeepsAnErrorOrARunningSendAndForgetsASuccess) {
  const struct {
    const char* name;
    bool sending;
    bool error;
    bool keepsMessage;
  } cases[] = {
      {"after a success", false, false, false},
      {"after a failure", false, true, true},
      {"while sending", true, false, true},
  };
  for (const auto& c : cases) {
    FeedbackState state;
    state.open = true;
    state.close = true;
    state.message = "a message";
    state.reportId = "R1";
    state.messageIsError = c.error;
    state.noticeUntil = 99;
    // A job for which no request was started is enough here to make the state count as sending.
    if (c.sending) state.job = std::make_shared<HttpJob>();
    openFeedbackPopup(state);
    EXPECT_FALSE(state.open) << c.name;
    EXPECT_FALSE(state.close) << c.name;
    // Opening ends the footer notice whatever came before, here one that would have lasted until
    // 99.
    EXPECT_EQ(state.noticeUntil, 0) << c.name;
    EXPECT_EQ(state.uuid.size(), 36u) << c.name;
    EXPECT_EQ(state.message.empty(), !c.keepsMessage) << c.name;
    EXPECT_EQ(state.reportId.empty(), !c.keepsMessage) << c.name;
  }
  FeedbackState again;
  // An id that is already there must survive reopening, or a retry would look like a different
  // report.
  again.uuid = "kept";
  openFeedbackPopup(again);
  EXPECT_EQ(again.uuid, "kept");
}

// A message is shown in one place at a time: beside the field named in `state.field`, or on the
// status line when that name is empty.
TEST(FeedbackFormTest, MessagesGoToTheRefusedFieldOrTheStatusLine) {
  FeedbackState state;
  state.message = "Give it a title.";
  state.messageIsError = true;
  state.field = "title";
  EXPECT_EQ(feedbackStatusLine(state), "");
  EXPECT_EQ(feedbackFieldError(state, "title"), "Give it a title.");
  EXPECT_EQ(feedbackFieldError(state, "description"), "");
  state.field.clear();
  EXPECT_EQ(feedbackStatusLine(state), "Give it a title.");
  EXPECT_EQ(feedbackFieldError(state, "title"), "");
}

TEST(FeedbackFormTest, TheFooterNoticeLastsUntilItsTimeAndHasShortForms) {
  // The short form is built from the error flag and the report id, not by cutting the notice: with
  // "R1" and no error it is "Thanks! R1".
  const struct {
    bool error;
    const char* reportId;
    const char* shortForm;
  } cases[] = {{true, "", "Report not sent"}, {false, "R1", "Thanks! R1"}, {false, "", "Thanks!"}};
  for (const auto& c : cases) {
    FeedbackState state;
    state.notice = "the whole notice";
    state.noticeIsError = c.error;
    state.reportId = c.reportId;
    state.noticeUntil = 10;
    EXPECT_EQ(feedbackNotice(state, 9.9, false), "the whole notice");
    EXPECT_EQ(feedbackNotice(state, 9.9, true), c.shortForm);
    // The end time itself is already too late: a notice until 10 shows at 9.9 and is gone at 10.
    EXPECT_EQ(feedbackNotice(state, 10, false), "");
    EXPECT_EQ(feedbackNotice(state, 10, true), "");
  }
}

TEST(FeedbackFormTest, RetryAfterBecomesWholeMinutesOfAtLeastOne) {
  // Seconds are rounded up, so 61 gives 2 minutes and "150 seconds", read up to the first
  // non-digit, gives 3. An empty text, a date or a negative number gives the minimum of 1.
  const std::pair<const char*, long long> cases[] = {
      {"30", 1},          {"60", 1},  {"61", 2}, {"3600", 60}, {"", 1}, {"Wed, 21 Oct 2015 07:28:00 GMT", 1},
      {"150 seconds", 3}, {"-120", 1}};
  for (const auto& [header, minutes] : cases) EXPECT_EQ(retryMinutes(header), minutes) << header;
  // Numbers too large to hold must end at one common ceiling. A wrapped value could come out tiny
  // or differ between the two texts, hence the lower bound of a day, 1440 minutes, and the
  // comparison with a longer number.
  const long long huge = retryMinutes("99999999999999999999999999");
  EXPECT_GE(huge, 24 * 60) << "a wait too long to count in whole seconds wrapped around";
  EXPECT_EQ(retryMinutes("999999999999999999999999999999999999"), huge);
}

TEST(FeedbackFormTest, ASavedReportIsTheRequestBodyAndKeepsItsIdentity) {
  testing::ScratchFolder folder;
  SampleGraph sample;
  FeedbackState state = writtenReport();
  // An empty title would stop a send, but it doesn't stop saving: the file is written below all
  // the same.
  state.title.clear();
  // Takes the state by reference and stores the new id and date in it, which is how a later save
  // or send finds the same identity.
  const FeedbackReport report = prepareFeedbackFile(state, sample.graph, environment());
  ASSERT_EQ(state.uuid.size(), 36u);
  ASSERT_EQ(state.created.size(), 20u);
  EXPECT_EQ(report.uuid, state.uuid);
  // The first 10 characters of "2025-03-07T14:05:09Z" are the date, which keeps the time's colons
  // out of the file name.
  EXPECT_EQ(feedbackFileName(report), "Zelvo bug report " + state.created.substr(0, 10) + ".json");
  FeedbackReport feature = report;
  feature.kind = FeedbackKind::FeatureRequest;
  feature.created = "2025-03-07T14:05:09Z";
  EXPECT_EQ(feedbackFileName(feature), "Zelvo feature request 2025-03-07.json");

  const auto path = folder / feedbackFileName(report);
  testing::writeBytes(path, "older and longer content than the report will leave behind, surely");
  ASSERT_TRUE(writeFeedbackFile(state, report, path));
  // The file existed before, so equality with the request body shows that its old content was
  // replaced and not added to.
  EXPECT_EQ(testing::readBytes(path), feedbackRequestJson(report));
  EXPECT_FALSE(state.messageIsError);
  EXPECT_EQ(state.message,
            "Saved. Send the file to Quenmark, or upload it on " + siteHostName() + ", when you're online.");
  EXPECT_EQ(prepareFeedbackFile(state, sample.graph, environment()).uuid, report.uuid)
      << "a later send of the saved report carries the same identity";

  // The folder "missing" was not created and the writer doesn't create it, so opening the file
  // fails.
  const auto blocked = folder / "missing" / "report.json";
  EXPECT_FALSE(writeFeedbackFile(state, report, blocked));
  EXPECT_TRUE(state.messageIsError);
  EXPECT_EQ(state.message, "Couldn't write " + blocked.string() + ".");
}

class FeedbackSendTest : public testing::LocalSiteTest {
 protected:
  // Sends, waits for the answer and takes it at UI time 100.
  void sendAndPoll(FeedbackState& state, const Graph& graph) {
    sendFeedback(state, graph, environment());
    // A null job means the form refused the report before any request, and the message then tells
    // why. An ASSERT ends this helper, not the test that called it.
    ASSERT_NE(state.job, nullptr) << state.message;
    ASSERT_TRUE(eventually([&] { return finished(state.job); }));
    // The time passed here is the base for the notices: a success lasts until 108, a failure until
    // 112.
    pollFeedback(state, 100);
    EXPECT_EQ(state.job, nullptr);
  }
  Graph graph = Graph::makeFilterGraph();
};

TEST_F(FeedbackSendTest, AnAcceptedReportThanksAndStartsAFreshOne) {
  server.serve(kBugPath, 201, R"({"id":"R1"})");
  FeedbackState state = writtenReport();
  // With the popup visible, a success has to ask for it to close; the footer notice then carries
  // the thanks.
  state.visible = true;
  sendFeedback(state, graph, environment());
  ASSERT_NE(state.job, nullptr);
  EXPECT_EQ(state.message, "Sending...");
  EXPECT_FALSE(state.messageIsError);
  const std::shared_ptr<HttpJob> job = state.job;
  // Copied before the poll, because a success gives the state a new id while the request body must
  // carry this one.
  const std::string uuid = state.uuid;
  // Pressing send twice must not post the report twice, so the call has to leave the running job
  // in place.
  sendFeedback(state, graph, environment());
  EXPECT_EQ(state.job, job) << "a second send while one runs";
  ASSERT_TRUE(eventually([&] { return finished(state.job); }));
  pollFeedback(state, 100);

  EXPECT_EQ(state.message, "Thanks! Your bug report is R1.");
  EXPECT_FALSE(state.messageIsError);
  EXPECT_EQ(state.reportId, "R1");
  EXPECT_EQ(state.notice, state.message);
  EXPECT_FALSE(state.noticeIsError);
  EXPECT_EQ(state.noticeUntil, 108);
  EXPECT_TRUE(state.close) << "an open popup closes after a success";
  EXPECT_EQ(state.title + state.description, "");
  EXPECT_EQ(state.name, "Ann");
  EXPECT_EQ(state.email, "ann@example.com");
  EXPECT_TRUE(state.sendGraph);
  EXPECT_NE(state.uuid, uuid);
  // The empty date makes the next report take its own time when it is prepared, not that of the
  // one just accepted.
  EXPECT_EQ(state.created, "");

  const auto entry = server.entryFor(kBugPath);
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(entry["content-type"], "application/json");
  const auto body = nlohmann::json::parse(entry["body"].get<std::string>());
  EXPECT_EQ(body["report_uuid"], uuid);
  // The state and the report kept the blanks; they are removed when the JSON is written.
  EXPECT_EQ(body["title"], "Glow flickers");
  EXPECT_EQ(body["node_tree"]["nodes"], 2);
}

TEST_F(FeedbackSendTest, RefusalsKeepTheReportAndSayWhy) {
  const std::string host = "127.0.0.1";
  const struct {
    const char* name;
    // Of the success codes, 200 and 201 count as accepted, but 202 doesn't: the report stays in
    // the form and the user is asked to try again.
    int status;
    std::string body;
    // The wait in Retry-After is turned into whole minutes and worded to match: 61 gives "2
    // minutes", 30 gives "1 minute".
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
    // The name comes from the reply's error object. If the reply has no message of its own, the
    // form makes one out of this name, as in "didn't accept the contact.email."
    std::string field;
  } cases[] = {
      {"no id", 200, "", {}, "Thanks! Your bug report was received.", ""},
      {"field without message",
       400,
       R"({"error":{"code":"invalid_field","field":"contact.email","message":""}})",
       {},
       host + " didn't accept the contact.email.",
       "contact.email"},
      {"field with message",
       400,
       R"({"error":{"code":"invalid_field","field":"title","message":"Use fewer words."}})",
       {},
       "Use fewer words.",
       "title"},
      {"old schema",
       410,
       R"({"error":{"code":"unsupported_schema"}})",
       {},
       "This Zelvo is too old to send reports: update it, or Save to File.",
       ""},
      {"too big",
       413,
       "",
       {},
       "The report is too big to send. Untick \"Send node tree data\" and send again, or Save to File.",
       ""},
      {"busy for 61 s",
       429,
       "",
       {{"Retry-After", "61"}},
       "Too many reports from this computer. Try again in 2 minutes.",
       ""},
      {"busy for 30 s",
       429,
       "",
       {{"Retry-After", "30"}},
       "Too many reports from this computer. Try again in 1 minute.",
       ""},
      {"accepted for later",
       202,
       "",
       {},
       host + " couldn't take the report right now (202). Try again, or Save to File.",
       ""},
      {"server trouble",
       500,
       "<html>oops</html>",
       {},
       host + " couldn't take the report right now (500). Try again, or Save to File.",
       ""},
  };
  for (const auto& c : cases) {
    // Serving the same path again replaces the previous row's answer, so one server does for the
    // whole table.
    server.serve(kBugPath, c.status, c.body, c.headers);
    FeedbackState state = writtenReport();
    state.visible = true;
    sendAndPoll(state, graph);
    EXPECT_EQ(state.message, c.message) << c.name;
    EXPECT_EQ(state.field, c.field) << c.name;
    // The accepted row has cleared its title and has no error, so the checks below hold for the
    // refusals alone.
    if (c.status == 200) continue;
    EXPECT_TRUE(state.messageIsError) << c.name;
    EXPECT_EQ(state.title, " Glow flickers ") << c.name;
    EXPECT_FALSE(state.uuid.empty()) << c.name;
    EXPECT_FALSE(state.created.empty()) << c.name;
    EXPECT_EQ(state.notice, "") << c.name << ": the open popup shows the error itself";
  }
}

TEST_F(FeedbackSendTest, AFailureWhileThePopupIsClosedLeavesAFooterNotice) {
  server.serve(kFeaturePath, 503, "");
  FeedbackState state = writtenReport(FeedbackKind::FeatureRequest);
  // With the popup closed nobody sees the message, so the failure has to be announced in the
  // footer.
  state.visible = false;
  sendAndPoll(state, graph);
  const std::string uuid = state.uuid;
  EXPECT_EQ(state.notice, "Your feature request wasn't sent. Click the bug button to see why.");
  EXPECT_TRUE(state.noticeIsError);
  // 100 + 12: a failure stays four units longer than the 8 of a success.
  EXPECT_EQ(state.noticeUntil, 112);
  EXPECT_FALSE(server.entryFor(kFeaturePath).is_null());

  server.serve(kFeaturePath, 201, R"({"id":"F9"})");
  sendAndPoll(state, graph);
  EXPECT_EQ(state.message, "Thanks! Your feature request is F9.");
  // Both attempts are in the log under the same path, so the last entry is taken to get the retry.
  EXPECT_EQ(nlohmann::json::parse(server.log().back()["body"].get<std::string>())["report_uuid"], uuid)
      << "a retry sends the same report";
}

TEST_F(FeedbackSendTest, WithoutTheSitesCertificateNothingIsSent) {
  // Without a certificate to check the site against, the connection fails before a request goes
  // out. The 201 served below would turn the message into thanks if it got through.
  setSiteCertificateFile("");
  server.serve(kBugPath, 201, R"({"id":"R1"})");
  FeedbackState state = writtenReport();
  sendAndPoll(state, graph);
  const std::string start = "Couldn't reach 127.0.0.1 (";
  const std::string end = "). Your report is still here: try again, or Save to File.";
  // The reason in brackets comes from the network layer and may vary, so only the text around it
  // is compared. This check makes sure there is a reason and keeps the `substr` positions below in
  // range.
  ASSERT_GT(state.message.size(), start.size() + end.size()) << state.message;
  EXPECT_EQ(state.message.substr(0, start.size()), start);
  EXPECT_EQ(state.message.substr(state.message.size() - end.size()), end);
  EXPECT_TRUE(state.messageIsError);
  EXPECT_TRUE(server.log().empty());
}

TEST_F(FeedbackSendTest, AReportThatBreaksARuleIsNotSent) {
  FeedbackState state = writtenReport();
  // Not empty, but empty once trimmed, which is what the rule looks at.
  state.title = "  ";
  sendFeedback(state, graph, environment());
  // The rules are checked within `sendFeedback` itself, so the message is there without a poll.
  EXPECT_EQ(state.job, nullptr);
  EXPECT_EQ(state.message, "Give it a title.");
  EXPECT_TRUE(state.messageIsError);
  EXPECT_EQ(state.field, "title");
  EXPECT_EQ(feedbackStatusLine(state), "");
  EXPECT_EQ(state.uuid.size(), 36u) << "the report got its identity on the first try";
  EXPECT_TRUE(server.log().empty());
}

// A graph whose one string setting is `size` letters that compress poorly, so that the body's
// length can be steered to within the description's range.
Graph heavyGraph(std::size_t size) {
  // The fixed seed gives the same letters on each run, and a shorter text is the beginning of a
  // longer one, which keeps the size measurements comparable.
  std::mt19937 random(7);
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text(size, ' ');
  // 62 leaves out the array's closing NUL. Each letter carries nearly 6 random bits, so gzip gets
  // 8 bits down to about 6 and Base64 brings them back to about 8: one more letter costs roughly
  // one byte of body.
  for (char& c : text) c = letters[random() % 62];
  Graph graph = Graph::makeFilterGraph();
  Node node = effect("com.example.Noise");
  node.params["seed"] = ParamValue{"OfxParamTypeString", {}, text, {}};
  graph.addNode(node);
  return graph;
}

TEST_F(FeedbackSendTest, TheBodyLimitIsFifteenMebibytesExactly) {
  server.serve(kBugPath, 201, "");
  FeedbackState state = writtenReport();
  // Set before measuring, because `sendFeedback` would fill in an empty id and send a body 36
  // bytes longer than the one measured.
  state.uuid = newUuid();
  state.created = utcTimestamp();
  state.description = "d";
  auto bodySize = [&](const Graph& g) {
    return feedbackRequestJson(feedbackReport(state, g, environment())).size();
  };
  // The compressed graph grows in step with its text: two small graphs give the slope, one large
  // one lands a little below the limit, and the description makes up the rest byte for byte.
  const double small = double(bodySize(heavyGraph(1 << 20)));
  const double slope = (double(bodySize(heavyGraph(2 << 20))) - small) / double(1 << 20);
  // Solves small + slope * (size - 2^20) = limit - 5000 for the size. With a limit of 15,728,640,
  // a slope of 1 and a small body of 1,050,000 bytes, that is 1,048,576 + 14,673,640 = 15,722,216
  // letters.
  const auto size = std::size_t(double(1 << 20) + (double(kFeedbackBodyLimit - 5000) - small) / slope);
  const Graph graph = heavyGraph(size);
  const std::size_t body = bodySize(graph);
  // Also keeps the unsigned subtraction below from wrapping around.
  ASSERT_LE(body, kFeedbackBodyLimit);
  // The padding goes into the description, which may hold 20,000 characters. A larger gap would
  // break that rule first and hide the limit under test.
  ASSERT_LT(kFeedbackBodyLimit - body, 15000u);
  state.description += std::string(kFeedbackBodyLimit - body, 'd');

  // The body was exactly at the limit, as a "d" takes one byte in JSON; this one takes it a byte
  // over.
  state.description += "d";
  sendFeedback(state, graph, environment());
  EXPECT_EQ(state.job, nullptr);
  EXPECT_EQ(
      state.message,
      "The node tree is too big to send. Untick \"Send node tree data\" and send again, or Save to File.");
  EXPECT_TRUE(state.messageIsError);

  // Back at exactly the limit, which is still allowed. The server's empty reply has no id, hence
  // the thanks without one.
  state.description.pop_back();
  sendAndPoll(state, graph);
  EXPECT_EQ(state.message, "Thanks! Your bug report was received.");
}

}  // namespace
}  // namespace nuvrel
