#include "engine/model/StoredJson.h"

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

std::string storedJsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto version = document.find(versionKey);
  const auto payload = document.find(payloadKey);
  if (version == document.end() || !version->is_number_integer() || payload == document.end() ||
      !payload->is_object())
    return std::nullopt;
  return document;
}

}  // namespace nuvrel
