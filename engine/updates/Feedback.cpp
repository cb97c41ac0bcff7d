/*
 * Checks a filled-in report, turns it into the JSON request text and reads the site's answer.
 * checkFeedback and feedbackRequestJson each trim the typed fields themselves, so the report keeps
 * what was typed while the text that was checked is the text that is written. The writer does not
 * run the check, so a caller has to call checkFeedback first. The uuid and creation time are
 * copied from the report, so writing one report twice gives the same ones. Both reply readers go
 * through parsedObject, which turns a reply that is no JSON object into null.
 */
#include "engine/updates/Feedback.h"

#include <array>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/model/Base64.h"
#include "engine/model/Gzip.h"
#include "engine/model/StoredJson.h"
#include "engine/updates/Digest.h"
#include "engine/updates/SiteAddress.h"
#include "platform/net/SystemName.h"

namespace nuvrel {

namespace {

using Json = nlohmann::json;

// Limits in code points after trimming, not bytes. The messages in checkFeedback spell out the
// first three, so a changed limit needs its message changed too.
constexpr std::size_t kTitleLimit = 200;
constexpr std::size_t kDescriptionLimit = 20000;
constexpr std::size_t kNameLimit = 100;
constexpr std::size_t kEmailLimit = 254;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tab and line feed are ordinary text; a carriage return inside a line is not.
bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would count
    // as below 32 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 && byte != '\t' && byte != '\n') return true;
  }
  return false;
}

bool emailLooksRight(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (utf8Length(email) > kEmailLimit) return false;
  const auto dot = email.find('.', at + 2);
  if (dot == std::string_view::npos || dot + 1 == email.size()) return false;
  return email.find_first_of(" \t\r\n") == std::string_view::npos;
}

FeedbackError invalidField(const char* field, const char* message) {
  return {"invalid_field", field, message};
}

// A missing member and one of another type both read as empty, so get never meets a type it would
// throw on. A null `object` works too, because find then returns end().
std::string stringMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json parsedObject(std::string_view body) {
  // The parser and the tree it builds recurse once per level: a reply nested deeper than any
  // real one is refused before it can exhaust the stack.
  if (jsonNestsDeeperThan(body, kStoredJsonDepth)) return Json();
  // The stored texts' parser: a reply with a NUL byte or a key given twice says nothing sure.
  Json json = parseStoredJson(body, false);
  return json.is_object() ? json : Json();
}

// Needs graphJson to be set, as it is dereferenced unchecked. The digest and size describe the
// graph text before compression, so a reader compares them after undoing base64 and gzip.
Json nodeTree(const FeedbackReport& report) {
  const std::string& graph = *report.graphJson;
  Json tree = {{"data", base64Encode(gzipCompress(graph))},
               {"encoding", "gzip+base64"},
               {"format", "nuvrel.graph"},
               {"format_version", 1},
               {"nodes", report.nodeCount},
               {"sha256", sha256Hex(graph)},
               {"size", std::uint64_t(graph.size())}};
  if (!report.missingPlugins.empty()) tree["missing_plugins"] = report.missingPlugins;
  return tree;
}

Json systemObject(const FeedbackSystem& system) {
  Json json = {{"arch", system.arch}, {"os", system.os}, {"os_version", system.osVersion}};
  // These members are left out when empty, whereas arch, os and os_version are always written.
  const std::pair<const char*, const std::string*> optional[] = {{"gpu", &system.gpu},
                                                                 {"host", &system.host},
                                                                 {"host_version", &system.hostVersion},
                                                                 {"render", &system.render}};
  for (const auto& [key, value] : optional)
    if (!value->empty()) json[key] = *value;
  return json;
}

}  // namespace

FeedbackSystem currentSystem() {
  const net::SystemName name = net::systemName();
  FeedbackSystem system;
  system.os = name.os;
  system.osVersion = name.version.empty() ? "unknown" : name.version;
  system.arch = name.arch;
  return system;
}

std::string feedbackUrl(FeedbackKind kind) {
  return siteBaseAddress() + (kind == FeedbackKind::BugReport ? "/toolshed/zelvo/api/v1/bug-reports"
                                                              : "/toolshed/zelvo/api/v1/feature-requests");
}

