#include "engine/editor/keys/KeyClipboard.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/model/TextNumbers.h"

namespace nuvrel {

namespace keyclip_detail {

namespace {

bool plainNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool cSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtod's hexadecimal form ("0x1.8p3"), which the model's locale-free reader does not take.
// Only called on a text that starts with an optional sign and "0x".
bool readHexNumber(std::string_view text, double& out) {
  std::size_t i = 0;
  while (i < text.size() && cSpace(text[i])) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  i += 2;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  double magnitude = 0.0;
  const auto result = std::from_chars(first, last, magnitude, std::chars_format::hex);
  if (result.ec == std::errc::invalid_argument || result.ptr != last) return false;
  if (result.ec == std::errc::result_out_of_range) {
    // strtod gives zero for an underflow and infinity for an overflow, which the caller refuses.
    const std::string_view digits(first, std::size_t(last - first));
    const std::size_t p = digits.find_first_of("pP");
    magnitude =
        (p != std::string_view::npos && p + 1 < digits.size() && digits[p + 1] == '-') ? 0.0 : HUGE_VAL;
  }
  out = negative ? -magnitude : magnitude;
  return true;
}

bool hexForm(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && cSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
         (hexDigit(text[i + 2]) >= 0 || text[i + 2] == '.');
}

}  // namespace

std::string escapeName(const std::string& name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (plainNameByte(c)) {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

bool unescapeName(std::string_view text, std::string& out) {
  out.clear();
  if (text.empty() || text.size() > kMaxEscapedName) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    const int byte = high * 16 + low;
    // Bytes that would end a line or a C string have no place in a setting's name.
    if (byte == 0 || byte == 10 || byte == 13) return false;
    out += char(byte);
    i += 2;
  }
  return !out.empty() && out.size() <= kMaxName;
}

bool parseNumber(std::string_view token, double& out) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  if (hexForm(token)) return readHexNumber(token, out) && std::isfinite(out);
  std::string_view rest = token;
  return readLeadingNumber(rest, out) && rest.empty() && std::isfinite(out);
}

std::string_view nextToken(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

bool shapeValuesFit(const std::string& kinds, std::size_t count) {
  if (kinds.empty()) return count >= 9 && count % 3 == 0;
  std::size_t needed = 0;
  for (const char kind : kinds) needed += kind == 'b' ? 7 : 3;
  return count == needed;
}

}  // namespace keyclip_detail

std::string encodeKeyClipboard(const KeyClipboard& clipboard) {
  std::string text(keyclip_detail::kHeader);
  text += '\n';
  for (const ClipRow& row : clipboard.rows) {
    if (row.keys.empty()) continue;
    if (row.shape)
      text += row.kinds.empty() ? "shape" : "shape " + row.kinds;
    else
      text += "param " + keyclip_detail::escapeName(row.name);
    text += '\n';
    for (const ClipKey& key : row.keys) {
      text += "key ";
      appendGeneral(text, key.time, 17);
      text += ' ';
      text += std::to_string(key.ease);
      for (const double value : key.values) {
        text += ' ';
        appendGeneral(text, value, 17);
      }
      text += '\n';
    }
  }
  return text;
}

namespace {

using namespace keyclip_detail;

// One pass over the lines; any refusal ends the reading with nothing.
class KeyTextReader {
 public:
  std::optional<KeyClipboard> read(std::string_view text) {
    if (text.size() < kHeader.size() || text.size() > kMaxTextBytes) return std::nullopt;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find('\n', start);
      std::string_view line =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!readLine(line)) return std::nullopt;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    if (!header_) return std::nullopt;
    for (const ClipRow& row : clipboard_.rows)
      if (!row.keys.empty()) return std::move(clipboard_);
    return std::nullopt;
  }

 private:
  bool readLine(std::string_view line) {
    if (!header_) {
      header_ = line == kHeader;
      return header_;
    }
    if (line.empty()) return true;
    if (line == "shape" || line.substr(0, 6) == "shape ")
      return readShapeRow(line.substr(std::min<std::size_t>(line.size(), 6)));
    if (line.substr(0, 6) == "param ") return readParamRow(line.substr(6));
    if (line.substr(0, 4) == "key ") return readKey(line.substr(3));
    return false;
  }

  bool readShapeRow(std::string_view kinds) {
    if (clipboard_.rows.size() >= kMaxRows) return false;
    ClipRow row;
    row.shape = true;
    if (!kinds.empty()) {
      if (kinds.size() < kMinKinds || kinds.size() > kMaxKinds) return false;
      for (const char kind : kinds)
        if (kind != 'l' && kind != 'b') return false;
      // An outline of corners only keeps empty kinds, as the writer's source gives it.
      if (kinds.find('b') != std::string_view::npos) row.kinds = std::string(kinds);
    }
    clipboard_.rows.push_back(std::move(row));
    return true;
  }

  bool readParamRow(std::string_view escaped) {
    if (clipboard_.rows.size() >= kMaxRows) return false;
    ClipRow row;
    if (!unescapeName(escaped, row.name)) return false;
    clipboard_.rows.push_back(std::move(row));
    return true;
  }

  bool readKey(std::string_view fields) {
    if (clipboard_.rows.empty() || ++keyLines_ > kMaxKeyLines) return false;
    std::size_t pos = 0;
    ClipKey key;
    double ease = 0.0;
    if (!parseNumber(nextToken(fields, pos), key.time) || std::fabs(key.time) > kMaxAbsTime) return false;
    if (!parseNumber(nextToken(fields, pos), ease) || ease != std::floor(ease) || ease < 0 || ease > 3)
      return false;
    key.ease = int(ease);
    for (std::string_view token = nextToken(fields, pos); !token.empty(); token = nextToken(fields, pos)) {
      if (key.values.size() >= kMaxValuesPerKey) return false;
      double value = 0.0;
      if (!parseNumber(token, value)) return false;
      key.values.push_back(value);
    }
    ClipRow& row = clipboard_.rows.back();
    // A setting row takes any count up to the per-key limit: a parametric setting's key is its
    // whole packed curve set, and the paste checks every key against its setting anyway.
    const bool fits = row.shape ? shapeValuesFit(row.kinds, key.values.size()) : !key.values.empty();
    if (!fits) return false;
    row.keys.push_back(std::move(key));
    return true;
  }

  KeyClipboard clipboard_;
  bool header_ = false;
  std::size_t keyLines_ = 0;
};

}  // namespace

std::optional<KeyClipboard> decodeKeyClipboard(std::string_view text) { return KeyTextReader().read(text); }

}  // namespace nuvrel
