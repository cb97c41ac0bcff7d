/*
 * Pins down the rules for a feedback report and the format in which it is exchanged with the site.
 * A report is checked field by field, written as one line of JSON with the graph compressed
 * inside, and answered by a reply from which an id or an error is read. Most cases start from a
 * report that passes and change one thing, so a failure points at one rule. No request is made
 * here; the last test does change the site address shared by the process, and puts it back.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "engine/model/Base64.h"
#include "engine/model/Gzip.h"
#include "engine/updates/Digest.h"
#include "engine/updates/Feedback.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel {
namespace {

// Title and description are the two fields that must be filled in; all others may stay empty, as
// this report passes the check.
FeedbackReport validReport() {
  FeedbackReport report;
  report.title = "Glow flickers";
  report.description = "Render a glow over 40 frames.";
  return report;
}

// Repeats a whole piece of text, which a multi-byte character needs; the string constructor can
// repeat just a single byte.
std::string repeat(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(FeedbackCheckTest, ReportsTheFirstBrokenRuleOfTheTrimmedFields) {
  struct Case {
    const char* name;
    // Applied to a fresh valid report for each row, so no row sees another's change.
    std::function<void(FeedbackReport&)> change;
    const char* field;  // null: the report passes
    const char* message;
  };
  // Limits are tested on both sides, such as 200 and 201. They count characters: 200 two-byte ones
  // pass with 400 bytes. Trimming comes first, so a carriage return at the title's end is gone
  // before the character check, while one in the middle is refused. If two fields are wrong, the
  // title is reported before the description.
  const Case cases[] = {
      {"valid", [](auto&) {}, nullptr, nullptr},
      {"title of 200", [](auto& r) { r.title = std::string(200, 'a'); }, nullptr, nullptr},
      {"title of 200 two-byte characters", [](auto& r) { r.title = repeat("\xC3\xA9", 200); }, nullptr,
       nullptr},
      {"title of 201", [](auto& r) { r.title = std::string(201, 'a'); }, "title",
       "The title is too long (200 characters at most)."},
      {"blank title", [](auto& r) { r.title = " \n \n\t"; }, "title", "Give it a title."},
      {"tab and line feed inside the title", [](auto& r) { r.title = "a\tb\nc"; }, nullptr, nullptr},
      {"carriage return inside the title", [](auto& r) { r.title = "a\rb"; }, "title",
       "The title contains characters that can't be sent."},
      {"carriage return at the title's end", [](auto& r) { r.title = "ab\r"; }, nullptr, nullptr},
      {"vertical tab is no blank", [](auto& r) { r.title = "\vab"; }, "title",
       "The title contains characters that can't be sent."},
      {"control characters in the description",
       [](auto& r) {
         // The literal is split because a hex escape takes in all hex digits that follow: "\x01c"
         // would be the one character 0x1C. Unlike the title, a description may hold control
         // characters.
         r.description =
             "a\rb\x01"
             "c";
       },
       nullptr, nullptr},
      {"empty description", [](auto& r) { r.description = "  "; }, "description",
       "Describe what happened, or what you'd like."},
      {"description of 20,000", [](auto& r) { r.description = std::string(20000, 'd'); }, nullptr, nullptr},
      {"description of 20,001", [](auto& r) { r.description = std::string(20001, 'd'); }, "description",
       "The description is too long (20,000 characters at most)."},
      {"long title and no description",
       [](auto& r) {
         r.title = std::string(201, 'a');
         r.description.clear();
       },
       "title", "The title is too long (200 characters at most)."},
      {"name of 100", [](auto& r) { r.name = std::string(100, 'n'); }, nullptr, nullptr},
      {"name of 101", [](auto& r) { r.name = std::string(101, 'n'); }, "contact.name",
       "The name is too long (100 characters at most)."},
      {"control character in the name",
       [](auto& r) {
         // Split for the same reason, as "B" is a hex digit too.
         r.name =
             "A\x1b"
             "B";
       },
       "contact.name", "The name contains characters that can't be sent."},
  };
  for (const Case& c : cases) {
    FeedbackReport report = validReport();
    c.change(report);
    const auto error = checkFeedback(report);
    if (c.field == nullptr) {
      // The text after `<<` is evaluated only if the expectation fails, which is when there is an
      // error to read.
      EXPECT_FALSE(error.has_value()) << c.name << ": " << error->message;
      continue;
    }
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->code, "invalid_field") << c.name;
    EXPECT_EQ(error->field, c.field) << c.name;
    EXPECT_EQ(error->message, c.message) << c.name;
  }
}

TEST(FeedbackCheckTest, EmailAddressesNeedAnAtSignAndAFullStopAfterIt) {
  // After an at sign there must be a full stop with something on both sides of it, so "a@.bc" and
  // "a@bc." fail, while a second at sign does no harm. Blanks around the address are trimmed; one
  // inside it is refused. An empty address passes because contact is optional.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"a@b.c", true},
      {" \ta@b.c \n", true},
      {"a@b.c.d", true},
      {"a@b@c.d", true},
      {"ab.c", false},
      {"@b.c", false},
      {"a@.bc", false},
      {"a@bc.", false},
      {"a@bc", false},
      {"a b@c.d", false},
      {"a@b\tc.d", false},
      {"a@" + std::string(248, 'b') + ".com", true},   // 254 characters
      {"a@" + std::string(249, 'b') + ".com", false},  // 255 characters
  };
  for (const auto& [email, passes] : cases) {
    FeedbackReport report = validReport();
    report.email = email;
    const auto error = checkFeedback(report);
    EXPECT_EQ(!error.has_value(), passes) << "'" << email << "'";
    if (error) {
      EXPECT_EQ(error->field, "contact.email");
      EXPECT_EQ(error->message, "That email address doesn't look right.");
    }
  }
}

TEST(FeedbackTextTest, TrimsOnlyTheFourBlanksAndCountsCodePoints) {
  // Vertical tab, form feed and the no-break space (C2 A0) are not among the blanks and stay, even
  // at the ends.
  const std::pair<std::string, std::string> trims[] = {{" \t\r\nab c\n", "ab c"},
                                                       {"\v a \f", "\v a \f"},
                                                       {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
                                                       {" \n ", ""}};
  for (const auto& [text, trimmed] : trims) EXPECT_EQ(trimText(text), trimmed) << text;
  // One character may take up to four bytes: the second accented example has 5 bytes but 3
  // characters.
  const std::pair<std::string, std::size_t> lengths[] = {
      {"", 0}, {"abc", 3}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xF0\x9F\x90\xA2", 1}, {"\xE2\x82\xAC!", 2}};
  for (const auto& [text, length] : lengths) EXPECT_EQ(utf8Length(text), length) << text;
}

class FeedbackJsonTest : public ::testing::Test {
 protected:
  // Fills nearly everything, so that tests can take members away. Title and name have blanks
  // around them to show the trimming.
  static FeedbackReport fullReport() {
    FeedbackReport r = validReport();
    r.kind = FeedbackKind::FeatureRequest;
    r.uuid = "0f8b1f2e-55aa-4c1e-9d77-1234567890ab";
    r.created = "2025-03-07T14:05:09Z";
    r.title = "  Tracker \xC3\xA9tat\n";
    r.name = " Ann ";
    r.email = "ann@example.com";
    r.version = "0.30.0";
    r.build = 83;
    r.commit = "abc1234";
    r.where = "media_composer";
    // Filled by position, so the values depend on the order of the members in `FeedbackSystem`.
    // The last one, the host version, is left empty on purpose.
    r.system = {"Linux", "6.1.0", "x64", "llvmpipe (OpenCL)", "OpenCL", "Avid Media Composer", ""};
    r.graphJson = R"({"nodes":[{"id":1,"name":"Glow"}],"version":1})";
    r.nodeCount = 1;
    r.missingPlugins = {"com.example.A", "com.example.B"};
    return r;
  }
};

// Every object of the text lists its members in byte order of their keys.
void expectSortedKeys(const nlohmann::ordered_json& json, const std::string& where) {
  // Ends the recursion at values that aren't objects.
  if (!json.is_object()) return;
  // The empty string sorts before any other key, so the first comparison passes without a special
  // case.
  std::string previous;
  for (const auto& [key, value] : json.items()) {
    EXPECT_LT(previous, key) << where;
    previous = key;
    expectSortedKeys(value, where + "/" + key);
  }
}

TEST_F(FeedbackJsonTest, IsOneCompactLineWithSortedKeysAtEveryLevel) {
  const std::string text = feedbackRequestJson(fullReport());
  // `ordered_json` keeps the keys as they stand in the text; plain `json` would sort them itself
  // and hide a wrong order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  // Writes the parsed value again without indentation and without escaping non-ASCII characters.
  // The two texts are equal only if the original was written the same way.
  EXPECT_EQ(parsed.dump(-1, ' ', false), text) << "whitespace between tokens or escaped characters";
  expectSortedKeys(parsed, "");
  EXPECT_EQ(parsed.begin().key(), "app");
  EXPECT_EQ((--parsed.end()).key(), "title");
  EXPECT_EQ(parsed["system"].begin().key(), "arch");
  EXPECT_EQ((--parsed["system"].end()).key(), "render");
  EXPECT_NE(text.find("\xC3\xA9tat"), std::string::npos) << "non-ASCII text is written as it is";
}

TEST_F(FeedbackJsonTest, CarriesTheReportsValuesTrimmed) {
  const auto json = nlohmann::json::parse(feedbackRequestJson(fullReport()));
  EXPECT_EQ(json["schema"], 1);
  EXPECT_EQ(json["kind"], "feature");
  EXPECT_EQ(json["report_uuid"], "0f8b1f2e-55aa-4c1e-9d77-1234567890ab");
  EXPECT_EQ(json["created"], "2025-03-07T14:05:09Z");
  EXPECT_EQ(json["title"], "Tracker \xC3\xA9tat");
  // Comparing the whole object also catches a member too many. Inner pairs that start with a
  // string make nlohmann build an object from the list.
  EXPECT_EQ(json["contact"], (nlohmann::json{{"email", "ann@example.com"}, {"name", "Ann"}}));
  EXPECT_EQ(json["app"], (nlohmann::json{{"build", 83},
                                         {"commit", "abc1234"},
                                         {"name", "Zelvo"},
                                         {"version", "0.30.0"},
                                         {"where", "media_composer"}}));
  EXPECT_EQ(json["system"]["host"], "Avid Media Composer");
  EXPECT_FALSE(json["system"].contains("host_version"));
}

TEST_F(FeedbackJsonTest, TheGraphTravelsCompressedAndDescribedByItsPlainText) {
  const FeedbackReport report = fullReport();
  const auto tree = nlohmann::json::parse(feedbackRequestJson(report))["node_tree"];
  const auto compressed = base64Decode(tree["data"].get<std::string>());
  ASSERT_TRUE(compressed.has_value());
  EXPECT_EQ(gzipDecompress(*compressed, 1 << 20), report.graphJson);
  // Size and hash describe the graph's text before compression, so the receiver can check what it
  // has unpacked. The unequal hash below rules out that the compressed bytes were hashed instead.
  EXPECT_EQ(tree["size"], report.graphJson->size());
  EXPECT_EQ(tree["sha256"], sha256Hex(*report.graphJson));
  EXPECT_NE(tree["sha256"], sha256Hex(*compressed));
  EXPECT_EQ(tree["encoding"], "gzip+base64");
  EXPECT_EQ(tree["format"], "nuvrel.graph");
  EXPECT_EQ(tree["format_version"], 1);
  EXPECT_EQ(tree["nodes"], 1);
  // A plain list of strings becomes a JSON array here, not an object.
  EXPECT_EQ(tree["missing_plugins"], (nlohmann::json{"com.example.A", "com.example.B"}));
}

TEST_F(FeedbackJsonTest, OptionalMembersAreLeftOutWhenEmpty) {
  const struct {
    const char* name;
    std::function<void(FeedbackReport&)> change;
    std::vector<const char*> absent;  // paths of members that must be missing
  } cases[] = {
      {"no graph", [](auto& r) { r.graphJson.reset(); }, {"/node_tree"}},
      {"no missing plug-ins", [](auto& r) { r.missingPlugins.clear(); }, {"/node_tree/missing_plugins"}},
      {"blank contact",
       [](auto& r) {
         // Both are empty after trimming, so the contact object goes as a whole; with a name
         // alone, just its email member goes.
         r.name = "  ";
         r.email = "\n";
       },
       {"/contact"}},
      {"name only", [](auto& r) { r.email.clear(); }, {"/contact/email"}},
      {"no device, renderer or host",
       [](auto& r) { r.system.gpu = r.system.render = r.system.host = ""; },
       {"/system/gpu", "/system/render", "/system/host"}},
  };
  for (const auto& c : cases) {
    FeedbackReport report = fullReport();
    c.change(report);
    const auto json = nlohmann::json::parse(feedbackRequestJson(report));
    for (const char* path : c.absent)
      EXPECT_FALSE(json.contains(nlohmann::json::json_pointer(path))) << c.name;
    // Leaving out optional members must not take these with them, even when most of the system
    // part is empty.
    for (const char* kept : {"/system/os", "/system/os_version", "/system/arch", "/title", "/description"})
      EXPECT_TRUE(json.contains(nlohmann::json::json_pointer(kept))) << c.name << " " << kept;
  }
}

TEST_F(FeedbackJsonTest, InvalidUtf8BecomesReplacementCharacters) {
  FeedbackReport report = fullReport();
  // FF can't occur in UTF-8, and the C3 below starts a two-byte character that is cut off. Either
  // becomes U+FFFD (EF BF BD). By default, nlohmann's `dump` throws on such bytes, so the writer
  // has to deal with them for the report to be sent at all.
  report.title = "bad \xFF byte";
  report.description = "cut \xC3";
  const std::string text = feedbackRequestJson(report);
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["title"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(json["description"], "cut \xEF\xBF\xBD");
}

TEST(FeedbackReplyTest, ReadsOnlyStringIdsAndErrorObjects) {
  const std::pair<std::string, const char*> ids[] = {
      {R"({"id":"R1"})", "R1"},
      {R"({"id":42})", ""},
      {"not json", ""},
      {R"(["R1"])", ""},
      {"", ""},
      // A reply whose id is given twice, or cut by a NUL byte, names no report for sure.
      {R"({"id":"R1","id":"R2"})", ""},
      {std::string("{\"id\":\"R1\"}\0{}", 14), ""}};
  // The NUL row gives its length, 11 + 1 + 2 = 14, because a string made from the bare literal
  // would stop at the NUL and look like a valid reply.
  for (const auto& [body, id] : ids) EXPECT_EQ(feedbackReplyId(body), id) << body;

  const auto full =
      feedbackReplyError(R"({"error":{"code":"invalid_field","field":"title","message":"No."}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->code, "invalid_field");
  EXPECT_EQ(full->field, "title");
  EXPECT_EQ(full->message, "No.");
  const auto partial = feedbackReplyError(R"({"error":{"code":"unsupported_schema","field":7}})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->code, "unsupported_schema");
  EXPECT_EQ(partial->field, "") << "a member of another type counts as empty";
  // An `error` that isn't an object counts as none, just like a reply that isn't JSON or has no
  // such member.
  for (const char* none : {R"({"error":"busy"})", "<html>", R"({"id":"R1"})", "[]"})
    EXPECT_FALSE(feedbackReplyError(none).has_value()) << none;
}

// A reply nested about 300,000 levels deep (600 KB) once overflowed the stack of the thread
// reading it; it reads as a reply of no use now, and a reply of 64 levels still reads.
TEST(FeedbackReplyTest, AReplyNestedBeyondSixtyFourLevelsIsNotRead) {
  // The outer object is the first level, so 64 levels take 63 brackets. The id and the error come
  // before the deep part: an empty result shows that the reply is refused as a whole, not read up
  // to the limit.
  const auto nested = [](int levels) {
    return R"({"id":"R1","error":{"code":"c"},"extra":)" + std::string(std::size_t(levels - 1), '[') +
           std::string(std::size_t(levels - 1), ']') + "}";
  };
  EXPECT_EQ(feedbackReplyId(nested(64)), "R1");
  EXPECT_TRUE(feedbackReplyError(nested(64)).has_value());
  for (const int levels : {65, 300000}) {
    EXPECT_EQ(feedbackReplyId(nested(levels)), "") << levels;
    EXPECT_FALSE(feedbackReplyError(nested(levels)).has_value()) << levels;
  }
}

TEST(FeedbackIdentityTest, UuidsAreRandomVersionFourInLowerCase) {
  // The fixed 4 is the version; the digit 8, 9, a or b carries the variant in its two top bits.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = newUuid();
  const std::string second = newUuid();
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_NE(first, second);
}

TEST(FeedbackIdentityTest, TimestampIsNowInUtc) {
  // The stamp has whole seconds, as `time` does, so it must lie between the two readings, both
  // ends included.
  const std::time_t before = std::time(nullptr);
  const std::string stamp = utcTimestamp();
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;
  // Zeroed first, because `strptime` sets just the parts its format names.
  std::tm parts{};
  ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts), nullptr);
  // `timegm` reads the parts as UTC; `mktime` would shift them by the local time zone.
  const std::time_t when = timegm(&parts);
  EXPECT_GE(when, before);
  EXPECT_LE(when, after);
}

TEST(FeedbackIdentityTest, TheSystemIsDescribedByTheKernel) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  const FeedbackSystem system = currentSystem();
  EXPECT_EQ(system.os, "Linux");
  EXPECT_EQ(system.osVersion, info.release);
  // The machine name x86_64 is reported as "x64"; on other machines the architecture isn't
  // checked.
  if (std::string(info.machine) == "x86_64") {
    EXPECT_EQ(system.arch, "x64");
  }
  // The joined text is empty only if all four are. These values come from the program and the
  // graph, and `feedbackReport` adds them later.
  EXPECT_EQ(system.gpu + system.render + system.host + system.hostVersion, "");
}

TEST(FeedbackIdentityTest, EachKindHasItsEndpointOnTheSite) {
  // The address is shared by the whole process. The EXPECTs below don't leave the test when they
  // fail, so it is put back in either case.
  const std::string saved = siteBaseAddress();
  setSiteBaseAddress("https://staging.example.org");
  EXPECT_EQ(feedbackUrl(FeedbackKind::BugReport),
            "https://staging.example.org/toolshed/zelvo/api/v1/bug-reports");
  // 7 is no named kind and still gets the feature address: anything but a bug report goes there.
  for (auto kind : {FeedbackKind::FeatureRequest, FeedbackKind(7)})
    EXPECT_EQ(feedbackUrl(kind), "https://staging.example.org/toolshed/zelvo/api/v1/feature-requests");
  setSiteBaseAddress(saved);
}

}  // namespace
}  // namespace nuvrel
