#include "engine/model/StoredJson.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxClipboardText = 16777216;

// The most of the text around the place a parse stopped that a message shows: enough to find the
// place, never a megabyte line.
constexpr std::size_t kContextBytes = 24;

// The longest key a place writes after a dot; a longer one is quoted.
constexpr std::size_t kPlainKeyBytes = 24;

// Where the parser stopped and why.
struct ParseStop {
  enum class Kind { Syntax, Number, Depth, DuplicateKey } kind = Kind::Syntax;
  std::size_t read = 0;  // characters the parser had read
  std::string token;     // the last token as the library shows it, or the key given twice
  std::string what;      // the library's message
};

// A character iterator that tells how far the parser has read, which the library's callbacks do
// not say outside its errors.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

// Builds the value as the library's own parser does, but counts the open levels and stops at the
// first one too many or at a key that its object already holds, and keeps where a failure
// happened, which the library's exceptions for numbers out of range do not say.
class BoundedSax {
 public:
  BoundedSax(json& result, const char* begin, const char* const* reached)
      : root_(result), begin_(begin), reached_(reached) {}
  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value) != nullptr; }
  bool string(json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))) != nullptr; }
  bool key(json::string_t& value) {
    auto [member, added] = open_.back()->get_ref<json::object_t&>().try_emplace(value, nullptr);
    if (!added) {
      // The parser has just read the key's closing quote.
      stop_ = {ParseStop::Kind::DuplicateKey, std::size_t(*reached_ - begin_), value, {}};
      return false;
    }
    member_ = &member->second;
    return true;
  }
  bool start_object(std::size_t) { return opened() && open(json::object()); }
  bool start_array(std::size_t) { return opened() && open(json::array()); }
  bool end_object() { return closed(); }
  bool end_array() { return closed(); }
  bool parse_error(std::size_t read, const std::string& token, const json::exception& e) {
    stop_ = {e.id == 406 ? ParseStop::Kind::Number : ParseStop::Kind::Syntax, read, token, e.what()};
    return false;
  }
  const ParseStop& stop() const { return stop_; }

 private:
  // Places a value where the text has reached: the top, the next element of the open array or
  // the member whose key came last.
  template <typename Value>
  json* put(Value&& value) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    json& into = *open_.back();
    if (into.is_array()) {
      auto& elements = into.get_ref<json::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }
  // While a value is open its parent takes nothing more, so the pointer to it stays good.
  bool open(json&& empty) {
    open_.push_back(put(std::move(empty)));
    return true;
  }
  bool opened() {
    if (++depth_ <= kStoredJsonDepth) return true;
    stop_.kind = ParseStop::Kind::Depth;
    return false;
  }
  bool closed() {
    --depth_;
    open_.pop_back();
    return true;
  }

  json& root_;
  const char* begin_;
  const char* const* reached_;
  std::vector<json*> open_;
  json* member_ = nullptr;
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

// At most kContextBytes of the line that ends with the character at byte `at`, whole characters.
std::string excerptUpTo(std::string_view text, std::size_t at) {
  std::size_t end = std::min(at + 1, text.size());
  while (end < text.size() && continuation(text[end])) ++end;
  const std::size_t first = lineStart(text, std::min(at, text.size()));
  const std::string_view line = text.substr(first, end - first);
  const std::string_view shown = tailWithin(line, kContextBytes);
  return "\"" + std::string(shown.size() < line.size() ? "…" : "") + printableText(shown) + "\"";
}

// At most kContextBytes of text[from, end), whole characters.
std::string excerptFrom(std::string_view text, std::size_t from, std::size_t end) {
  const std::string_view token = text.substr(from, end - from);
  const std::string_view shown = leadWithin(token, kContextBytes);
  return "\"" + printableText(shown) + (shown.size() < token.size() ? "…\"" : "\"");
}