std::string newUuid() {
  std::random_device device("/dev/urandom");
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  const auto ticks = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  // Each draw from the device gives 32 bits, so two are joined into the 64-bit seed, and the
  // clock's ticks are mixed in.
  std::mt19937_64 generator(((high << 32) | low) ^ ticks);
  std::array<std::uint8_t, 16> bytes{};
  for (int half = 0; half < 2; ++half) {
    const std::uint64_t value = generator();
    for (int i = 0; i < 8; ++i) bytes[std::size_t(half * 8 + i)] = std::uint8_t(value >> (8 * i));
  }
  // The high bits of these two bytes carry the UUID's version and variant: 0xAB in byte 6 becomes
  // 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);
  bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);
  std::string text = toHex(bytes.data(), bytes.size());
  // The positions are those in the finished text, so they must be inserted in ascending order:
  // each one allows for the hyphens already put in before it.
  for (std::size_t at : {8u, 13u, 18u, 23u}) text.insert(at, 1, '-');
  return text;
}

std::string utcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

// The result points into the caller's text and must not outlive it. Text of blanks alone comes
// back empty.
std::string_view trimText(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t utf8Length(std::string_view text) {
  std::size_t count = 0;
  // "é" is the bytes C3 A9: C3 counts, A9 is a continuation byte and does not, giving 1.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::optional<FeedbackError> checkFeedback(const FeedbackReport& report) {
  const std::string_view title = trimText(report.title);
  const std::string_view description = trimText(report.description);
  const std::string_view name = trimText(report.name);
  const std::string_view email = trimText(report.email);
  if (title.empty()) return invalidField("title", "Give it a title.");
  if (utf8Length(title) > kTitleLimit)
    return invalidField("title", "The title is too long (200 characters at most).");
  if (hasControlCharacter(title))
    return invalidField("title", "The title contains characters that can't be sent.");
  if (description.empty()) return invalidField("description", "Describe what happened, or what you'd like.");
  if (utf8Length(description) > kDescriptionLimit)
    return invalidField("description", "The description is too long (20,000 characters at most).");
  if (utf8Length(name) > kNameLimit)
    return invalidField("contact.name", "The name is too long (100 characters at most).");
  if (hasControlCharacter(name))
    return invalidField("contact.name", "The name contains characters that can't be sent.");
  // Name and email are optional: an empty email skips its check, and an empty name passes both of
  // its own.
  if (!email.empty() && !emailLooksRight(email))
    return invalidField("contact.email", "That email address doesn't look right.");
  return std::nullopt;
}

std::string feedbackRequestJson(const FeedbackReport& report) {
  Json json = {{"schema", 1},
               {"kind", report.kind == FeedbackKind::BugReport ? "bug" : "feature"},
               {"report_uuid", report.uuid},
               {"created", report.created},
               {"title", trimText(report.title)},
               {"description", trimText(report.description)},
               {"app",
                {{"name", "Zelvo"},
                 {"version", report.version},
                 {"build", report.build},
                 {"commit", report.commit},
                 {"where", report.where}}},
               {"system", systemObject(report.system)}};
  const std::string_view name = trimText(report.name);
  const std::string_view email = trimText(report.email);
  // Indexing creates the "contact" object on first use, so a report with neither name nor email
  // has no such member.
  if (!name.empty()) json["contact"]["name"] = name;
  if (!email.empty()) json["contact"]["email"] = email;
  if (report.graphJson) json["node_tree"] = nodeTree(report);
  // The replace handler keeps dump from throwing on invalid UTF-8 in typed text.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string feedbackReplyId(std::string_view body) { return stringMember(parsedObject(body), "id"); }

std::optional<FeedbackError> feedbackReplyError(std::string_view body) {
  const Json reply = parsedObject(body);
  const auto error = reply.is_object() ? reply.find("error") : reply.end();
  // The is_object test must come first, since a null reply has no "error" member to look at. An
  // error object lacking some members still counts as an error, with those fields empty.
  if (!reply.is_object() || error == reply.end() || !error->is_object()) return std::nullopt;
  return FeedbackError{stringMember(*error, "code"), stringMember(*error, "field"),
                       stringMember(*error, "message")};
}

}  // namespace nuvrel
