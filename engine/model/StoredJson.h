#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel {

// Helpers shared by the stored JSON texts: graphs, clipboards and recovery records.

// An integer field of a stored text, converted to T: any JSON number or boolean (true as 1), a
// fraction cut toward zero. A number outside T's range is refused with a sentence naming `field`
// (as "nodes[2].id"), so that no value wraps onto another (4294967299 onto node 3); any other
// JSON type is the library's type error. Made for std::int32_t, std::uint32_t and std::int64_t.
template <typename T>
T storedInt(const nlohmann::json& value, std::string_view field);

// The same without a sentence: nothing for a value that is neither a number nor a boolean or that
// lies outside T's range.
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
// not parse throws std::runtime_error with a sentence that gives the line and column (counted
// from 1, columns in characters) and quotes at most a short excerpt, so that a number of a million
// digits or a line of a megabyte is never echoed whole; numbers beyond a double's range are
// refused there too. With `throwOnError` false such a text gives a discarded value. The JSON
// readers all parse here, so the parser is compiled once.
nlohmann::json parseStoredJson(std::string_view text, bool throwOnError = true);

// The checks every clipboard reader makes first: the text names `versionKey` somewhere, holds at
// most 16 MB (else `tooLarge` goes into `error`), nests at most 64 levels, and parses as an
// object whose `versionKey` is an integer and whose `payloadKey` is an object. Silent otherwise.
std::optional<nlohmann::json> openClipboardObject(std::string_view text, const char* versionKey,
                                                  const char* payloadKey, const char* tooLarge,
                                                  std::string* error);

}  // namespace nuvrel