// What a text's first bytes say of its encoding when it is not UTF-8: a JSON text starts with an
// ASCII character, so UTF-16 and UTF-32 show as zero bytes beside it even without a byte-order mark.
std::string otherEncoding(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 256u;
  };
  // Every unit of the first few holds its ASCII character at `low` and zero bytes elsewhere.
  const auto looksLike = [&](std::size_t unit, std::size_t low) {
    const std::size_t units = std::min<std::size_t>(text.size() / unit, 8);
    if (units < 2) return false;
    for (std::size_t u = 0; u < units; ++u)
      for (std::size_t b = 0; b < unit; ++b)
        if ((byte(u * unit + b) == 0) == (b == low)) return false;
    return true;
  };
  if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0)
    return "UTF-32 (little-endian, with a byte-order mark)";
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF)
    return "UTF-32 (big-endian, with a byte-order mark)";
  if (byte(0) == 0xFF && byte(1) == 0xFE) return "UTF-16 (little-endian, with a byte-order mark)";
  if (byte(0) == 0xFE && byte(1) == 0xFF) return "UTF-16 (big-endian, with a byte-order mark)";
  if (looksLike(4, 0)) return "UTF-32 (little-endian)";
  if (looksLike(4, 3)) return "UTF-32 (big-endian)";
  if (looksLike(2, 0)) return "UTF-16 (little-endian)";
  if (looksLike(2, 1)) return "UTF-16 (big-endian)";
  return {};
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
    case ParseStop::Kind::DuplicateKey: {
      const std::size_t at = read == 0 ? 0 : read - 1;
      return lead + place(text, at) + " (" + excerptUpTo(text, at) + "): the key " + quotedName(stop.token) +
             " comes twice in one object, and which of the two was meant is not known";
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

template std::optional<std::int32_t> intInRange<std::int32_t>(const json& value);
template std::optional<std::uint32_t> intInRange<std::uint32_t>(const json& value);
template std::optional<std::int64_t> intInRange<std::int64_t>(const json& value);
namespace {

// A key written after a dot in a place when it is a short word, else in brackets and quotes.
bool plainKey(std::string_view key) {
  if (key.empty() || key.size() > kPlainKeyBytes || (key[0] >= '0' && key[0] <= '9')) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

template <typename T>
std::string wholeRange() {
  return "a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
         std::to_string(std::numeric_limits<T>::max());
}

}  // namespace

struct StoredValue::PlaceStep {
  std::shared_ptr<const PlaceStep> above;  // none for the top
  Step step = Step::Top;
  std::string key;  // the member's key, or the top's place
  std::size_t index = 0;
};

StoredValue::StoredValue(const json& value, std::string_view place)
    : value_(&value),
      place_(place.empty()
                 ? nullptr
                 : std::make_shared<const PlaceStep>(PlaceStep{nullptr, Step::Top, std::string(place), 0})) {}

StoredValue::StoredValue(const json* value, std::shared_ptr<const PlaceStep> place, std::size_t arraySize)
    : value_(value), place_(std::move(place)), arraySize_(arraySize) {}

StoredValue StoredValue::child(const json* value, std::string_view key) const {
  return StoredValue(value,
                     std::make_shared<const PlaceStep>(PlaceStep{place_, Step::Key, std::string(key), 0}), 0);
}

StoredValue StoredValue::child(const json* value, std::size_t index, std::size_t arraySize) const {
  return StoredValue(value, std::make_shared<const PlaceStep>(PlaceStep{place_, Step::Index, {}, index}),
                     arraySize);
}

bool StoredValue::isNull() const { return value_ != nullptr && value_->is_null(); }

const json& StoredValue::value() const {
  if (value_ == nullptr) refuse("a value");
  return *value_;
}

std::string StoredValue::place() const {
  std::vector<const PlaceStep*> steps;
  for (const PlaceStep* at = place_.get(); at != nullptr; at = at->above.get()) steps.push_back(at);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const PlaceStep& step = **it;
    if (step.step == Step::Top)
      out = step.key;
    else if (step.step == Step::Index)
      out += "[" + std::to_string(step.index) + "]";
    else if (plainKey(step.key))
      out += (out.empty() ? "" : ".") + step.key;
    else
      out += "[" + quotedName(step.key) + "]";
  }
  return out;
}

std::string StoredValue::found() const {
  if (value_ == nullptr) {
    if (place_ == nullptr || place_->step != Step::Index) return "nothing";
    return "nothing (the array has " + std::to_string(arraySize_) +
           (arraySize_ == 1 ? " element)" : " elements)");
  }
  switch (value_->type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("a boolean (") + (value_->get<bool>() ? "true" : "false") + ")";
    case json::value_t::string:
      return "a string (" + quotedName(value_->get_ref<const std::string&>()) + ")";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    default:
      return value_->is_number() ? "a number (" + value_->dump() + ")" : std::string(value_->type_name());
  }
}

void StoredValue::refuse(std::string_view expected) const {
  refuseWith("expected " + std::string(expected) + ", found " + found());
}

void StoredValue::refuseWith(std::string_view sentence) const {
  const std::string where = place();
  throw StoredJsonError("at " + (where.empty() ? std::string("the top of the text") : where) + ": " +
                        std::string(sentence));
}

void StoredValue::expectObject() const {
  if (value_ == nullptr || !value_->is_object()) refuse("an object");
}

StoredValue StoredValue::member(std::string_view key) const {
  if (value_ == nullptr) return child(nullptr, key);
  expectObject();
  const auto& object = value_->get_ref<const json::object_t&>();
  const auto it = object.find(key);
  return child(it == object.end() ? nullptr : &it->second, key);
}

StoredValue StoredValue::element(std::size_t index) const {
  if (value_ == nullptr || !value_->is_array()) refuse("an array");
  const auto& array = value_->get_ref<const json::array_t&>();
  return child(index < array.size() ? &array[index] : nullptr, index, array.size());
}

std::vector<StoredValue> StoredValue::elements(bool orMembers) const {
  std::vector<StoredValue> out;
  if (value_ != nullptr && value_->is_array()) {
    const auto& array = value_->get_ref<const json::array_t&>();
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) out.push_back(child(&array[i], i, 0));
    return out;
  }
  if (!orMembers || value_ == nullptr || !value_->is_object())
    refuse(orMembers ? "an array or an object" : "an array");
  for (const auto& [key, value] : value_->get_ref<const json::object_t&>()) out.push_back(child(&value, key));
  return out;
}

