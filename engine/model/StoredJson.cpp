#include "engine/model/StoredJson.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace nuvrel {

namespace {

constexpr std::size_t kMaxClipboardText = 16777216;

}  // namespace

bool jsonNestsDeeperThan(std::string_view text, int limit) {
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
      if (depth >= limit) return true;
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

template <typename T>
T storedInt(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? T(1) : T(0);
  if (!value.is_number_float()) return value.get<T>();
  const double v = std::trunc(value.get<double>());
  if (!std::isfinite(v)) return T(0);
  if (v <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

template std::int32_t storedInt<std::int32_t>(const nlohmann::json& value);
template std::uint32_t storedInt<std::uint32_t>(const nlohmann::json& value);
template std::int64_t storedInt<std::int64_t>(const nlohmann::json& value);

std::string storedJsonText(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parseStoredJson(std::string_view text, bool throwOnError) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, throwOnError, false);
}

std::optional<nlohmann::json> openClipboardObject(std::string_view text, const char* versionKey,
                                                  const char* payloadKey, const char* tooLarge,
                                                  std::string* error) {
  if (error != nullptr) error->clear();
  if (text.find(versionKey) == std::string_view::npos) return std::nullopt;
  if (text.size() > kMaxClipboardText) {
    if (error != nullptr) *error = tooLarge;
    return std::nullopt;
  }
  if (jsonNestsDeeperThan(text, kStoredJsonDepth)) return std::nullopt;
  nlohmann::json document = parseStoredJson(text, false);
  if (!document.is_object()) return std::nullopt;
  const auto version = document.find(versionKey);
  const auto payload = document.find(payloadKey);
  if (version == document.end() || !version->is_number_integer() || payload == document.end() ||
      !payload->is_object())
    return std::nullopt;
  return document;
}

}  // namespace nuvrel
