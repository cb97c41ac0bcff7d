#include "platform/avx/AcfText.h"

#include <cstdio>
#include <cwchar>

namespace acf {

namespace {

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string toUtf8(const wchar_t* text, std::size_t capacity) {
  std::string out;
  if (!text) return out;
  for (std::size_t i = 0; i < capacity && text[i] != L'\0'; ++i)
    appendUtf8(out, char32_t(std::uint32_t(text[i])));
  return out;
}

std::string toUtf8(const wchar_t* text) { return text ? toUtf8(text, std::wcslen(text)) : std::string(); }

std::wstring widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char c : text) out += wchar_t(static_cast<unsigned char>(c));
  return out;
}

std::string uidText(const acfUID& uid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(uid.Data1),
                unsigned(uid.Data2), unsigned(uid.Data3), uid.Data4[0], uid.Data4[1], uid.Data4[2],
                uid.Data4[3], uid.Data4[4], uid.Data4[5], uid.Data4[6], uid.Data4[7]);
  return text;
}

}  // namespace acf