std::vector<std::pair<std::string, StoredValue>> StoredValue::members(bool orElements) const {
  std::vector<std::pair<std::string, StoredValue>> out;
  if (value_ != nullptr && value_->is_object()) {
    for (const auto& [key, value] : value_->get_ref<const json::object_t&>())
      out.emplace_back(key, child(&value, key));
    return out;
  }
  if (!orElements || value_ == nullptr || !value_->is_array())
    refuse(orElements ? "an object or an array" : "an object");
  const auto& array = value_->get_ref<const json::array_t&>();
  for (std::size_t i = 0; i < array.size(); ++i) out.emplace_back(std::to_string(i), child(&array[i], i, 0));
  return out;
}

std::string StoredValue::text() const {
  if (value_ == nullptr || !value_->is_string()) refuse("a string");
  return value_->get<std::string>();
}

bool StoredValue::boolean() const {
  if (value_ == nullptr || !value_->is_boolean()) refuse("a boolean (true or false)");
  return value_->get<bool>();
}

double StoredValue::number() const {
  if (value_ == nullptr || !value_->is_number()) refuse("a number");
  return value_->get<double>();
}

double StoredValue::numberOrNull() const {
  if (isNull()) return 0.0;
  if (value_ == nullptr || !value_->is_number()) refuse("a number or null");
  return value_->get<double>();
}

template <typename T>
T StoredValue::whole() const {
  if (value_ != nullptr && value_->is_number() && !value_->is_number_float())
    if (const std::optional<T> v = intInRange<T>(*value_)) return *v;
  if (value_ != nullptr && value_->is_number_float() &&
      std::trunc(value_->get<double>()) == value_->get<double>())
    if (const std::optional<T> v = intInRange<T>(*value_)) return *v;
  refuse(wholeRange<T>());
}

template std::int32_t StoredValue::whole<std::int32_t>() const;
template std::uint32_t StoredValue::whole<std::uint32_t>() const;
template std::int64_t StoredValue::whole<std::int64_t>() const;

std::string storedJsonText(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

json parseStoredJson(std::string_view text, bool throwOnError) {
  const auto refused = [&](std::string sentence) -> json {
    if (!throwOnError) return json(json::value_t::discarded);
    throw StoredJsonError(std::move(sentence));
  };
  if (const std::string encoding = otherEncoding(text); !encoding.empty())
    return refused("the JSON does not read: the text is " + encoding + ", and a stored JSON text is UTF-8");
  // A byte-order mark says nothing a UTF-8 text needs; editors that add it show the text after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return refused("the JSON does not read at " + place(text, nul) + " (" + excerptUpTo(text, nul) +
                   "): it holds a NUL byte, which JSON never holds");
  json result;
  const char* reached = text.data();
  BoundedSax sax(result, text.data(), &reached);
  if (json::sax_parse(CountingIterator(text.data(), &reached),
                      CountingIterator(text.data() + text.size(), &reached), &sax))
    return result;
  return refused(stopSentence(text, sax.stop()));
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

std::string plainReaderReason(std::string_view reason) {
  static constexpr struct {
    std::string_view said;
    std::string_view plain;
  } kPlain[] = {
      {"not an NUVREL graph", "not a Zelvo graph"},
      {"not an NUVREL state blob", "not a Zelvo graph blob"},
      {"not an Zelvo ", "not a Zelvo "},
      {"graph was saved by a newer NUVREL", "the graph was saved by a newer Zelvo"},
  };
  // Each text is the start of a reader's own sentence; what follows it (a place, a version) stays.
  for (const auto& [said, plain] : kPlain)
    if (reason.starts_with(said)) return std::string(plain) + std::string(reason.substr(said.size()));
  return std::string(reason);
}

}  // namespace nuvrel
