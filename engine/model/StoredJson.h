#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvrel {

// Helpers shared by the stored JSON texts: graphs, clipboards, recovery records, the release list
// and the feedback server's replies.

// A stored text refused for what it holds: the sentence names the place ("at nodes[3].id: ...").
class StoredJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of a parsed stored text and where it stands in it, for reading members with their type
// checked. Every refusal has one form, "at <place>: expected <what>, found <what>", the place
// written as a path from the top of the document ("nodes[3].params.size.value[1]") and what was
// found quoted only as a short excerpt. A member that is not there is a StoredValue too, which is
// not present(): reading it says "found nothing". A StoredValue reads the document in place, so
// it must not outlive the document; what names its place it owns, shared with the values taken
// from it, so the values and keys it was taken through may go at once.
class StoredValue {
 public:
  // The top of a document, or a value that messages call `place`.
  explicit StoredValue(const nlohmann::json& value, std::string_view place = {});
  // A document that would be gone before the value is never taken.
  explicit StoredValue(const nlohmann::json&& value, std::string_view place = {}) = delete;

  bool present() const { return value_ != nullptr; }
  bool isNull() const;
  // The value itself; refused when it is not present.
  const nlohmann::json& value() const;
  std::string place() const;

  // The member `key` of this object (not present when it has no such member); refused when this
  // value is present and not an object.
  StoredValue member(std::string_view key) const;
  // Element `index` of this array (not present past its end); refused when this is not an array.
  StoredValue element(std::size_t index) const;
  // The elements of this array in order; with `orMembers`, an object's member values in key order
  // are taken the same way. Refused for any other value.
  std::vector<StoredValue> elements(bool orMembers = false) const;
  // The members of this object in key order; with `orElements`, an array's elements keyed by
  // their index in decimal. Refused for any other value.
  std::vector<std::pair<std::string, StoredValue>> members(bool orElements = false) const;

  std::string text() const;
  bool boolean() const;
  // Any JSON number; null too for numberOrNull, as 0.
  double number() const;
  double numberOrNull() const;
  // A whole number that T holds: a JSON integer, or a number written with a fraction of zero
  // ("2.0", "1e3"). A fraction, a boolean or a number outside T's range is refused, naming the
  // range. Made for std::int32_t, std::uint32_t and std::int64_t.
  template <typename T>
  T whole() const;
  // This value must be an object.
  void expectObject() const;

  // The refusal of this value: "at <place>: expected <expected>, found <what it is>".
  [[noreturn]] void refuse(std::string_view expected) const;
  // A refusal of this value in words of the caller's: "at <place>: <sentence>".
  [[noreturn]] void refuseWith(std::string_view sentence) const;

 private:
  // The last step of a value's place and, through `above`, the steps before it; never changed
  // once made.
  struct PlaceStep;
  enum class Step : unsigned char { Top, Key, Index };
  StoredValue(const nlohmann::json* value, std::shared_ptr<const PlaceStep> place, std::size_t arraySize);
  StoredValue child(const nlohmann::json* value, std::string_view key) const;
  StoredValue child(const nlohmann::json* value, std::size_t index, std::size_t arraySize) const;
  std::string found() const;

  const nlohmann::json* value_ = nullptr;
  std::shared_ptr<const PlaceStep> place_;  // none for the top of a text with no place of its own
  std::size_t arraySize_ = 0;               // for an element past the end: how many the array has
};

// An integer field of a tolerant reader, converted to T: any JSON number or boolean (true as 1), a
// fraction cut toward zero; nothing for a value that is neither a number nor a boolean or that lies
// outside T's range. Made for std::int32_t, std::uint32_t and std::int64_t.
template <typename T>
std::optional<T> intInRange(const nlohmann::json& value);

// The limit of those texts: 64 open levels are read, a 65th is refused.
inline constexpr int kStoredJsonDepth = 64;

// Whether an opening bracket or brace of `text` arrives while `limit` are already open, looking
// only outside string literals. For readers that refuse a deep text in words of their own before
// parsing it, and for limits below the parser's own.
bool jsonNestsDeeperThan(std::string_view text, int limit);

// A value as stored: compact (indent -1) or indented, keys in order, non-ASCII as it is, invalid
// UTF-8 replaced.
std::string storedJsonText(const nlohmann::json& value, int indent = -1);

// Parses a stored text, comments refused, at most kStoredJsonDepth levels deep (the parser stops
// at the first level too many, so a deep text costs no more than a shallow one). A text that does
// not parse throws StoredJsonError with a sentence that gives the line and column (counted from 1,
// columns in characters) and quotes at most a short excerpt, so that a number of a million digits
// or a line of a megabyte is never echoed whole; numbers beyond a double's range are refused there
// too. Refused as well, each with its reason, where the library would take something without a
// word: a NUL byte anywhere (the library stops reading there), a key given twice in one object
// (the library keeps the last), and a text in UTF-16 or UTF-32, named as such. A UTF-8 byte-order
// mark in front is skipped, and lines and columns count from after it. With `throwOnError` false
// a refused text gives a discarded value. The JSON readers all parse here, so the parser is
// compiled once.
nlohmann::json parseStoredJson(std::string_view text, bool throwOnError = true);

// The checks every clipboard reader makes first: the text names `versionKey` somewhere, holds at
// most 16 MB (else `tooLarge` goes into `error`), nests at most 64 levels, and parses as an
// object whose `versionKey` is an integer and whose `payloadKey` is an object. Silent otherwise.
std::optional<nlohmann::json> openClipboardObject(std::string_view text, const char* versionKey,
                                                  const char* payloadKey, const char* tooLarge,
                                                  std::string* error);

// The readers' texts for a text that is no stored graph, blob or recovery file name the format
// as the logs and the other readers' texts have it ("not an NUVREL graph", "not an Zelvo recovery
// file"). Where a user reads the reason (the command line, the editor's autosave banner), the
// same fault is said in plain words with the product's name: "not a Zelvo graph", "not a Zelvo
// graph blob", "not a Zelvo recovery file", "the graph was saved by a newer Zelvo (format v2)".
// Any other text is given back as it is.
std::string plainReaderReason(std::string_view reason);

}  // namespace nuvrel
