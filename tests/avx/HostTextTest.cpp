// Texts from the host's fixed buffers.

#include <gtest/gtest.h>

#include "platform/avx/AcfText.h"

namespace {

TEST(HostText, ReadsNoFurtherThanTheBuffer) {
  // A buffer the host filled to the brim, with no terminator; what follows it must not be read.
  const wchar_t memory[] = {L'A', L'v', L'i', L'd', L'X', L'X', 0};
  const struct {
    const wchar_t* text;
    std::size_t capacity;
    std::string expected;
  } cases[] = {
      {memory, 4, "Avid"},
      {memory, 0, ""},
      {L"ab\0cd", 5, "ab"},
      {nullptr, 10, ""},
      {L"\u00e9\u20ac", 8, "\xc3\xa9\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(acf::toUtf8(c.text, c.capacity), c.expected) << c.capacity;
}

TEST(HostText, EncodesEachRangeOfCodePoints) {
  const struct {
    std::uint32_t codePoint;
    std::string utf8;
  } cases[] = {
      {0x41, "A"},
      {0xE9, "\xc3\xa9"},
      {0x20AC, "\xe2\x82\xac"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0xD800, "\xef\xbf\xbd"},    // a lone surrogate is not a character
      {0x110000, "\xef\xbf\xbd"},  // beyond Unicode
  };
  for (const auto& c : cases) {
    const wchar_t text[] = {wchar_t(c.codePoint), 0};
    EXPECT_EQ(acf::toUtf8(text), c.utf8) << std::hex << c.codePoint;
  }
  EXPECT_EQ(acf::widen("Q_Blend"), L"Q_Blend");
}

TEST(HostText, PrintsIdentifiersInTheirUsualForm) {
  constexpr acfUID uid = acfUIDFromText("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(uid.Data1, 0x0A1B2C3Du);
  EXPECT_EQ(uid.Data4[0], 0x82);
  EXPECT_EQ(acf::uidText(uid), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
}

}  // namespace
