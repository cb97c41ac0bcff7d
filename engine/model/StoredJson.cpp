#include "engine/model/StoredJson.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxClipboardText = 16777216;

// The most of a stored text a message quotes: enough to find the place, never a megabyte line.
constexpr std::size_t kExcerptBytes = 24;

// Where the parser stopped and why.
struct ParseStop {
  enum class Kind { Syntax, Number, Depth } kind = Kind::Syntax;
  std::size_t read = 0;  // characters the parser had read
  std::string token;     // the last token as the library shows it
  std::string what;      // the library's message
};

// Builds the value as the library's own parser does, but counts the open levels and stops at the
// first one too many, and keeps where a failure happened, which the library's exceptions for
// numbers out of range do not say.
class BoundedSax {
 public:
  explicit BoundedSax(json& result) : dom_(result, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool start_object(std::size_t size) { return opened() && dom_.start_object(size); }
  bool start_array(std::size_t size) { return opened() && dom_.start_array(size); }
  bool end_object() { return closed() && dom_.end_object(); }
  bool end_array() { return closed() && dom_.end_array(); }
  bool parse_error(std::size_t read, const std::string& token, const json::exception& e) {
    stop_ = {e.id == 406 ? ParseStop::Kind::Number : ParseStop::Kind::Syntax, read, token, e.what()};
    return false;
  }
  const ParseStop& stop() const { return stop_; }

 private:
  bool opened() {
    if (++depth_ <= kStoredJsonDepth) return true;
    stop_.kind = ParseStop::Kind::Depth;
    return false;
  }
  bool closed() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  ParseStop stop_;
};

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The offset of the first opening bracket or brace that arrives while `limit` are already open,
// outside string literals; npos when there is none.
std::size_t firstTooDeep(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (depth >= limit) return i;
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

std::size_t lineStart(std::string_view text, std::size_t at) {
  const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return newline == std::string_view::npos ? 0 : newline + 1;
}

// "line L, column C" of the character at byte `at`; columns count characters, not bytes.
std::string place(std::string_view text, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n' ? 1 : 0;
  std::size_t column = 1;
  for (std::size_t i = lineStart(text, at); i < at; ++i) column += continuation(text[i]) ? 0 : 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// At most kExcerptBytes of the line that ends with the character at byte `at`, whole characters.
std::string excerptUpTo(std::string_view text, std::size_t at) {
  std::size_t end = std::min(at + 1, text.size());
  while (end < text.size() && continuation(text[end])) ++end;
  const std::size_t first = lineStart(text, std::min(at, text.size()));
  std::size_t start = std::max(first, end > kExcerptBytes ? end - kExcerptBytes : 0);
  while (start < end && continuation(text[start])) ++start;
  return "\"" + std::string(start > first ? "…" : "") + printableText(text.substr(start, end - start)) + "\"";
}

// At most kExcerptBytes of text[from, end), whole characters.
std::string excerptFrom(std::string_view text, std::size_t from, std::size_t end) {
  std::size_t cut = std::min(end, from + kExcerptBytes);
  while (cut > from && cut < end && continuation(text[cut])) --cut;
  return "\"" + printableText(text.substr(from, cut - from)) + (cut < end ? "…\"" : "\"");
}

// The library's description without its codes or its quote of the last token, which can be as
// long as the text: "[json.exception.parse_error.101] parse error at line 1, column 4: syntax
// error while parsing value - invalid literal; last read: 'tru,'" says "invalid literal".
std::string syntaxProblem(const ParseStop& stop) {
  std::string what = stop.what;
  const std::size_t dash = what.find(" - ");
  if (dash != std::string::npos) what.erase(0, dash + 3);
  const std::string lastRead = "; last read: '" + stop.token + "'";
  if (const std::size_t quote = what.find(lastRead); quote != std::string::npos)
    what.erase(quote, lastRead.size());
  return what;
}

std::string stopSentence(std::string_view text, const ParseStop& stop) {
  const std::string lead = "the JSON does not read at ";
  const std::size_t read = std::min(stop.read, text.size() + 1);
  switch (stop.kind) {
    case ParseStop::Kind::Depth: {
      // The parser accepted everything before the bracket, so the scan finds the same one.
      const std::size_t at = std::min(firstTooDeep(text, kStoredJsonDepth), text.size());
      return lead + place(text, at) + " (" + excerptUpTo(text, at) + "): it nests more than " +
             std::to_string(kStoredJsonDepth) + " levels of brackets and braces deep";
    }
    case ParseStop::Kind::Number: {
      // The lexer has handed the whole number back and stands just past it.
      const std::size_t end = std::min(read, text.size());
      const std::size_t start = end - std::min(end, stop.token.size());
      return lead + place(text, start) + " (" + excerptFrom(text, start, end) +
             "): the number is out of range (numbers reach about ±1.8e308)";
    }
    default: {
      const std::size_t at = read == 0 ? 0 : read - 1;
      return lead + place(text, at) + " (" + excerptUpTo(text, at) + "): " + syntaxProblem(stop);
    }
  }
}

}  // namespace

bool jsonNestsDeeperThan(std::string_view text, int limit) {
  return firstTooDeep(text, limit) != std::string_view::npos;
}

template <typename T>
std::optional<T> intInRange(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? T(1) : T(0);
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return std::in_range<T>(v) ? std::optional<T>(T(v)) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return std::in_range<T>(v) ? std::optional<T>(T(v)) : std::nullopt;
  }
  if (!value.is_number_float()) return std::nullopt;
  const double v = std::trunc(value.get<double>());
  // The tops of these ranges are one below a power of two, which a double holds exactly (or
  // rounds up to, for 2^63 - 1): a value is in range when it lies below that power.
  const double top = double(std::numeric_limits<T>::max()) + 1.0;
  if (!(v >= double(std::numeric_limits<T>::min()) && v < top)) return std::nullopt;
  return static_cast<T>(v);
}

template <typename T>
T storedInt(const json& value, std::string_view field) {
  if (!value.is_number() && !value.is_boolean()) return value.get<T>();  // the library's type error
  if (const std::optional<T> v = intInRange<T>(value)) return *v;
  throw std::runtime_error(std::string(field) + " is " + value.dump() + ", outside the range " +
                           std::to_string(std::numeric_limits<T>::min()) + " to " +
                           std::to_string(std::numeric_limits<T>::max()));
}

template std::optional<std::int32_t> intInRange<std::int32_t>(const json& value);
template std::optional<std::uint32_t> intInRange<std::uint32_t>(const json& value);
template std::optional<std::int64_t> intInRange<std::int64_t>(const json& value);
template std::int32_t storedInt<std::int32_t>(const json& value, std::string_view field);
template std::uint32_t storedInt<std::uint32_t>(const json& value, std::string_view field);
template std::int64_t storedInt<std::int64_t>(const json& value, std::string_view field);

std::string storedJsonText(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

json parseStoredJson(std::string_view text, bool throwOnError) {
  json result;
  BoundedSax sax(result);
  if (json::sax_parse(text.begin(), text.end(), &sax)) return result;
  if (!throwOnError) return json(json::value_t::discarded);
  throw std::runtime_error(stopSentence(text, sax.stop()));
}

std::optional<json> openClipboardObject(std::string_view text, const char* versionKey, const char* payloadKey,
                                        const char* tooLarge, std::string* error) {
  if (error != nullptr) error->clear();
  if (text.find(versionKey) == std::string_view::npos) return std::nullopt;
  if (text.size() > kMaxClipboardText) {
    if (error != nullptr) *error = tooLarge;
    return std::nullopt;
  }
  json document = parseStoredJson(text, false);  // which refuses a 65th level too
  if (!document.is_object()) return std::nullopt;
  const auto version = document.find(versionKey);
  const auto payload = document.find(payloadKey);
  if (version == document.end() || !version->is_number_integer() || payload == document.end() ||
      !payload->is_object())
    return std::nullopt;
  return document;
}

}  // namespace nuvrel
