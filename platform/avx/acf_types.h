#pragma once

// Basic types of the host's component framework (ACF) as this engine speaks it: 16-byte
// identifiers, 32-bit result codes and the widget and frame records that cross the boundary.
// Everything here is plain data with a C++ ABI that the stand-in host shares with the engine.

#include <cstdint>
#include <cstring>

// A 16-byte identifier, written 8-4-4-4-12 in upper-case hexadecimal.
struct acfUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(acfUID) == 16, "identifiers are exactly 16 bytes");

// Identifiers are compared over all 16 bytes.
inline bool operator==(const acfUID& a, const acfUID& b) { return std::memcmp(&a, &b, sizeof(acfUID)) == 0; }
inline bool operator!=(const acfUID& a, const acfUID& b) { return !(a == b); }
inline bool operator<(const acfUID& a, const acfUID& b) { return std::memcmp(&a, &b, sizeof(acfUID)) < 0; }

using ACFRESULT = std::int32_t;
using acfUInt32 = std::uint32_t;
using acfSInt32 = std::int32_t;
using acfUInt16 = std::uint16_t;
using acfBool = std::int32_t;
using acfChar = wchar_t;  // host texts are wide (UTF-32 on this platform)

// Result codes: negative means failure.
inline constexpr ACFRESULT ACF_OK = 0;
inline constexpr ACFRESULT ACF_E_NOTIMPL = ACFRESULT(0x80000001u);
inline constexpr ACFRESULT ACF_E_OUTOFMEMORY = ACFRESULT(0x80000002u);
inline constexpr ACFRESULT ACF_E_INVALIDARG = ACFRESULT(0x80000003u);
inline constexpr ACFRESULT ACF_E_NOINTERFACE = ACFRESULT(0x80000004u);
inline constexpr ACFRESULT ACF_E_POINTER = ACFRESULT(0x80000005u);
inline constexpr ACFRESULT ACF_E_OBJECTSALIVE = ACFRESULT(0x80000008u);
inline constexpr ACFRESULT ACF_E_CLASSNOTAVAILABLE = ACFRESULT(0x80040111u);
inline constexpr ACFRESULT ACF_E_UNEXPECTED = ACFRESULT(0x8000FFFFu);
// A render whose input frames are not yet available: the host calls again later.
inline constexpr ACFRESULT AVX_E_DATA_NOT_AVAILABLE = ACFRESULT(0xA0000069u);

inline constexpr bool ACFFAILED(ACFRESULT r) { return r < 0; }
inline constexpr bool ACFSUCCEEDED(ACFRESULT r) { return r >= 0; }

// The length given with a NUL-terminated text attribute.
inline constexpr acfSInt32 kAcfTextLength = -1;

// Widget kinds of a layout definition.
enum : acfSInt32 {
  ACF_WIDGET_NONE = 0,
  ACF_WIDGET_SLIDER = 1,
  ACF_WIDGET_LISTBOX = 2,
  ACF_WIDGET_LISTITEM = 3,
};

// Frames of an effect, first and last inclusive.
struct AVXFrameRange {
  acfSInt32 first;
  acfSInt32 last;
};

// A rectangle in image pixels: corners (x0, y0) and (x1, y1).
struct AVXRect {
  acfSInt32 x0;
  acfSInt32 y0;
  acfSInt32 x1;
  acfSInt32 y1;
};

namespace acf_detail {
constexpr std::uint32_t hexDigit(char c) {
  return c >= '0' && c <= '9'   ? std::uint32_t(c - '0')
         : c >= 'A' && c <= 'F' ? std::uint32_t(c - 'A' + 10)
         : c >= 'a' && c <= 'f' ? std::uint32_t(c - 'a' + 10)
                                : throw "not a hexadecimal digit";
}
constexpr std::uint32_t hexField(const char* text, int from, int digits) {
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + hexDigit(text[from + i]);
  return value;
}
}  // namespace acf_detail

// An identifier from its 36-character 8-4-4-4-12 text, at compile time.
consteval acfUID acfUIDFromText(const char (&text)[37]) {
  using acf_detail::hexField;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw "not an 8-4-4-4-12 identifier";
  acfUID uid{
      hexField(text, 0, 8), std::uint16_t(hexField(text, 9, 4)), std::uint16_t(hexField(text, 14, 4)), {}};
  const int starts[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) uid.Data4[i] = std::uint8_t(hexField(text, starts[i], 2));
  return uid;
}
