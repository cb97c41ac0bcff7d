#include "engine/model/PrintableText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace nuvrel {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence starting at `at` (overlong forms, surrogates and
// code points past U+10FFFF are not well formed), or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const std::size_t left = text.size() - at;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(byte(1)) || !continuation(byte(2))) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(byte(1)) || !continuation(byte(2)) || !continuation(byte(3))) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// C0 controls and DEL as one byte, C1 controls as the two bytes U+0080 to U+009F take.
bool isControl(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// The code point of a well-formed sequence of `length` bytes at `at`.
char32_t codePoint(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(text[at + i])); };
  if (length == 1) return byte(0);
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t value = byte(0) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

// Characters that are not seen but change what is seen around them: the marks, embeddings,
// overrides and isolates that reorder text (a name with U+202E reads backwards from there on, and
// so does the rest of the line it is shown in), the line and paragraph separators that break the
// line, and the zero-width characters, fillers and selectors that make two names look alike or spell
// a hidden text of their own. Unicode names them: every default-ignorable code point (a character a
// font draws as nothing when it has no glyph for it, and every code point kept for more of them)
// and every format character. Taken from the Unicode data ICU carries, so that the set grows with
// the standard instead of with a list kept here.
bool isInvisibleFormat(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  const std::int8_t category = u_charType(code);
  return category == U_FORMAT_CHAR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

void appendCodePoint(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const bool wide = c > 0xFFFF;
  out += wide ? "\\U" : "\\u";
  for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 15];
}

std::string escaped(std::string_view text, bool backslashes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text, at);
    if (length == 0) {
      appendEscaped(out, static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (isControl(text, at, length))
      for (std::size_t i = 0; i < length; ++i) appendEscaped(out, static_cast<unsigned char>(text[at + i]));
    else if (const char32_t c = codePoint(text, at, length); isInvisibleFormat(c))
      appendCodePoint(out, c);
    else if (c == '\\' && backslashes)
      out += "\\\\";
    else
      out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

constexpr const char* kEllipsis = "\xe2\x80\xa6";

std::string lengthNote(std::size_t length) { return " (" + std::to_string(length) + " bytes)"; }

}  // namespace

std::string_view leadWithin(std::string_view text, std::size_t most) {
  std::size_t cut = 0;
  while (cut < text.size()) {
    const std::size_t length = std::max<std::size_t>(sequenceLength(text, cut), 1);
    if (cut + length > most) break;
    cut += length;
  }
  return text.substr(0, cut);
}

std::string_view tailWithin(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  // A character is at most four bytes: past three continuation bytes the cut stands on a stray
  // one, which is shown escaped on its own.
  std::size_t start = text.size() - most;
  for (int i = 0; i < 3 && start < text.size() && continuation(static_cast<unsigned char>(text[start])); ++i)
    ++start;
  return text.substr(start);
}

std::string printableText(std::string_view text) { return escaped(text, true); }

std::string printableLine(std::string_view text, std::size_t most) {
  if (text.size() <= most) return escaped(text, false);
  return escaped(leadWithin(text, most), false) + kEllipsis + lengthNote(text.size());
}

std::string excerptText(std::string_view text, std::size_t most) {
  if (text.size() <= most) return printableText(text);
  return printableText(leadWithin(text, most)) + kEllipsis + lengthNote(text.size());
}

std::string quotedName(std::string_view name, char quote) {
  if (name.size() <= kQuoteBytes) return quote + printableText(name) + quote;
  return quote + printableText(leadWithin(name, kQuoteBytes)) + kEllipsis + quote + lengthNote(name.size());
}

std::string printablePath(const std::filesystem::path& path) {
  return excerptText(path.native(), kPathQuoteBytes);
}

std::string_view withoutFullStop(std::string_view sentence) {
  if (sentence.ends_with('.') && !sentence.ends_with("..")) sentence.remove_suffix(1);
  return sentence;
}

std::string countOf(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string namedFew(const std::vector<std::string>& named, std::size_t count) {
  std::vector<std::string> items(named.begin(), named.begin() + std::min(named.size(), count));
  if (count > items.size()) items.push_back(std::to_string(count - items.size()) + " more");
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

}  // namespace nuvrel
